#include "graph/query/path.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace vantorel::graph::query {

QueryEnvelope<PathResult> path(const QueryEngine& engine, std::string_view from, std::string_view to,
                               const QueryBounds& bounds) {
  const GraphNode* start_node = engine.find_node(from);
  if (start_node == nullptr) return node_not_found_envelope<PathResult>(engine, node_not_found_warning(from));
  const GraphNode* target_node = engine.find_node(to);
  if (target_node == nullptr) return node_not_found_envelope<PathResult>(engine, node_not_found_warning(to));

  PathResult result;
  result.from = FactRef::from_node(*start_node);
  result.to = FactRef::from_node(*target_node);
  if (from == to) {
    result.path.outcome = PathOutcomeKind::Found;
    result.path.nodes.push_back(result.from);
    return build_envelope<PathResult>(engine, std::move(result), {}, false, 1, 0, std::nullopt);
  }

  const GraphIndex& index = engine.index();
  const GraphIndex::DenseId start = index.dense_id(from);
  const GraphIndex::DenseId target = index.dense_id(to);
  // The edge a node was first reached by, over the dense ids; its `from` is
  // the parent, so one array serves as both the visited marks and the
  // parent map.
  constexpr std::uint32_t kUnreached = UINT32_MAX;
  constexpr std::uint32_t kStart = UINT32_MAX - 1;
  std::vector<std::uint32_t> reached_by(index.id_count(), kUnreached);
  reached_by[start] = kStart;
  struct Queued {
    GraphIndex::DenseId id;
    std::uint64_t depth;
  };
  std::vector<Queued> queue{{start, 0}};
  std::uint64_t nodes_seen = 1;
  std::uint64_t edges_seen = 0;
  bool cut = false;
  bool found = false;
  for (std::size_t head = 0; head < queue.size() && !found; ++head) {
    const Queued entry = queue[head];
    const PositionList out = index.outgoing(index.id_text(entry.id));
    if (entry.depth >= bounds.max_depth) {
      if (!out.empty()) cut = true;
      continue;
    }
    bool stop = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const GraphEdge& e = engine.edge_at(out[i]);
      if (!edge_allowed(bounds, e)) continue;
      if (edges_seen >= bounds.max_edges || nodes_seen >= bounds.max_nodes) {
        cut = true;
        stop = true;
        break;
      }
      ++edges_seen;
      const GraphIndex::DenseId next = index.dense_id(e.to);
      if (reached_by[next] != kUnreached) continue;
      reached_by[next] = out[i];
      ++nodes_seen;
      if (next == target) {
        found = true;
        break;
      }
      queue.push_back({next, entry.depth + 1});
    }
    if (stop) break;
  }

  std::vector<std::string> warnings;
  if (found) {
    std::vector<std::uint32_t> positions;
    std::vector<std::string_view> ids{to};
    for (GraphIndex::DenseId current = target; current != start;) {
      const GraphEdge& e = engine.edge_at(reached_by[current]);
      positions.push_back(reached_by[current]);
      ids.push_back(e.from);
      current = index.dense_id(e.from);
    }
    std::reverse(positions.begin(), positions.end());
    std::reverse(ids.begin(), ids.end());
    result.path.outcome = PathOutcomeKind::Found;
    result.path.nodes = resolve_node_facts(engine, ids);
    for (std::uint32_t p : positions)
      result.path.edges.push_back(RelationFact::from_edge(engine.edge_at(p), RelationProvenance::Persisted));
  } else if (cut) {
    result.path.outcome = PathOutcomeKind::SearchTruncatedBeforeProof;
    warnings.push_back("path search stopped at max_depth (" + std::to_string(bounds.max_depth) + ") / max_nodes (" +
                       std::to_string(bounds.max_nodes) + ") / max_edges (" + std::to_string(bounds.max_edges) +
                       ") before proving connectivity either way");
  } else {
    result.path.outcome = PathOutcomeKind::NoPath;
  }
  const std::uint64_t returned_nodes = result.path.nodes.size();
  const std::uint64_t returned_edges = result.path.edges.size();
  return build_envelope<PathResult>(engine, std::move(result), std::move(warnings), false, returned_nodes,
                                    returned_edges, std::nullopt);
}

}  // namespace vantorel::graph::query
