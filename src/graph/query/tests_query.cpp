/*
 * Answers which tests relate to a node: the node is looked up, its incident edges are filtered by
 * role, and the endpoints opposite it are resolved into facts. An unknown id ends early with a
 * not-found envelope. Edges travel as pointers between the steps and become result records before
 * the envelope is built.
 */
#include "graph/query/tests_query.hpp"

#include <string>

namespace vantorel::graph::query {

std::vector<const GraphEdge*> relations_with_role(const QueryEngine& engine, std::string_view node_id,
                                                  std::string_view role, const QueryBounds& bounds) {
  std::vector<const GraphEdge*> out;
  for (std::uint32_t p : engine.incident_edges(node_id)) {
    // The cap counts matches, not edges visited: with `max_edges` 2, edges of other roles are
    // passed over until two match, and 0 gives an empty list.
    if (out.size() >= bounds.max_edges) break;
    const GraphEdge& e = engine.edge_at(p);
    if (e.relation_role && e.relation_role->as_str() == role) out.push_back(&e);
  }
  return out;
}

QueryEnvelope<TestsResult> tests(const QueryEngine& engine, std::string_view node_id, const QueryBounds& bounds) {
  const GraphNode* node = engine.find_node(node_id);
  if (node == nullptr) return node_not_found_envelope<TestsResult>(engine, node_not_found_warning(node_id));

  const std::vector<const GraphEdge*> relations = relations_with_role(engine, node_id, kTestsRelationRole, bounds);
  TestsResult result;
  result.node = FactRef::from_node(*node);
  for (const GraphEdge* e : relations)
    result.relations.push_back(RelationFact::from_edge(*e, RelationProvenance::Persisted));
  const std::vector<std::string_view> others = distinct_other_endpoints(relations, node_id);
  result.test_targets = resolve_node_facts(engine, others);

  std::vector<std::string> warnings{std::string(kFixtureNote)};
  if (result.test_targets.empty())
    warnings.emplace_back(
        "no direct test relation found for this target at the current extraction tier -- absence here does not "
        "prove no tests exist");
  // The queried node counts too, so three targets give 4 and none gives 1. Both counts are taken
  // before `result` is moved from.
  const std::uint64_t returned_nodes = result.test_targets.size() + 1;
  const std::uint64_t returned_edges = result.relations.size();
  return build_envelope<TestsResult>(engine, std::move(result), std::move(warnings), false, returned_nodes,
                                     returned_edges, std::nullopt);
}

}  // namespace vantorel::graph::query
