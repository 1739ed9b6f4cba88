// The semantic layer driver and the adapter catalog: runs the per-file
// pipeline over a projection's files and sums their entries into the build's
// coverage with the merged adapter catalogs.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/repository_graph.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/model/source_projection.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph {

using AdapterVersions = std::map<std::string, std::string>;
using AdapterRelations = std::map<std::string, std::vector<std::string>>;

// The language adapters' version texts and declared relations, by adapter key
// ("rust", "python", "javascript_typescript").
std::pair<AdapterVersions, AdapterRelations> language_adapter_catalog();

// Adds the facts of every file, in list order, to `graph` (nodes first-wins,
// edges appended), runs the operational relations, and returns the coverage.
// Never fails. Files are read and parsed on up to `workers` threads (0: one
// per available core, at most kMaxSemanticWorkers, fewer when few files have a
// language to parse); their facts are merged in
// list order on the calling thread, so the result does not depend on the
// number of workers.
inline constexpr unsigned kMaxSemanticWorkers = 8;
SemanticCoverage extract_semantic_layer(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                                        const std::vector<SourceFileEntry>& files, unsigned workers = 0);

// The facts of extract_semantic_layer, the same and in the same order, for a
// caller that has no use for the coverage: no entry is kept per file.
void extract_semantic_facts(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                            const std::vector<SourceFileEntry>& files, unsigned workers = 0);

// The build's coverage from its entries: the merged seven-key catalogs, the
// counts derived in one pass, the entries in the given order.
SemanticCoverage summarize_semantic_coverage(std::vector<FileCoverageEntry> entries);

}  // namespace vantorel::graph
