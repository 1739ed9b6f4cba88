#include "graph/store/loaded_graph.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace vantorel::graph::store {

namespace {

NodeLineView view_of(const GraphNode& n) {
  NodeLineView v{n.id, std::nullopt, n.kind, {}};
  if (n.source) v.source_path = n.source->path;
  return v;
}

EdgeLineView view_of(const GraphEdge& e) {
  EdgeLineView v;
  v.from = e.from;
  v.to = e.to;
  v.kind = e.kind;
  v.layer = e.layer;
  v.derivation = e.derivation;
  v.source_kind = e.source.kind;
  v.source_id = e.source.id;
  v.source_path = e.source.path;
  if (e.relation_role) v.relation_role = e.relation_role->as_str();
  return v;
}

// The positions 0..total-1 in order, given `bounds`: the runs [bounds[r],
// bounds[r + 1]) are each in order already. Runs are merged pairwise and
// stably, so of equal items the one of an earlier run comes first.
template <class Less>
std::vector<std::uint32_t> merge_runs(std::size_t total, std::vector<std::size_t> bounds, Less less) {
  std::vector<std::uint32_t> order(total);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::vector<std::uint32_t> scratch(total);
  while (bounds.size() > 2) {
    std::vector<std::size_t> next{0};
    const std::size_t runs = bounds.size() - 1;
    for (std::size_t r = 0; r < runs; r += 2) {
      const auto at = [&](std::size_t i) { return order.begin() + static_cast<std::ptrdiff_t>(i); };
      const auto out = scratch.begin() + static_cast<std::ptrdiff_t>(bounds[r]);
      if (r + 1 < runs) {
        std::merge(at(bounds[r]), at(bounds[r + 1]), at(bounds[r + 1]), at(bounds[r + 2]), out, less);
        next.push_back(bounds[r + 2]);
      } else {
        std::copy(at(bounds[r]), at(bounds[r + 1]), out);
        next.push_back(bounds[r + 1]);
      }
    }
    order.swap(scratch);
    bounds = std::move(next);
  }
  return order;
}

// Sorts one run of `items` stably by `less` unless it is in order already
// (as the writer writes it).
template <class T, class Less>
void sort_run(std::vector<T>& items, std::size_t begin, std::size_t end, Less less) {
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = items.begin() + static_cast<std::ptrdiff_t>(end);
  if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

bool ends_less(const EdgeLineView& a, const EdgeLineView& b) {
  if (const int c = a.from.compare(b.from); c != 0) return c < 0;
  return a.to < b.to;
}

// The canonical order (graph_edge_cmp) as far as a line's view tells it:
// everything but the location and the role.
int view_order(const EdgeLineView& a, const EdgeLineView& b) {
  if (const int c = a.from.compare(b.from); c != 0) return c;
  if (const int c = a.to.compare(b.to); c != 0) return c;
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.layer != b.layer) return a.layer < b.layer ? -1 : 1;
  if (a.derivation != b.derivation) return a.derivation < b.derivation ? -1 : 1;
  if (a.source_kind != b.source_kind) return a.source_kind < b.source_kind ? -1 : 1;
  if (const int c = a.source_id.compare(b.source_id); c != 0) return c;
  return a.source_path.compare(b.source_path);
}

}  // namespace

const GraphEdge& LoadedGraph::decode(const Edge& edge, std::deque<GraphEdge>& into) {
  if (edge.record == nullptr) {
    // The line passed verification, read by one of these two readers.
    GraphEdge& out = into.emplace_back();
    if (!parse_canonical_edge_line_into(edge.view.line, out)) {
      out = GraphEdge{};
      if (auto read = read_graph_edge(edge.view.line)) out = std::move(read).value();
    }
    edge.record = &out;
  }
  return *edge.record;
}

const GraphEdge& LoadedGraph::edge(std::size_t p) const { return decode(edges_[p], decoded_edges_); }

const GraphNode& LoadedGraph::node(std::size_t i) const {
  const Node& node = nodes_[i];
  if (node.record == nullptr) {
    GraphNode& out = decoded_nodes_.emplace_back();
    if (!parse_canonical_node_line_into(node.view.line, out)) {
      out = GraphNode{};
      if (auto read = read_graph_node(node.view.line)) out = std::move(read).value();
    }
    node.record = &out;
  }
  return *node.record;
}

