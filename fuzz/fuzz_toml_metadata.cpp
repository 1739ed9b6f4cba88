// Arbitrary bytes as a Cargo manifest and as a Python project file: the depth
// pre-scan and the TOML reader must refuse or read them without crashing, and
// the pre-scan must keep the reader's recursion bounded.
#include <cstddef>
#include <cstdint>

#include "fuzz_metadata_common.hpp"
#include "graph/metadata/toml_prescan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)graph::metadata::toml_prescan(bytes);
  fuzz::run_metadata(graph::SourceLanguage::Toml, "crates/a/Cargo.toml", bytes);
  fuzz::run_metadata(graph::SourceLanguage::Toml, "pyproject.toml", bytes);
  return 0;
}
