#include "graph/semantic/catalog.hpp"

#include "graph/metadata/dispatch.hpp"
#include "graph/semantic/javascript_adapter.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/semantic/python_adapter.hpp"
#include "graph/semantic/rust_adapter.hpp"

namespace vantorel::graph {

std::pair<AdapterVersions, AdapterRelations> language_adapter_catalog() {
  AdapterVersions versions{
      {"rust", std::string(kRustAdapterVersion)},
      {"python", std::string(kPythonAdapterVersion)},
      {"javascript_typescript", std::string(kJavaScriptTypeScriptAdapterVersion)},
  };
  AdapterRelations relations;
  for (const auto& [key, version] : versions) relations[key] = {"defines", "imports"};
  return {std::move(versions), std::move(relations)};
}

SemanticCoverage summarize_semantic_coverage(std::vector<FileCoverageEntry> entries) {
  auto [versions, relations] = language_adapter_catalog();
  for (auto& [key, version] : metadata::metadata_adapter_versions()) versions.emplace(key, std::move(version));
  for (auto& [key, names] : metadata::metadata_relations_supported()) relations.emplace(key, std::move(names));
  SemanticCoverage coverage = empty_semantic_coverage();
  coverage.adapter_versions = std::move(versions);
  coverage.relations_supported = std::move(relations);
  for (const FileCoverageEntry& entry : entries) {
    ++coverage.files_considered;
    switch (entry.coverage.state) {
      case FileCoverage::State::Complete:
        ++coverage.files_complete;
        break;
      case FileCoverage::State::Partial:
        ++coverage.files_partial;
        break;
      case FileCoverage::State::Skipped:
        if (entry.coverage.skip_reason == SkipReason::UnsupportedLanguage)
          ++coverage.files_skipped_unsupported_language;
        else
          ++coverage.files_skipped_policy;
        break;
      case FileCoverage::State::Failed:
        ++coverage.files_failed;
        break;
    }
  }
  coverage.per_file = std::move(entries);
  return coverage;
}

SemanticCoverage extract_semantic_layer(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                                        const std::vector<SourceFileEntry>& files) {
  const ResourcePolicy policy = default_resource_policy();
  std::vector<FileCoverageEntry> entries;
  entries.reserve(files.size());
  for (const SourceFileEntry& file : files) {
    FileContribution contribution = build_file_contribution(handle, file.path, file.digest, policy);
    // First insertion wins: governance and physical nodes, and the nodes of
    // earlier files in path order, are never replaced.
    for (GraphNode& node : contribution.nodes) add_node(graph, std::move(node));
    for (GraphEdge& edge : contribution.edges) add_edge(graph, std::move(edge));
    entries.push_back(std::move(contribution.entry));
  }
  add_operational_relations(graph, files, entries);
  return summarize_semantic_coverage(std::move(entries));
}

}  // namespace vantorel::graph
