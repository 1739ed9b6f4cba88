// Reads arbitrary bytes as the journal of an unfinished apply, as they are
// and sealed with the checksum that matches them (so the fields behind the
// checksum get explored). A journal that reads must hold only plain relative
// paths, and must write back to exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "digest/sha256.hpp"
#include "mutation/confined_ops.hpp"
#include "mutation/journal.hpp"

namespace {

void check(std::string_view bytes) {
  using namespace vantorel::mutation;
  auto journal = decode_journal(bytes);
  if (!journal) return;
  for (const std::string& directory : journal->directories)
    if (!relative_components(directory)) std::abort();
  for (const JournalTarget& target : journal->targets)
    if (!relative_components(target.path)) std::abort();
  if (encode_journal(*journal) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check(body);
  std::string sealed(body);
  sealed += "sha256 64\n" + vantorel::digest::sha256_hex(body) + "\n";
  check(sealed);
  return 0;
}
