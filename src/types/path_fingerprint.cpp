#include "types/path_fingerprint.hpp"

#include <algorithm>

namespace vantorel::types {

std::vector<ReadFact> sort_unique_read_facts(std::vector<ReadFact> facts) {
  std::stable_sort(facts.begin(), facts.end(), [](const ReadFact& a, const ReadFact& b) { return a.path < b.path; });
  auto last =
      std::unique(facts.begin(), facts.end(), [](const ReadFact& a, const ReadFact& b) { return a.path == b.path; });
  facts.erase(last, facts.end());
  return facts;
}

std::string digest_hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0f]);
  }
  return out;
}

}  // namespace vantorel::types
