#include "graph/semantic/catalog.hpp"

#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"

namespace vantorel::graph {

std::pair<AdapterVersions, AdapterRelations> language_adapter_catalog() { return {}; }

SemanticCoverage summarize_semantic_coverage(std::vector<FileCoverageEntry> entries) {
  SemanticCoverage coverage;
  coverage.per_file = std::move(entries);
  return coverage;
}

SemanticCoverage extract_semantic_layer(RepositoryGraph& graph, const repository::RepositoryHandle&,
                                        const std::vector<SourceFileEntry>& files) {
  std::vector<FileCoverageEntry> entries;
  add_operational_relations(graph, files, entries);
  return summarize_semantic_coverage(std::move(entries));
}

}  // namespace vantorel::graph
