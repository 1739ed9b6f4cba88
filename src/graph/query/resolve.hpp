// Naming a node the way a person would: a selector becomes an exact node, a
// list of candidates or nothing. "graph.resolve" answers with that outcome;
// orient starts from it.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"
#include "graph/query/selector.hpp"

namespace vantorel::graph::query {

// The outcome of a selector against the engine's graph; never fails. Every
// candidate list keeps the index's ascending id order.
ResolutionOutcome resolve_node_selector(const QueryEngine& engine, const NodeSelector& selector);

// The outcome of a candidate list (dense ids of the engine's index, in
// order): none, exactly one, or several.
ResolutionOutcome resolution_from_candidates(const QueryEngine& engine, std::span<const GraphIndex::DenseId> ids);

// "graph.resolve": an ambiguous list longer than `max_nodes` is cut to its
// first `max_nodes` with a warning, `truncated` staying false.
QueryEnvelope<ResolutionOutcome> resolve(const QueryEngine& engine, const NodeSelector& selector,
                                         const QueryBounds& bounds);

// The resolved node, or the ambiguous / not-found outcome with every
// candidate (orient shows them all: no cap, no warning).
std::variant<FactRef, ResolutionOutcome> resolve_for_orient(const QueryEngine& engine, const NodeSelector& selector);

}  // namespace vantorel::graph::query
