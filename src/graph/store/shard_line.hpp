// A fast reader for shard lines in exactly the compact form the writer
// produces (keys in declaration order, no white space, strings without
// escapes). Any other line is left to the general JSON reader, which decides
// whether it is a record and words the error: this reader only ever answers
// "here is the record" or "not mine".
#pragma once

#include <optional>
#include <string_view>

#include "graph/records.hpp"

namespace vantorel::graph::store {

std::optional<GraphNode> parse_canonical_node_line(std::string_view line);
std::optional<GraphEdge> parse_canonical_edge_line(std::string_view line);

}  // namespace vantorel::graph::store
