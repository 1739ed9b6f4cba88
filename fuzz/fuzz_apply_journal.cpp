// Reads arbitrary bytes as the journal of an unfinished apply, as they are
// and sealed with the checksum that matches them (so the fields behind the
// checksum get explored). A journal that reads must hold only plain relative
// paths, and must write back to exactly the bytes it was read from (one of
// the earlier version to a journal that reads back the same). Checked as it
// streams by, in pieces of any size, a journal is judged exactly as when it
// is read whole, and the summary of the check names its targets.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "digest/sha256.hpp"
#include "mutation/confined_ops.hpp"
#include "mutation/journal.hpp"

namespace {

// The judgement of the journal given in pieces whose sizes the bytes themselves choose.
vantorel::Result<vantorel::mutation::JournalSummary, vantorel::mutation::JournalReadError> checked_in_pieces(
    std::string_view bytes) {
  std::size_t at = 0;
  return vantorel::mutation::check_journal(
      bytes.size(), [&](char* buffer, std::size_t size) -> vantorel::Result<std::size_t, vantorel::platform::OsError> {
        if (at == bytes.size()) return std::size_t{0};
        const std::size_t piece = 1 + static_cast<unsigned char>(bytes[at]) % 97;
        const std::size_t n = std::min({size, piece, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return n;
      });
}

void check(std::string_view bytes) {
  using namespace vantorel::mutation;
  auto streamed = checked_in_pieces(bytes);
  auto journal = decode_journal(bytes);
  if (streamed.ok() != journal.ok()) std::abort();
  if (!journal) {
    if (streamed.error().os || streamed.error().damage != journal.error()) std::abort();
    return;
  }
  if (streamed->targets.size() != journal->targets.size()) std::abort();
  for (std::size_t i = 0; i < journal->targets.size(); ++i)
    if (streamed->targets[i] != journal->targets[i].path) std::abort();
  for (const std::string& directory : journal->directories)
    if (!relative_components(directory)) std::abort();
  for (const JournalTarget& target : journal->targets)
    if (!relative_components(target.path)) std::abort();
  const std::string encoded = encode_journal(*journal);
  if (bytes.substr(0, 27) == "vantorel-mutation-journal 1" ? decode_journal(encoded).value() != *journal
                                                             : encoded != bytes)
    std::abort();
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
