// What the manifest must say of itself before any shard it lists is read:
// every shard listed once, and every count it declares agreeing with the
// lists it declares them of. A manifest is a claim about files; one that
// names a shard a thousand times would have it read, held and merged a
// thousand times, from a store no bigger than the one shard.
#pragma once

#include <vector>

#include "graph/store/format.hpp"

namespace vantorel::graph::store {

// The findings, in this order: for node_shards, each name listed more than
// once ("graph.duplicate-shard") and each shard of a bucket at or past
// `shard_count`, then `node_count` against the entries' counts; the same for
// edge_shards; `node_count` and `edge_count` against the coverage by layer;
// the semantic coverage's counts against its per-file list. Each mismatch of
// a count is "graph.manifest-count-mismatch". Empty when the manifest agrees
// with itself.
std::vector<GraphDiagnostic> manifest_findings(const Manifest& manifest);

}  // namespace vantorel::graph::store
