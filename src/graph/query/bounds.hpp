// The caller's limits on one query: how much it may visit and return, the
// allow-lists that filter layers and relation kinds, the paging cursor and
// whether a stale durable graph may be queried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/records.hpp"
#include "json/reader.hpp"

namespace vantorel::graph::query {

struct QueryBounds {
  std::uint64_t max_nodes = 200;
  std::uint64_t max_edges = 400;
  std::uint64_t max_depth = 6;
  // Absent allows everything; a present list allows exactly its members (an
  // empty list allows nothing). Order and repeats are kept as given because
  // they enter the request digest that binds a cursor.
  std::optional<std::vector<GraphLayer>> layers;
  std::optional<std::vector<GraphEdgeKind>> relation_kinds;
  // Accepted and carried; no operation reads them.
  std::uint64_t max_output_bytes = 262144;
  std::optional<std::uint64_t> estimated_token_budget;
  std::uint64_t page_size = 50;
  std::optional<std::string> cursor;
  bool compact = false;  // accepted and carried
  bool allow_stale = false;

  bool allows_layer(GraphLayer layer) const;
  bool allows_relation_kind(GraphEdgeKind kind) const;

  bool operator==(const QueryBounds&) const = default;
};

// Writes an allow-list as the request digest needs it: null when absent, else
// the names in the caller's order with repeats.
void write_allow_list(json::Writer& w, const std::optional<std::vector<GraphLayer>>& layers);
void write_allow_list(json::Writer& w, const std::optional<std::vector<GraphEdgeKind>>& kinds);

}  // namespace vantorel::graph::query

namespace vantorel::json {

// An object by key (unknown keys ignored, absent keys defaulted) or an array
// of at most eleven values by position; null in an optional field is absent.
template <>
struct Reader<graph::query::QueryBounds> {
  static Status read(Deserializer& d, graph::query::QueryBounds& out);
};

}  // namespace vantorel::json
