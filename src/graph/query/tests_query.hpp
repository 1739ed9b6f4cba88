// "graph.tests": the relations whose role says they name the node's tests,
// whichever their direction, and the nodes at their other ends.
#pragma once

#include <string_view>
#include <vector>

#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"

namespace vantorel::graph::query {

// Always the first warning of tests, impact and orient: fixtures are never
// projected, so the graph cannot show them.
inline constexpr std::string_view kFixtureNote =
    "test fixture topology unavailable: fixture directories are excluded by repository projection policy "
    "(Decision 0044/ZUL-021); absence of a fixture fact here does not mean no fixtures exist";
inline constexpr std::string_view kTestsRelationRole = "tests";

// The node's incident edges (canonical order, each once) whose relation role
// is exactly `role`; the first `max_edges`, silently.
std::vector<const GraphEdge*> relations_with_role(const QueryEngine& engine, std::string_view node_id,
                                                  std::string_view role, const QueryBounds& bounds);

QueryEnvelope<TestsResult> tests(const QueryEngine& engine, std::string_view node_id, const QueryBounds& bounds);

}  // namespace vantorel::graph::query
