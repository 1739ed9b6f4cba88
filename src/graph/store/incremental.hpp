// The incremental rebuild behind "graph.update": classify every projected file
// against the stored coverage by content digest, keep the stored facts of
// unchanged files, extract added and modified ones anew, and assemble the new
// graph on fresh governance and physical layers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/extraction/coverage.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/shard_line.hpp"
#include "graph/store/verified_store.hpp"
#include "repository/context.hpp"

namespace vantorel::graph::store {

enum class FileChange : std::uint8_t { Unchanged, Added, Modified, Deleted };

struct IncrementalRebuild {
  RepositoryGraph graph;  // relations canonical
  // Reused nodes and relations still as their stored lines, bucket by
  // bucket, each shard's in line order, for write_durable_graph to carry
  // over as they stand; `graph` then holds only the others.
  KeptShardLines kept_lines;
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

// The new graph and coverage with their counters, from the records the
// verification pass kept shard by shard (verify_keeping_shards; consumed)
// and `coverage`, the stored one (or the empty one). `governance` is what
// project_governance gives for `projection` when the caller projected it
// already (while the store was being verified); without it, it is projected
// here. Never fails: a problem of one file becomes its coverage entry.
//
// Reused relations the pass kept as text stay lines in `kept_lines`,
// unless a kept line is out of its bucket or out of order (a store this
// writer did not write as it stands): then every relation is read into a
// record in `graph`. Reused nodes kept as lines stay lines there too, but
// for those the operational rules read and those that cannot stand as they
// are (out of their bucket or order, not in the writer's form), which are
// read into records in `graph`.
IncrementalRebuild rebuild_incrementally(const repository::RepositoryContext& context,
                                         const SourceProjection& projection, const SemanticCoverage& coverage,
                                         ShardRecords&& stored, std::optional<RepositoryGraph> governance);

}  // namespace vantorel::graph::store
