/*
 * Answers three questions about a node by picking edges of fixed kinds from the index and wrapping
 * them as relation facts. Dependents are merged from two edge kinds into one sorted list,
 * dependencies come from the node's own edges or from a bounded walk, and governance relations
 * come from its incident edges. The public queries share one course: look up the node, gather
 * edges, apply bounds or paging, resolve the nodes to show, and build the envelope. The gathered
 * lists hold pointers and string views borrowed from the engine's graph, so they must not outlive
 * it.
 */
#include "graph/query/relations.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace vantorel::graph::query {

// A range test, so it relies on the order of the enumerators: a kind inserted between SupportedBy
// and Allows would count as governance, and one moved outside would not.
bool is_governance_kind(GraphEdgeKind kind) {
  return kind >= GraphEdgeKind::SupportedBy && kind <= GraphEdgeKind::Allows;
}

// For a `depends_on` X -> N the endpoints stay as stored; for a `reverse_dependency` N -> X they
// are swapped, so both read X -> N. `edge` is dereferenced, so a default-constructed value must be
// filled in first.
RelationFact DependentEdge::relation(std::string_view node_id) const {
  return RelationFact::with_endpoints(*edge, std::string(dependent), std::string(node_id), provenance);
}

std::vector<DependentEdge> collect_dependents(const QueryEngine& engine, std::string_view node_id) {
  const GraphIndex& index = engine.index();
  // Keyed by the dependent's dense id, which orders like the id text. Inverse
  // relations go first and stored ones after, so that after a stable sort the
  // last entry of each key is the one that wins.
  struct Entry {
    GraphIndex::DenseId key;
    DependentEdge value;
  };
  std::vector<Entry> entries;
  const PositionList in = index.incoming(node_id);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const GraphEdge& e = engine.edge_at(in[i]);
    if (e.kind == GraphEdgeKind::DependsOn)
      entries.push_back({index.dense_id(e.from), {&e, e.from, RelationProvenance::QueryDerivedInverse}});
  }
  const PositionList out = index.outgoing(node_id);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const GraphEdge& e = engine.edge_at(out[i]);
    if (e.kind == GraphEdgeKind::ReverseDependency)
      entries.push_back({index.dense_id(e.to), {&e, e.to, RelationProvenance::Persisted}});
  }
  // Stability is what keeps a stored relation behind an inverse one with the same key; a plain
  // sort could let either win.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<DependentEdge> result;
  result.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Skips all but the last entry of a run. If X has a `depends_on` to the node and the node a
    // `reverse_dependency` to X, the sorted run is inverse, stored, and the stored one is kept.
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    result.push_back(entries[i].value);
  }
  return result;
}

DependencyWalk transitive_dependencies(const QueryEngine& engine, std::string_view node_id, GraphEdgeKind kind,
                                       const QueryBounds& bounds) {
  const GraphIndex& index = engine.index();
  DependencyWalk walk;
  const GraphIndex::DenseId start = index.dense_id(node_id);
  // An id the index does not know gives an empty walk with `cut` false, the same as a node without
  // matching edges.
  if (start == GraphIndex::kNoId) return walk;
  // Marks over the dense ids: one byte per id, no hashing per visit.
  std::vector<std::uint8_t> visited(index.id_count(), 0);
  // Marked up front so that a cycle back to the start does not add it to `reached`.
  visited[start] = 1;
  struct Queued {
    GraphIndex::DenseId id;
    std::uint64_t depth;
  };
  std::vector<Queued> queue{{start, 0}};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    // Copied because `queue` may reallocate while this node's edges are being followed.
    const Queued entry = queue[head];
    const PositionList out = index.outgoing(index.id_text(entry.id));
    if (entry.depth >= bounds.max_depth) {
      // Any outgoing edge, of any kind, means the walk did not see it all.
      if (!out.empty()) walk.cut = true;
      continue;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      const GraphEdge& e = engine.edge_at(out[i]);
      if (e.kind != kind) continue;
      // The start is not in `reached`, so max_nodes 2 admits two nodes besides it; a further
      // matching edge is then refused even if it leads to a visited node. The break leaves only
      // this node's edges, but neither list shrinks, so later nodes in the queue cannot add
      // anything either.
      if (walk.positions.size() >= bounds.max_edges || walk.reached.size() >= bounds.max_nodes) {
        walk.cut = true;
        break;
      }
      walk.positions.push_back(out[i]);
      const GraphIndex::DenseId to = index.dense_id(e.to);
      if (visited[to] != 0) continue;
      visited[to] = 1;
      walk.reached.push_back(e.to);
      queue.push_back({to, entry.depth + 1});
    }
  }
  return walk;
}

