// "graph.path": proves or refutes, within the caller's bounds, that one node
// reaches another along outgoing edges the bounds allow.
#pragma once

#include <string_view>

#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"

namespace vantorel::graph::query {

// Breadth first, so the path found has the fewest edges (the first discovered
// among equals). The depth cut only stops a branch; the edge and node cuts
// stop the search; a target found wins over an earlier cut. Never paged.
QueryEnvelope<PathResult> path(const QueryEngine& engine, std::string_view from, std::string_view to,
                               const QueryBounds& bounds);

}  // namespace vantorel::graph::query
