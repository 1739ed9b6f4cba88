// Feeds arbitrary bytes to the Python adapter as one file's content; every
// symbol or import must come with exactly one edge from the file node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph/semantic/python_adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::graph;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ResourcePolicy policy = default_resource_policy();
  const FileExtraction x = PythonAdapter{}.extract(AdapterInput{"fuzz/input.py", bytes, policy});
  if (x.nodes.size() != x.edges.size()) std::abort();
  for (std::size_t i = 0; i < x.nodes.size(); ++i) {
    if (x.edges[i].to != x.nodes[i].id || x.edges[i].from != "file:fuzz/input.py") std::abort();
  }
  return 0;
}