QueryEnvelope<DependentsResult> dependents(const QueryEngine& engine, std::string_view node_id,
                                           const QueryBounds& bounds) {
  const GraphNode* node = engine.find_node(node_id);
  if (node == nullptr) return node_not_found_envelope<DependentsResult>(engine, node_not_found_warning(node_id));

  std::vector<DependentEdge> all = collect_dependents(engine, node_id);
  std::vector<std::string> warnings;
  // The bound limits the whole list and not a page: with 120 dependents and max_edges 50, all
  // pages together cover the first 50. Cutting before the window is computed makes the paging see
  // the reduced total.
  if (all.size() > bounds.max_edges) {
    const std::string cap = std::to_string(bounds.max_edges);
    warnings.push_back("dependent count exceeds max_edges bound (" + cap + "); only the first " + cap +
                       " in stable order are considered");
    all.resize(static_cast<std::size_t>(bounds.max_edges));
  }
  auto window = page_window(engine, "graph.dependents", request_digest(dependents_request_tuple(node_id)), bounds,
                            all.size());
  // A rejected cursor replaces the whole answer, and the warning gathered above is dropped with
  // it.
  if (!window) return invalid_cursor_envelope<DependentsResult>(engine, window.error());

  DependentsResult result;
  result.node = FactRef::from_node(*node);
  std::vector<std::string_view> ids;
  for (std::uint64_t i = window->begin; i < window->end; ++i) {
    result.dependents.push_back(all[i].relation(node_id));
    ids.push_back(all[i].dependent);
  }
  // Resolved from this page's dependents alone, unlike in `dependencies`. The ids are already
  // distinct, because `collect_dependents` keeps one entry per dependent.
  result.nodes = resolve_node_facts(engine, ids);
  const std::uint64_t returned_nodes = result.nodes.size();
  const std::uint64_t returned_edges = result.dependents.size();
  return build_envelope<DependentsResult>(engine, std::move(result), std::move(warnings), window->more,
                                          returned_nodes, returned_edges, std::move(window->next_cursor));
}