LoadedGraph LoadedGraph::of_lines(ShardRecords&& records) {
  LoadedGraph g;

  // Nodes: each shard's lines in id order (as written; sorted when not),
  // the shards merged; of equal ids the last in shard and line order stays.
  std::vector<Node> all_nodes;
  std::vector<std::size_t> node_bounds{0};
  for (NodeShardLines& shard : records.node_lines) {
    for (const NodeLineView& v : shard.lines) all_nodes.push_back(Node{v});
    std::vector<NodeLineView>().swap(shard.lines);
    node_bounds.push_back(all_nodes.size());
  }
  const auto id_less = [](const Node& a, const Node& b) { return a.view.id < b.view.id; };
  for (std::size_t r = 0; r + 1 < node_bounds.size(); ++r) sort_run(all_nodes, node_bounds[r], node_bounds[r + 1], id_less);
  const std::vector<std::uint32_t> node_order =
      merge_runs(all_nodes.size(), node_bounds,
                 [&](std::uint32_t a, std::uint32_t b) { return all_nodes[a].view.id < all_nodes[b].view.id; });
  g.nodes_.reserve(all_nodes.size());
  for (std::uint32_t i : node_order) {
    if (!g.nodes_.empty() && g.nodes_.back().view.id == all_nodes[i].view.id)
      g.nodes_.back() = all_nodes[i];
    else
      g.nodes_.push_back(all_nodes[i]);
  }
  std::vector<Node>().swap(all_nodes);
  g.node_shards_ = std::move(records.node_lines);

  // Relations: kept as lines, or as records where the pass could not keep
  // them so (one or the other for the whole store).
  std::vector<Edge> all_edges;
  std::vector<std::size_t> edge_bounds{0};
  for (EdgeShardLines& shard : records.edge_lines) {
    for (const EdgeLineView& v : shard.lines) all_edges.push_back(Edge{v});
    std::vector<EdgeLineView>().swap(shard.lines);
    edge_bounds.push_back(all_edges.size());
  }
  for (std::vector<GraphEdge>& shard : records.edges) {
    for (const GraphEdge& e : shard) all_edges.push_back(Edge{view_of(e), &e});
    edge_bounds.push_back(all_edges.size());
  }
  g.edge_shards_ = std::move(records.edge_lines);
  g.edge_records_ = std::move(records.edges);

  // Shards run in (from, to) order as written; they are merged on it, and
  // each group sharing both ends is put into the full canonical order, the
  // view deciding where it can and the decoded records where it cannot
  // (the location and the role), equal relations kept once.
  const auto edge_ends_less = [](const Edge& a, const Edge& b) { return ends_less(a.view, b.view); };
  for (std::size_t r = 0; r + 1 < edge_bounds.size(); ++r)
    sort_run(all_edges, edge_bounds[r], edge_bounds[r + 1], edge_ends_less);
  std::vector<std::uint32_t> order = merge_runs(all_edges.size(), edge_bounds, [&](std::uint32_t a, std::uint32_t b) {
    return ends_less(all_edges[a].view, all_edges[b].view);
  });
  const auto full_order = [&](std::uint32_t a, std::uint32_t b) {
    if (const int c = view_order(all_edges[a].view, all_edges[b].view); c != 0) return c;
    const std::strong_ordering c =
        graph_edge_cmp(decode(all_edges[a], g.decoded_edges_), decode(all_edges[b], g.decoded_edges_));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  g.edges_.reserve(all_edges.size());
  for (std::size_t start = 0; start < order.size();) {
    std::size_t end = start + 1;
    while (end < order.size() && all_edges[order[end]].view.from == all_edges[order[start]].view.from &&
           all_edges[order[end]].view.to == all_edges[order[start]].view.to)
      ++end;
    const auto first = order.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = order.begin() + static_cast<std::ptrdiff_t>(end);
    if (end - start > 1)
      std::stable_sort(first, last, [&](std::uint32_t a, std::uint32_t b) { return full_order(a, b) < 0; });
    for (auto it = first; it != last; ++it)
      if (it == first || full_order(*std::prev(it), *it) != 0) g.edges_.push_back(all_edges[*it]);
    start = end;
  }
  return g;
}

RepositoryGraph LoadedGraph::decoded() const {
  RepositoryGraph graph;
  for (std::size_t i = 0; i < nodes_.size(); ++i) graph.nodes.emplace_hint(graph.nodes.end(), node_id(i), node(i));
  graph.edges.reserve(edges_.size());
  for (std::size_t p = 0; p < edges_.size(); ++p) graph.edges.push_back(edge(p));
  return graph;
}

LoadedGraph LoadedGraph::viewing(const RepositoryGraph& graph) {
  LoadedGraph g;
  g.nodes_.reserve(graph.nodes.size());
  for (const auto& [id, node] : graph.nodes) g.nodes_.push_back(Node{view_of(node), &node});
  g.edges_.reserve(graph.edges.size());
  for (const GraphEdge& e : graph.edges) g.edges_.push_back(Edge{view_of(e), &e});
  return g;
}

}  // namespace vantorel::graph::store
