// One pass over the store that both verifies it and keeps its records, for
// callers that go on to use the graph (status followed by a query open or an
// update): every shard is read and hashed once.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/store/first_findings.hpp"
#include "graph/store/format.hpp"
#include "graph/store/shard_line.hpp"
#include "platform/read_buffer.hpp"

namespace vantorel::graph::store {

struct VerifiedStore {
  // As an answer lists them (see first_findings.hpp): the first ones, then
  // how many more there are. The pass holds no more than these.
  std::vector<GraphDiagnostic> findings;
  // How many more the pass found than it holds: when not 0, `findings` ends
  // with the one finding that says so.
  std::uint64_t not_listed = 0;
  // The manifest read by the pass, when one was read.
  std::optional<Manifest> manifest;
  // With `keep_records`: the records of every shard that passed its digest,
  // read and count checks, loaded as load_durable_graph loads them.
  RepositoryGraph graph;
};

// Shards are read, hashed and parsed on up to `workers` threads (0: one per
// available core, at most kMaxStoreWorkers, and one for a small store);
// their findings and records are taken in manifest order, so the result does
// not depend on the number.
// `bounds` are the answer's unless a test lowers them.
VerifiedStore verify_and_load(const std::filesystem::path& root, bool keep_records, unsigned workers = 0,
                              FindingBounds bounds = {});

// The records of every shard that passed its digest, read and count checks,
// shard by shard in manifest order, not yet merged into one graph.
struct ShardRecords {
  std::vector<std::vector<GraphNode>> nodes;
  // Instead of `nodes`, when the pass kept node shards as lines: for a
  // reader that decodes a record only when it reaches it (see
  // loaded_graph.hpp), or a caller that learns only later whether it needs
  // the records (an update that turns out a no-op does not) and which.
  std::vector<NodeShardLines> node_lines;
  std::vector<std::vector<GraphEdge>> edges;
  // Instead of `edges`, when the pass kept relation shards as text: every
  // line of every shard in the writer's form, and no two shards of one
  // bucket.
  std::vector<EdgeShardLines> edge_lines;
  // Instead of `edges` and `edge_lines`, for a reader that decodes a record
  // only when it reaches it: the same shards with only the ends of each line.
  std::vector<EdgeShardEnds> edge_ends;
  unsigned workers = 1;  // the threads the pass ran on
};

// The relation shards kept as text (either form) read into `edges` (on the
// pass's threads).
void read_edge_lines_into_records(ShardRecords& records);
// The node shards kept as lines read into `nodes`, in shard order (the same).
void read_node_lines_into_records(ShardRecords& records);

// The graph of the records (consumed), exactly as verify_and_load loads it.
RepositoryGraph load_shard_records(ShardRecords&& records);
// Lets the records go on the pass's threads rather than one by one here.
void release_shard_records(ShardRecords&& records);

struct VerifiedShards {
  std::vector<GraphDiagnostic> findings;  // as VerifiedStore's
  std::uint64_t not_listed = 0;           // as VerifiedStore's
  std::optional<Manifest> manifest;
  ShardRecords records;
};

// The pass of verify_and_load with records kept, over the manifest the
// caller has already read from `root` (what read_manifest returned), for a
// caller that decides on the manifest (it is read and parsed once, and the
// one decided on is the one verified) and learns only afterwards whether it
// needs the graph: merging the records is the costly half of loading, and
// it is left to the caller. Node shards are kept as lines (see
// ShardRecords::node_lines), relation shards too where they can be (see
// ShardRecords::edge_lines).
VerifiedShards verify_keeping_shards(const std::filesystem::path& root,
                                     Result<std::optional<Manifest>, GraphDiagnostic> manifest,
                                     unsigned workers = 0);

// The same pass over the manifest read here, keeping node shards as lines
// (ShardRecords::node_lines) and relation shards as text with the ends of
// each line where they can be (ShardRecords::edge_ends), each end with the
// number of the node it names (see EdgeLineEnds): the records stay
// undecoded, for LoadedGraph::of_lines (loaded_graph.hpp).
VerifiedShards verify_keeping_lines(const std::filesystem::path& root, unsigned workers = 0);

}  // namespace vantorel::graph::store
