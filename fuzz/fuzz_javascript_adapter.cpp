// Feeds arbitrary bytes to the script adapter as one file's content, the first
// byte choosing JavaScript, JSX, TypeScript or TSX; every symbol or import
// must come with exactly one edge from the file node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph/semantic/javascript_adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::graph;
  if (size == 0) return 0;
  constexpr SourceLanguage kLanguages[] = {SourceLanguage::JavaScript, SourceLanguage::Jsx, SourceLanguage::TypeScript,
                                           SourceLanguage::Tsx};
  const JavaScriptTypeScriptAdapter adapter(kLanguages[data[0] % 4]);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const ResourcePolicy policy = default_resource_policy();
  const FileExtraction x = adapter.extract(AdapterInput{"fuzz/input", bytes, policy});
  if (x.nodes.size() != x.edges.size()) std::abort();
  for (std::size_t i = 0; i < x.nodes.size(); ++i) {
    if (x.edges[i].to != x.nodes[i].id || x.edges[i].from != "file:fuzz/input") std::abort();
  }
  return 0;
}