QueryEnvelope<DependenciesResult> dependencies(const QueryEngine& engine, std::string_view node_id, bool transitive,
                                               const QueryBounds& bounds) {
  const GraphNode* node = engine.find_node(node_id);
  if (node == nullptr) return node_not_found_envelope<DependenciesResult>(engine, node_not_found_warning(node_id));

  std::vector<const GraphEdge*> relations;
  std::vector<std::string_view> targets;
  std::vector<std::string> warnings;
  // Both branches fill `relations` with the edges and `targets` with the ids they lead to. The
  // walk's targets are already distinct, while direct ones repeat if two edges share an endpoint.
  if (transitive) {
    DependencyWalk walk = transitive_dependencies(engine, node_id, GraphEdgeKind::DependsOn, bounds);
    relations.reserve(walk.positions.size());
    for (std::uint32_t p : walk.positions) relations.push_back(&engine.edge_at(p));
    targets = std::move(walk.reached);
    if (walk.cut)
      warnings.push_back("transitive dependency search stopped at max_depth (" + std::to_string(bounds.max_depth) +
                         ") or max_nodes (" + std::to_string(bounds.max_nodes) + ") before exhausting the graph");
  } else {
    const PositionList out = engine.index().outgoing(node_id);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const GraphEdge& e = engine.edge_at(out[i]);
      if (e.kind != GraphEdgeKind::DependsOn) continue;
      relations.push_back(&e);
      targets.push_back(e.to);
    }
  }

  // `relations` is given away here, which is why the node list below is built from `targets`.
  auto page = page_relations(engine, "graph.dependencies", dependencies_request_tuple(node_id, transitive, bounds),
                             std::move(relations), bounds);
  if (!page) return invalid_cursor_envelope<DependenciesResult>(engine, page.error());
  // Appended, so a warning about the walk comes before those about the page.
  for (std::string& w : page->warnings) warnings.push_back(std::move(w));

  DependenciesResult result;
  result.node = FactRef::from_node(*node);
  result.transitive = transitive;
  result.dependencies.reserve(page->page.size());
  for (const GraphEdge* e : page->page)
    result.dependencies.push_back(RelationFact::from_edge(*e, RelationProvenance::Persisted));
  // All targets, not only the page's: every page shows the same nodes.
  std::vector<std::string_view> distinct;
  std::unordered_set<std::string_view> seen;
  for (std::string_view t : targets) {
    // Targets keep the order of first sight: a, b, a, c with max_nodes 2 gives a, b. Walked
    // targets all pass, since the walk has applied the same limit.
    if (distinct.size() >= bounds.max_nodes) break;
    if (seen.insert(t).second) distinct.push_back(t);
  }
  result.nodes = resolve_node_facts(engine, distinct);
  // Counts the shared node list, so it can exceed the number of relations on the page.
  const std::uint64_t returned_nodes = result.nodes.size();
  const std::uint64_t returned_edges = result.dependencies.size();
  return build_envelope<DependenciesResult>(engine, std::move(result), std::move(warnings), page->more,
                                            returned_nodes, returned_edges, std::move(page->next_cursor));
}

QueryEnvelope<GovernanceResult> governance(const QueryEngine& engine, std::string_view node_id,
                                           const QueryBounds& bounds) {
  const GraphNode* node = engine.find_node(node_id);
  if (node == nullptr) return node_not_found_envelope<GovernanceResult>(engine, node_not_found_warning(node_id));

  std::vector<const GraphEdge*> kept;
  for (std::uint32_t p : engine.incident_edges(node_id)) {
    const GraphEdge& e = engine.edge_at(p);
    if (is_governance_kind(e.kind)) kept.push_back(&e);
  }
  std::vector<std::string> warnings;
  // Cut before the facts are resolved, so that no fact is listed for a relation that was dropped.
  // Those kept are the first in the order of `incident_edges`.
  if (kept.size() > bounds.max_edges) {
    warnings.push_back("governance relations exceed max_edges bound (" + std::to_string(bounds.max_edges) + ")");
    kept.resize(static_cast<std::size_t>(bounds.max_edges));
  }
  GovernanceResult result;
  result.node = FactRef::from_node(*node);
  result.relations.reserve(kept.size());
  for (const GraphEdge* e : kept) result.relations.push_back(RelationFact::from_edge(*e, RelationProvenance::Persisted));
  const std::vector<std::string_view> others = distinct_other_endpoints(kept, node_id);
  result.facts = resolve_node_facts(engine, others);
  // The extra one is the queried node, which is returned in `result.node` and not among the other
  // endpoints.
  const std::uint64_t returned_nodes = result.facts.size() + 1;
  const std::uint64_t returned_edges = result.relations.size();
  return build_envelope<GovernanceResult>(engine, std::move(result), std::move(warnings), false, returned_nodes,
                                          returned_edges, std::nullopt);
}

}  // namespace vantorel::graph::query
