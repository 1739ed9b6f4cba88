// Arbitrary bytes as a CI workflow: the line scanner reads any text, so valid
// UTF-8 must always come back complete.
#include <cstddef>
#include <cstdint>

#include "fuzz_metadata_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  graph::FileExtraction x = fuzz::run_metadata(graph::SourceLanguage::Yaml, ".github/workflows/ci.yml", bytes);
  if (json::is_valid_utf8(bytes) && x.coverage.state != graph::FileCoverage::State::Complete) std::abort();
  return 0;
}
