// Arbitrary bytes as the three JSON schemas: refused as partial or read into
// facts, never a crash.
#include <cstddef>
#include <cstdint>

#include "fuzz_metadata_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view path : {"apps/web/package.json", "tsconfig.base.json", "src-tauri/tauri.conf.json"})
    fuzz::run_metadata(graph::SourceLanguage::Json, path, bytes);
  return 0;
}
