// The incremental rebuild behind "graph.update": classify every projected file
// against the stored coverage by content digest, recover which stored facts
// each file contributed, and assemble a new graph from fresh governance and
// physical layers, the stored facts of unchanged files and fresh extraction of
// added and modified ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/edge_lines.hpp"
#include "graph/store/format.hpp"
#include "graph/store/verified_store.hpp"
#include "repository/context.hpp"

namespace vantorel::graph::store {

enum class FileChange : std::uint8_t { Unchanged, Added, Modified, Deleted };

// What the stored graph knows about one file.
struct BaselineFile {
  FileCoverageEntry entry;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  // Where each of `edges` stood in the stored graph's canonical relation
  // order, when the facts come from a loaded graph (empty otherwise): the
  // rebuild then puts reused relations back in order by position instead of
  // sorting them again.
  std::vector<std::size_t> edge_ranks;
};

// Relative path (byte order) -> the file's stored facts.
using BaselineFacts = std::map<std::string, BaselineFile>;

struct IncrementalRebuild {
  RepositoryGraph graph;  // relations canonical
  // From rebuild_keeping_edge_lines: the reused relations still as their
  // stored lines, bucket by bucket, each shard's in line order; `graph`
  // then holds only the others.
  std::vector<EdgeShardLines> kept_edge_lines;
  unsigned edge_line_workers = 1;
  SemanticCoverage semantic_coverage;
  std::uint64_t files_added = 0;
  std::uint64_t files_modified = 0;
  std::uint64_t files_deleted = 0;
  std::uint64_t files_unchanged = 0;
  std::uint64_t semantic_reparsed = 0;
  std::uint64_t semantic_reused = 0;
};

// Path -> change, by comparing the stored digests with the projection's.
// A stored entry without a digest never counts as unchanged, modified or
// deleted.
std::map<std::string, FileChange> classify_changed_files(const std::vector<FileCoverageEntry>& baseline_entries,
                                                         const SourceProjection& projection);

// True for the relations the cross-file rules derive: they carry one file's
// path but may point at another file's node, so they are recomputed on every
// rebuild instead of being reused (reusing them could keep a relation to a
// file that is gone).
bool is_cross_file_relation(const GraphEdge& edge);

// The stored facts per file, read from the manifest's shards. Only
// file-derived facts (layers after physical) with a source are kept, and only
// under paths the stored coverage names. The first shard read error is
// returned unchanged.
Result<BaselineFacts, GraphDiagnostic> load_baseline_file_facts(const fs::path& root, const Manifest& manifest);

// The same from records already loaded (the verification pass's), which are
// consumed. `coverage` is the stored coverage (or the empty one).
BaselineFacts baseline_facts_from_graph(RepositoryGraph&& stored, const SemanticCoverage& coverage);

// The new graph and coverage with their counters. Never fails: a problem of
// one file becomes its coverage entry. `baseline` is consumed.
IncrementalRebuild rebuild_graph_incrementally(const repository::RepositoryContext& context,
                                               const SourceProjection& projection,
                                               const std::vector<FileCoverageEntry>& baseline_entries,
                                               BaselineFacts&& baseline);

// The same rebuild from the stored graph itself (the verification pass's
// records, consumed; relations in canonical order): the facts of unchanged
// files are moved into the new graph in stored order, never sorted into
// files, and only the fresh relations are sorted.
IncrementalRebuild rebuild_graph_from_stored(const repository::RepositoryContext& context,
                                             const SourceProjection& projection, const SemanticCoverage& coverage,
                                             RepositoryGraph&& stored);

// The same with the governance and physical layers already projected for
// `projection` (what project_governance gives, consumed), so that a caller
// can project them while the store is still being verified.
IncrementalRebuild rebuild_graph_from_stored(const repository::RepositoryContext& context,
                                             const SourceProjection& projection, const SemanticCoverage& coverage,
                                             RepositoryGraph&& stored, RepositoryGraph&& governance);

// The same from the verification pass's records shard by shard (consumed),
// with the governance and physical layers when already projected: the
// records of files not reused are dropped shard by shard before the rest
// are merged into one graph.
IncrementalRebuild rebuild_graph_from_shards(const repository::RepositoryContext& context,
                                             const SourceProjection& projection, const SemanticCoverage& coverage,
                                             ShardRecords&& stored, std::optional<RepositoryGraph> governance);

// The same, except that reused relations the pass kept as text stay lines in
// `kept_edge_lines` (for write_durable_graph to carry over as they stand),
// unless a kept line is out of its bucket or out of order: then every
// relation is a record in `graph`, as above.
IncrementalRebuild rebuild_keeping_edge_lines(const repository::RepositoryContext& context,
                                              const SourceProjection& projection, const SemanticCoverage& coverage,
                                              ShardRecords&& stored, std::optional<RepositoryGraph> governance);

// Reads the kept lines into records and merges them into the graph's
// relations: the graph rebuild_graph_from_shards gives.
void join_kept_edge_lines(IncrementalRebuild& rebuilt);

}  // namespace vantorel::graph::store
