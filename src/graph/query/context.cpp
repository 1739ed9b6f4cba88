/*
 * Collects the relations that touch one node, splits them into containment and the rest, and
 * returns them with the nodes at their other ends. The allow-lists filter first, then max_edges
 * cuts each list, and the related nodes are drawn only from relations that survived both.
 */
#include "graph/query/context.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace vantorel::graph::query {

QueryEnvelope<ContextResult> context(const QueryEngine& engine, std::string_view node_id, const QueryBounds& bounds) {
  const GraphNode* node = engine.find_node(node_id);
  if (node == nullptr) return node_not_found_envelope<ContextResult>(engine, node_not_found_warning(node_id));

  std::vector<const GraphEdge*> containment;
  std::vector<const GraphEdge*> direct;
  for (std::uint32_t p : engine.incident_edges(node_id)) {
    const GraphEdge& e = engine.edge_at(p);
    if (!edge_allowed(bounds, e)) continue;
    (e.kind == GraphEdgeKind::Contains ? containment : direct).push_back(&e);
  }
  std::vector<std::string> warnings;
  const std::string cap = std::to_string(bounds.max_edges);
  bool truncated = false;
  // Each list has the whole cap to itself, so max_edges of 400 can return up to 800 relations.
  if (containment.size() > bounds.max_edges) {
    warnings.push_back("containment facts exceed max_edges bound (" + cap + ")");
    // The cast loses nothing, since max_edges is smaller than a vector size here.
    containment.resize(static_cast<std::size_t>(bounds.max_edges));
    truncated = true;
  }
  if (direct.size() > bounds.max_edges) {
    warnings.push_back("direct relation facts exceed max_edges bound (" + cap + ")");
    direct.resize(static_cast<std::size_t>(bounds.max_edges));
    truncated = true;
  }

  ContextResult result;
  result.identity = FactRef::from_node(*node);
  for (const GraphEdge* e : containment)
    result.containment.push_back(RelationFact::from_edge(*e, RelationProvenance::Persisted));
  for (const GraphEdge* e : direct)
    result.direct_relations.push_back(RelationFact::from_edge(*e, RelationProvenance::Persisted));
  // The result already holds its facts, so the pointer list can be given away. Joining both lists
  // lets a node reached through each of them appear once.
  std::vector<const GraphEdge*> all = std::move(containment);
  all.insert(all.end(), direct.begin(), direct.end());
  std::vector<std::string_view> related = distinct_other_endpoints(all, node_id);
  if (related.size() > bounds.max_nodes) related.resize(static_cast<std::size_t>(bounds.max_nodes));
  result.related_nodes = resolve_node_facts(engine, related);

  // The node itself is counted on top of the related ones, so 200 related nodes report 201.
  const std::uint64_t returned_nodes = result.related_nodes.size() + 1;
  const std::uint64_t returned_edges = result.containment.size() + result.direct_relations.size();
  return build_envelope<ContextResult>(engine, std::move(result), std::move(warnings), truncated, returned_nodes,
                                       returned_edges, std::nullopt);
}

}  // namespace vantorel::graph::query
