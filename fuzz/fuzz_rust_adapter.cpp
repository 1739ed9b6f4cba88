// Feeds arbitrary bytes through the per-file content rules and the Rust
// adapter; every edge must leave the file node towards a node emitted before
// it, and an exports edge must be followed by the defines edge of the same
// symbol.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "graph/semantic/pipeline.hpp"
#include "graph/semantic/rust_adapter.hpp"
#include "json/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::graph;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)is_binary_content(bytes);
  (void)is_minified_content(bytes);
  (void)is_generated_content(bytes);
  const ResourcePolicy policy = default_resource_policy();
  const FileExtraction x = RustAdapter{}.extract(AdapterInput{"fuzz/input.rs", bytes, policy});
  std::set<std::string> ids;
  for (const GraphNode& n : x.nodes) {
    if (!vantorel::json::is_valid_utf8(n.id)) std::abort();
    ids.insert(n.id);
  }
  for (std::size_t i = 0; i < x.edges.size(); ++i) {
    const GraphEdge& e = x.edges[i];
    if (e.from != "file:fuzz/input.rs" || !ids.contains(e.to)) std::abort();
    if (e.kind == GraphEdgeKind::Exports &&
        (i + 1 == x.edges.size() || x.edges[i + 1].kind != GraphEdgeKind::Defines || x.edges[i + 1].to != e.to))
      std::abort();
  }
  if (x.coverage.state == FileCoverage::State::Failed && !x.nodes.empty()) std::abort();
  return 0;
}
