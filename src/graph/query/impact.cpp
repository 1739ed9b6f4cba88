/*
 * Answers from graph relations alone: an unknown id ends at once with the not-found envelope,
 * otherwise the target's lists are gathered one after another. Dependents come from
 * collect_dependents, test targets from the relations of the tests role, surfaces and governance
 * from one walk over the incident edges. Each list passes through ids at the far end of an edge
 * before resolve_node_facts turns them into facts, so an endpoint without a node drops out.
 */
#include "graph/query/impact.hpp"

#include <string>
#include <vector>

#include "graph/query/relations.hpp"
#include "graph/query/tests_query.hpp"

namespace vantorel::graph::query {

namespace {

bool is_surface_layer(GraphLayer layer) {
  return layer == GraphLayer::Build || layer == GraphLayer::Runtime || layer == GraphLayer::Package;
}

// The cut comes before the lookup, so an id without a node still uses up a place: with limit 2 and
// ids a, b, c, where a has no node, only b is returned.
std::vector<FactRef> first_facts(const QueryEngine& engine, std::vector<std::string_view> ids, std::uint64_t limit) {
  if (ids.size() > limit) ids.resize(static_cast<std::size_t>(limit));
  return resolve_node_facts(engine, ids);
}

}  // namespace

QueryEnvelope<ImpactResult> impact(const QueryEngine& engine, std::string_view node_id, const QueryBounds& bounds) {
  const GraphNode* node = engine.find_node(node_id);
  if (node == nullptr) return node_not_found_envelope<ImpactResult>(engine, node_not_found_warning(node_id));

  ImpactResult result;
  result.target = FactRef::from_node(*node);
  result.impact_semantics = "structural_only";

  std::vector<std::string_view> dependent_ids;
  for (const DependentEdge& d : collect_dependents(engine, node_id)) {
    if (dependent_ids.size() >= bounds.max_nodes) break;
    dependent_ids.push_back(d.dependent);
  }
  result.dependents = resolve_node_facts(engine, dependent_ids);

  const std::vector<const GraphEdge*> test_relations =
      relations_with_role(engine, node_id, kTestsRelationRole, bounds);
  result.test_targets = resolve_node_facts(engine, distinct_other_endpoints(test_relations, node_id));

  // One pass over the incident edges serves both the surfaces and governance.
  std::vector<const GraphEdge*> surfaces;
  std::vector<const GraphEdge*> governing;
  // The two tests are independent, so one edge may feed both lists. A self-loop comes up once and
  // has the target itself as its other endpoint.
  for (std::uint32_t p : engine.incident_edges(node_id)) {
    const GraphEdge& e = engine.edge_at(p);
    if (is_surface_layer(e.layer)) surfaces.push_back(&e);
    if (is_governance_kind(e.kind)) governing.push_back(&e);
  }
  result.build_package_runtime_surfaces =
      first_facts(engine, distinct_other_endpoints(surfaces, node_id), bounds.max_nodes);
  result.applicable_governance = first_facts(engine, distinct_other_endpoints(governing, node_id), bounds.max_nodes);

  std::vector<std::string> warnings{
      "impact_semantics = structural_only: this reflects graph structure, not proven runtime behavior or test "
      "outcome",
      std::string(kFixtureNote)};
  // Tested after the lookup, so relations whose other endpoints have no node also lead to this
  // warning.
  if (result.test_targets.empty())
    warnings.emplace_back("no direct test relation found for this target at the current extraction tier");
  // Counted before `result` is moved away. The 1 is the target, and a node found in two lists
  // counts twice.
  const std::uint64_t returned_nodes = 1 + result.dependents.size() + result.test_targets.size() +
                                       result.build_package_runtime_surfaces.size() +
                                       result.applicable_governance.size();
  return build_envelope<ImpactResult>(engine, std::move(result), std::move(warnings), false, returned_nodes, 0,
                                      std::nullopt);
}

}  // namespace vantorel::graph::query
