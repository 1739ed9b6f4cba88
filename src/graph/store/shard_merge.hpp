// Merging the records of several shards into one graph, split by key range
// over a few threads. The result is exactly the one-thread merge: nodes by
// ascending id, the last of equal ids (in shard and line order) kept;
// relations in canonical order without duplicates.
#pragma once

#include <vector>

#include "graph/model/records.hpp"
#include "graph/model/repository_graph.hpp"

namespace vantorel::graph::store {

// Fills the empty `graph` (nodes from `node_shards`, relations from
// `edge_shards`, both consumed) on up to `workers` threads.
void merge_shard_records(std::vector<std::vector<GraphNode>>& node_shards,
                         std::vector<std::vector<GraphEdge>>& edge_shards, RepositoryGraph& graph, unsigned workers);

}  // namespace vantorel::graph::store
