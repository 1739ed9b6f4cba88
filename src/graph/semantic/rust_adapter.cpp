#include "graph/semantic/rust_adapter.hpp"

#include "graph/semantic/extraction.hpp"

namespace vantorel::graph {

FileExtraction RustAdapter::extract(const AdapterInput& input) const {
  ExtractionSink sink(SourceLanguage::Rust, input.relative_path);
  return std::move(sink).finish(false);
}

}  // namespace vantorel::graph
