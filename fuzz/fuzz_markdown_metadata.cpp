// Arbitrary bytes as a Markdown document: valid UTF-8 is always complete and
// never yields more than 500 facts.
#include <cstddef>
#include <cstdint>

#include "fuzz_metadata_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  graph::FileExtraction x = fuzz::run_metadata(graph::SourceLanguage::Markdown, "docs/README.md", bytes);
  if (json::is_valid_utf8(bytes) && x.coverage.state != graph::FileCoverage::State::Complete) std::abort();
  if (x.nodes.size() > 501) std::abort();
  return 0;
}
