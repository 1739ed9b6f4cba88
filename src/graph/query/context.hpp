// "graph.context": a node's containment (its container and its contents) and
// its other direct relations, with the nodes they reach.
#pragma once

#include <string_view>

#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"

namespace vantorel::graph::query {

// The only operation of the three surroundings queries that applies the
// layer and relation-kind allow-lists. Each list is capped at `max_edges`
// on its own, with a warning that also sets `truncated`.
QueryEnvelope<ContextResult> context(const QueryEngine& engine, std::string_view node_id, const QueryBounds& bounds);

}  // namespace vantorel::graph::query
