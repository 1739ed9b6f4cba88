/*
 * Runs a breadth-first search between two nodes and turns the result into a found path, a proof
 * that there is none, or an admission that the bounds ended the search too early. Both endpoints
 * are looked up first; then a queue of dense ids is worked from front to back, and each newly
 * reached node leaves a discovery record. Reaching the target ends the search, and the chain of
 * records is followed back to rebuild the route. Without a hit, the `cut` flag decides between the
 * two negative answers.
 */
#include "graph/query/path.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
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
  // The start is marked visited before the search, so the loop could never discover it as the
  // target. Both lookups come first, so an unknown id is still reported as not found.
  if (from == to) {
    result.path.outcome = PathOutcomeKind::Found;
    result.path.nodes.push_back(result.from);
    return build_envelope<PathResult>(engine, std::move(result), {}, false, 1, 0, std::nullopt);
  }

  const GraphIndex& index = engine.index();
  const GraphIndex::DenseId start = index.dense_id(from);
  const GraphIndex::DenseId target = index.dense_id(to);
  // Visited marks over the dense ids, one byte each (small enough to stay in
  // cache); the parent links live in discovery records, one per reached
  // node, that each queue entry points back to.
  std::vector<std::uint8_t> visited(index.id_count(), 0);
  visited[start] = 1;
  struct Discovery {
    std::uint32_t parent;    // record of the node it was reached from
    std::uint32_t position;  // the edge used
  };
  // The zeros are placeholders that are never read, because the walk back stops on reaching record
  // 0.
  std::vector<Discovery> records{{0, 0}};  // record 0: the start
  struct Queued {
    GraphIndex::DenseId id;
    std::uint32_t record;
    std::uint64_t depth;
  };
  std::vector<Queued> queue{{start, 0, 0}};
  std::uint64_t nodes_seen = 1;
  std::uint64_t edges_seen = 0;
  bool cut = false;
  std::optional<std::uint32_t> found_record;
  for (std::size_t head = 0; head < queue.size() && !found_record; ++head) {
    // A copy, since the pushes below may reallocate `queue` and would leave a reference dangling.
    const Queued entry = queue[head];
    const PositionList out = index.outgoing(index.id_text(entry.id));
    // The start has depth 0, so with max_depth 2 a node two edges away can be reached but is not
    // expanded.
    if (entry.depth >= bounds.max_depth) {
      if (!out.empty()) cut = true;
      continue;
    }
    bool stop = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const GraphEdge& e = engine.edge_at(out[i]);
      if (!edge_allowed(bounds, e)) continue;
      // Tested before the edge is counted. The start is already in `nodes_seen`: with max_nodes 3,
      // two more nodes fit, and the next allowed edge ends the search even if it leads to a
      // visited node.
      if (edges_seen >= bounds.max_edges || nodes_seen >= bounds.max_nodes) {
        cut = true;
        stop = true;
        break;
      }
      ++edges_seen;
      const GraphIndex::DenseId next = index.dense_id(e.to);
      if (visited[next] != 0) continue;
      visited[next] = 1;
      ++nodes_seen;
      const auto record = static_cast<std::uint32_t>(records.size());
      records.push_back({entry.record, out[i]});
      if (next == target) {
        found_record = record;
        break;
      }
      queue.push_back({next, record, entry.depth + 1});
    }
    if (stop) break;
  }

  std::vector<std::string> warnings;
  if (found_record) {
    std::vector<std::uint32_t> positions;
    std::vector<std::string_view> ids{to};
    // For A -> B -> C, record 1 is {0, A -> B} and record 2 is {1, B -> C}. Starting at 2, this
    // collects the ids C, B, A and the edges in the same backward order, hence the two reversals.
    for (std::uint32_t r = *found_record; r != 0; r = records[r].parent) {
      positions.push_back(records[r].position);
      ids.push_back(engine.edge_at(records[r].position).from);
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
  // Counted before the call, because arguments are evaluated in no fixed order and `result` may
  // already have been moved from.
  const std::uint64_t returned_nodes = result.path.nodes.size();
  const std::uint64_t returned_edges = result.path.edges.size();
  return build_envelope<PathResult>(engine, std::move(result), std::move(warnings), false, returned_nodes,
                                    returned_edges, std::nullopt);
}

}  // namespace vantorel::graph::query
