// The text of one shard line, appended straight to the shard's buffer: the
// bytes the JSON writer gives for the record (compact, keys in declaration
// order, absent optional fields left out), without its per-value
// bookkeeping. Rewriting the store after every update serialises every
// record, so this is on the update's critical path.
#pragma once

#include <cstddef>
#include <string>

#include "graph/model/records.hpp"

namespace vantorel::graph::store {

// Append the record's compact JSON text and a line feed to `out`. False when
// a text of the record is not valid UTF-8 (what the JSON writer refuses);
// `out` then holds a partial line and must be dropped.
bool append_node_line(std::string& out, const GraphNode& node);
bool append_edge_line(std::string& out, const GraphEdge& edge);

// A size the record's line rarely exceeds (escapes aside), for reserving a
// shard's buffer once.
std::size_t estimated_line_size(const GraphNode& node);
std::size_t estimated_line_size(const GraphEdge& edge);

}  // namespace vantorel::graph::store
