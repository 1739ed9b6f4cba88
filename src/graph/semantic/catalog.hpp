// The semantic layer driver and the adapter catalog: runs the per-file
// pipeline over a projection's files and sums their entries into the build's
// coverage with the merged adapter catalogs.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/function_ref.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/model/source_projection.hpp"
#include "repository/handle.hpp"

namespace vantorel::repository {
class ConfinedRoot;
}

namespace vantorel::graph {

struct FileContribution;
struct ResourcePolicy;

using AdapterVersions = std::map<std::string, std::string>;
using AdapterRelations = std::map<std::string, std::vector<std::string>>;

// The language adapters' version texts and declared relations, by adapter key
// ("rust", "python", "javascript_typescript").
std::pair<AdapterVersions, AdapterRelations> language_adapter_catalog();

// Adds the facts of every file, in list order, to `graph` (nodes first-wins,
// edges appended), runs the operational relations, and returns the coverage.
// Never fails. Files are read and parsed on up to `workers` threads (0: as
// many as semantic_worker_count gives); their facts are merged in list order
// on the calling thread, so the result does not depend on the number of
// workers.
inline constexpr unsigned kMaxSemanticWorkers = 8;
SemanticCoverage extract_semantic_layer(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                                        const std::vector<SourceFileEntry>& files, unsigned workers = 0);

// The facts of extract_semantic_layer, the same and in the same order, for a
// caller that has no use for the coverage: no entry is kept per file.
void extract_semantic_facts(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                            const std::vector<SourceFileEntry>& files, unsigned workers = 0);

// The workers that parse the files `path(0)` to `path(count - 1)` when the
// caller asks for no number: one for each file with a language to parse, up
// to one per available core and kMaxSemanticWorkers; at least 1. A parse may
// take up to its deadline of CPU time whatever the file's size, so from two
// such files on, a second thread can save that much; starting it costs far
// less than the process's own start.
unsigned semantic_worker_count(std::size_t count, FunctionRef<std::string_view(std::size_t)> path);

// Files whose contributions are built before they are merged: enough to keep
// every worker busy, few enough that the parsed facts waiting for their turn
// stay small next to the graph.
inline constexpr std::size_t kContributionBatchFiles = 1024;

// Builds the contributions of `count` files, the i-th being `file(i)`, into
// `out` (in that order) on up to `workers` threads, the calling one among
// them. What building one threw is thrown again once all are built, the
// first in list order.
void build_file_contributions(const repository::ConfinedRoot& root, std::size_t count,
                              FunctionRef<const SourceFileEntry&(std::size_t)> file,
                              std::vector<FileContribution>& out, unsigned workers, const ResourcePolicy& policy);

// The build's coverage from its entries: the merged seven-key catalogs, the
// counts derived in one pass, the entries in the given order.
SemanticCoverage summarize_semantic_coverage(std::vector<FileCoverageEntry> entries);

}  // namespace vantorel::graph
