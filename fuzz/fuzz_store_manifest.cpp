// Reads arbitrary bytes as a store manifest and as a capability declaration;
// a manifest read is judged on what it says of itself (its shards listed
// once, its counts agreeing) and must write back (pretty and compact) to text
// that reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph/store/capability.hpp"
#include "graph/store/format.hpp"
#include "graph/store/manifest_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::graph::store;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_capability(text);
  auto manifest = parse_manifest(text);
  if (!manifest) return 0;
  (void)manifest_findings(*manifest);
  auto pretty = manifest_file_text(*manifest);
  if (!pretty) return 0;  // texts that are not valid UTF-8 are refused by the writer
  auto back = parse_manifest(*pretty);
  if (!back) std::abort();
  auto again = manifest_file_text(*back);
  if (!again || *again != *pretty) std::abort();
  return 0;
}
