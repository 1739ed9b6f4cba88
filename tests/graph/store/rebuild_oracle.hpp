// The incremental rebuild made the slow and plain way, as the oracle the
// update's own road is checked against: the stored facts sorted into their
// files, then the graph assembled file by file in projection order, each
// unchanged file's stored facts or a changed file's fresh extraction, just as
// a build adds each file's contribution.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/format.hpp"
#include "graph/store/incremental.hpp"
#include "graph/store/verified_store.hpp"
#include "repository/context.hpp"

namespace vantorel::graph::store::testing {

// What the stored graph knows about one file.
struct BaselineFile {
  FileCoverageEntry entry;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// Relative path (byte order) -> the file's stored facts.
using BaselineFacts = std::map<std::string, BaselineFile>;

// The stored facts per file, read from the manifest's shards. Only
// file-derived facts (layers after physical) with a source are kept, no
// cross-file relation, and only under paths the stored coverage names: the
// first entry of a path gets them, and a later entry of the same path
// replaces it with none. The first shard read error is returned unchanged.
Result<BaselineFacts, GraphDiagnostic> load_baseline_file_facts(const std::filesystem::path& root,
                                                                const Manifest& manifest);

// The same from a loaded graph (consumed). `coverage` is the stored one.
BaselineFacts baseline_facts_from_graph(RepositoryGraph&& stored, const SemanticCoverage& coverage);

// The rebuild: fresh governance and physical layers, then every projected
// file in order, an unchanged file with its stored facts (or, without a facts
// record, only its first stored entry) and any other extracted anew, the
// first node of an id staying; then the cross-file relations, and every
// relation sorted at the end. `baseline` is consumed.
IncrementalRebuild rebuild_graph_incrementally(const repository::RepositoryContext& context,
                                               const SourceProjection& projection,
                                               const std::vector<FileCoverageEntry>& baseline_entries,
                                               BaselineFacts&& baseline);

// The stored records of a loaded graph as the verification pass would keep
// them: one node shard and one relation shard, in the graph's order.
ShardRecords shard_records_of(const RepositoryGraph& stored, unsigned workers = 1);

// Nodes as the verification pass keeps them for an update: one shard of
// lines a bucket, in the writer's form, each in id order.
ShardRecords node_lines_of(const std::vector<std::vector<GraphNode>>& shards);

// The reused nodes and relations the rebuild kept as lines read back into
// records and merged into the graph's: the graph holding every record.
void join_kept_lines(IncrementalRebuild& rebuilt, unsigned workers = 1);

}  // namespace vantorel::graph::store::testing
