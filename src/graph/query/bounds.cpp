/*
 * Applies the layer and relation-kind allow-lists, writes them as JSON and reads QueryBounds from
 * JSON. An absent list and an empty one must stay distinct all the way through: the first allows
 * everything and is written as null, the second allows nothing and is written as an empty array.
 */
#include "graph/query/bounds.hpp"

#include <algorithm>

namespace vantorel::graph::query {

bool QueryBounds::allows_layer(GraphLayer layer) const {
  // The absence test comes first, so the list is dereferenced only when there is one.
  return !layers || std::find(layers->begin(), layers->end(), layer) != layers->end();
}

bool QueryBounds::allows_relation_kind(GraphEdgeKind kind) const {
  return !relation_kinds || std::find(relation_kinds->begin(), relation_kinds->end(), kind) != relation_kinds->end();
}

namespace {

template <class E>
void write_names(json::Writer& w, const std::optional<std::vector<E>>& list) {
  if (!list) {
    w.null();
    return;
  }
  w.begin_array();
  for (E value : *list) w.string(json::enum_name(value));
  w.end_array();
}

}  // namespace

void write_allow_list(json::Writer& w, const std::optional<std::vector<GraphLayer>>& layers) {
  write_names(w, layers);
}
void write_allow_list(json::Writer& w, const std::optional<std::vector<GraphEdgeKind>>& kinds) {
  write_names(w, kinds);
}

}  // namespace vantorel::graph::query

namespace vantorel::json {

// The array form goes by position, so the order of the fields below is part of the format: [10,
// 20] sets max_nodes to 10 and max_edges to 20 and leaves the rest at their defaults.
Status Reader<graph::query::QueryBounds>::read(Deserializer& d, graph::query::QueryBounds& out) {
  using B = graph::query::QueryBounds;
  // Every field may be missing from either form: the optional ones read null
  // as absent (their reader does), the others keep their defaults.
  return read_record(d, "struct QueryBounds", out,
                     defaulted("max_nodes", &B::max_nodes), defaulted("max_edges", &B::max_edges),
                     defaulted("max_depth", &B::max_depth), defaulted("layers", &B::layers),
                     defaulted("relation_kinds", &B::relation_kinds),
                     defaulted("max_output_bytes", &B::max_output_bytes),
                     defaulted("estimated_token_budget", &B::estimated_token_budget),
                     defaulted("page_size", &B::page_size), defaulted("cursor", &B::cursor),
                     defaulted("compact", &B::compact), defaulted("allow_stale", &B::allow_stale));
}

}  // namespace vantorel::json
