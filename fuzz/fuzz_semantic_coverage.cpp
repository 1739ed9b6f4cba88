// Reads arbitrary bytes as a stored build coverage; whatever reads must write
// back to text that reads equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph/extraction/coverage.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::graph;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto coverage = read_semantic_coverage(text);
  if (!coverage) return 0;
  vantorel::json::Writer w(vantorel::json::Style::Compact);
  write(w, *coverage);
  auto written = std::move(w).finish();
  if (!written) return 0;  // stored texts that are not valid UTF-8 cannot be written back
  auto back = read_semantic_coverage(*written);
  if (!back || !(*back == *coverage)) std::abort();
  return 0;
}
