// A fast reader for shard lines in exactly the compact form the writer
// produces (keys in declaration order, no white space, strings without
// escapes). Any other line is left to the general JSON reader, which decides
// whether it is a record and words the error: this reader only ever answers
// "here is the record" or "not mine".
#pragma once

#include <optional>
#include <string_view>

#include "graph/model/records.hpp"

namespace vantorel::graph::store {

std::optional<GraphNode> parse_canonical_node_line(std::string_view line);
std::optional<GraphEdge> parse_canonical_edge_line(std::string_view line);

// The same, straight into a default-constructed record (no record is moved
// around). On false `out` holds whatever was read before the line stopped
// matching and must be reset before it is used again.
bool parse_canonical_node_line_into(std::string_view line, GraphNode& out);
bool parse_canonical_edge_line_into(std::string_view line, GraphEdge& out);

// What verification checks of a line, as views into the line: the same
// acceptance as the two readers above, without building the record.
struct NodeLineView {
  std::string_view id;
  std::optional<std::string_view> source_path;
};
struct EdgeLineView {
  std::string_view line;  // the whole line, without its terminator
  std::string_view from;
  std::string_view to;
  GraphEdgeKind kind{};
  GraphLayer layer{};
  DerivationClass derivation = DerivationClass::CanonicalRecord;
  std::string_view source_path;
  std::optional<std::string_view> relation_role;
};
std::optional<NodeLineView> view_canonical_node_line(std::string_view line);
std::optional<EdgeLineView> view_canonical_edge_line(std::string_view line);

// Calls `fn` with every line of shard text that holds something, in order:
// lines end at a line feed (a carriage return just before it is dropped), a
// last line without one counts, empty lines are skipped. Stops when `fn`
// returns false; returns whether it went through.
template <class Fn>
bool for_each_shard_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(pos, end - pos);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !fn(line)) return false;
    if (newline == std::string_view::npos) return true;
    pos = newline + 1;
  }
}

}  // namespace vantorel::graph::store
