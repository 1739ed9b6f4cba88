// Shared checks of the metadata fuzz targets: whatever the bytes, an adapter
// returns a coverage and, when it emits facts, the manifest node first and one
// edge per fact.
#pragma once

#include <cstdlib>
#include <string_view>

#include "graph/metadata/dispatch.hpp"
#include "json/text.hpp"

namespace vantorel::fuzz {

inline graph::FileExtraction run_metadata(graph::SourceLanguage language, std::string_view path,
                                          std::string_view bytes) {
  using namespace vantorel::graph;
  const ResourcePolicy policy{};
  FileExtraction x = metadata::extract(language, AdapterInput{path, bytes, policy});
  if (x.coverage.state == FileCoverage::State::Failed &&
      x.coverage.reason == "metadata adapter panicked while parsing this file") {
    std::abort();  // the adapter threw: a defect the fuzzer must report
  }
  if (x.nodes.empty()) {
    if (!x.edges.empty() || x.coverage.state == FileCoverage::State::Complete) std::abort();
    return x;
  }
  if (x.coverage.state != FileCoverage::State::Complete) std::abort();
  if (x.nodes.front().id != metadata::manifest_node_id(path)) std::abort();
  if (x.edges.size() + 1 != x.nodes.size()) std::abort();
  for (const GraphNode& n : x.nodes) {
    if (!json::is_valid_utf8(n.id) || !json::is_valid_utf8(n.label)) std::abort();
  }
  return x;
}

}  // namespace vantorel::fuzz
