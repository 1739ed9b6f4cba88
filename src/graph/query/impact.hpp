// "graph.impact": a structural estimate of what a change to a node touches:
// its dependents, its test targets, the build, package and runtime surfaces
// around it and the governance that applies to it.
#pragma once

#include <string_view>

#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"

namespace vantorel::graph::query {

// Lists are cut silently (to `max_nodes`, the tests at `max_edges`) before
// their ids become facts; the layer and relation-kind allow-lists are not
// read. Never paged.
QueryEnvelope<ImpactResult> impact(const QueryEngine& engine, std::string_view node_id, const QueryBounds& bounds);

}  // namespace vantorel::graph::query
