// "graph.orient": from a selector, one answer that says where a node sits and
// where to look first: containment, direct dependencies and dependents, test
// targets, build, package and runtime surfaces, governance, and ranked
// navigation hints.
#pragma once

#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"
#include "graph/query/selector.hpp"

namespace vantorel::graph::query {

// Runs context, direct dependencies, dependents, tests and governance on the
// resolved node with the caller's bounds unchanged (a sub-query that refuses
// the cursor contributes an empty list and its warning). Never paged.
QueryEnvelope<OrientOutcome> orient(const QueryEngine& engine, const NodeSelector& selector,
                                    const QueryBounds& bounds);

}  // namespace vantorel::graph::query
