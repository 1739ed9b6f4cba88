#include "graph/store/loaded_graph.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/parallel.hpp"

namespace vantorel::graph::store {

namespace {

// Merges the runs of `order` ([bounds[r], bounds[r + 1]), each in order
// already) pairwise and stably: of equal items the one of an earlier run
// comes first.
template <class Less>
void merge_runs(std::vector<std::uint32_t>& order, std::vector<std::size_t> bounds, Less less) {
  std::vector<std::uint32_t> scratch(order.size());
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
}

// The positions 0..n-1 of items whose runs [bounds[r], bounds[r + 1]) are
// each in order by `less`, in the order of one stable merge of the runs
// (of equal items, the one of an earlier run first). The work is cut into
// key ranges merged side by side: a cut is a key, and in every run each item
// equal to it falls on the same side, so equal items share a part. `parts`
// receives where each part starts in the result, and its end.
template <class Less>
std::vector<std::uint32_t> merge_sorted_runs(const std::vector<std::size_t>& bounds, Less less, unsigned workers,
                                             std::vector<std::size_t>& parts) {
  const std::size_t total = bounds.back();
  const std::size_t runs = bounds.size() - 1;
  constexpr std::size_t kMinPerPart = 2048;
  constexpr std::size_t kSamplesPerRun = 64;
  const std::size_t part_count =
      workers <= 1 ? 1 : std::clamp<std::size_t>(total / kMinPerPart, 1, std::size_t{2} * workers);
  std::vector<std::uint32_t> samples;
  for (std::size_t r = 0; r < runs && part_count > 1; ++r) {
    const std::size_t size = bounds[r + 1] - bounds[r];
    for (std::size_t k = 0; k < kSamplesPerRun && size > 0; ++k)
      samples.push_back(static_cast<std::uint32_t>(bounds[r] + k * size / kSamplesPerRun));
  }
  std::sort(samples.begin(), samples.end(), less);
  // cut[p][r]: where part p starts in run r.
  std::vector<std::vector<std::size_t>> cut(part_count + 1, std::vector<std::size_t>(runs));
  for (std::size_t r = 0; r < runs; ++r) {
    cut[0][r] = bounds[r];
    cut[part_count][r] = bounds[r + 1];
  }
  for (std::size_t p = 1; p < part_count; ++p) {
    const std::uint32_t key = samples[p * samples.size() / part_count];
    for (std::size_t r = 0; r < runs; ++r) {
      std::size_t lo = cut[p - 1][r], hi = bounds[r + 1];
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (less(static_cast<std::uint32_t>(mid), key))
          lo = mid + 1;
        else
          hi = mid;
      }
      cut[p][r] = lo;
    }
  }
  parts.assign(part_count + 1, 0);
  for (std::size_t p = 0; p < part_count; ++p) {
    std::size_t size = 0;
    for (std::size_t r = 0; r < runs; ++r) size += cut[p + 1][r] - cut[p][r];
    parts[p + 1] = parts[p] + size;
  }
  std::vector<std::uint32_t> order(total);
  platform::parallel_for(part_count, workers, [&](std::size_t p) {
    std::vector<std::uint32_t> local;
    local.reserve(parts[p + 1] - parts[p]);
    std::vector<std::size_t> local_bounds{0};
    for (std::size_t r = 0; r < runs; ++r) {
      for (std::size_t i = cut[p][r]; i < cut[p + 1][r]; ++i) local.push_back(static_cast<std::uint32_t>(i));
      local_bounds.push_back(local.size());
    }
    merge_runs(local, std::move(local_bounds), less);
    std::copy(local.begin(), local.end(), order.begin() + static_cast<std::ptrdiff_t>(parts[p]));
  });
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

bool ends_less(const EdgeLineEnds& a, const EdgeLineEnds& b) {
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

namespace {

// The record of a line that passed verification, read by one of the two
// readers that accept it.
const GraphEdge& decode_into(std::string_view line, std::deque<GraphEdge>& into) {
  GraphEdge& out = into.emplace_back();
  read_stored_edge_line(line, out);
  return out;
}

}  // namespace

const GraphEdge& LoadedGraph::edge(std::size_t p) const {
  if (const GraphEdge* record = edge_records_at_.at(p)) return *record;
  const GraphEdge& out = decode_into(edges_[p]->line, decoded_edges_);
  edge_records_at_.set(p, &out);
  return out;
}

const GraphNode& LoadedGraph::node(std::size_t i) const {
  if (const GraphNode* record = node_records_.at(i)) return *record;
  GraphNode& out = decoded_nodes_.emplace_back();
  read_stored_node_line(nodes_[i]->line, out);
  node_records_.set(i, &out);
  return out;
}

namespace {

NodeTextsView texts_of(const GraphNode& n) {
  NodeTextsView v{n.id, n.label, n.layer, std::nullopt, std::nullopt};
  if (n.source) v.source_path = n.source->path;
  if (n.node_role) v.role = n.node_role->as_str();
  return v;
}

}  // namespace

std::optional<NodeTextsView> LoadedGraph::node_texts_without_decoding(std::size_t i) const {
  if (const GraphNode* record = node_records_.at(i)) return texts_of(*record);
  return view_canonical_node_texts(nodes_[i]->line);
}

NodeTextsView LoadedGraph::node_texts(std::size_t i) const {
  if (auto view = node_texts_without_decoding(i)) return *view;
  return texts_of(node(i));
}

LoadedGraph LoadedGraph::of_lines(ShardRecords&& records) {
  LoadedGraph g;
  g.node_shards_ = std::move(records.node_lines);
  g.edge_shards_ = std::move(records.edge_ends);
  g.edge_records_ = std::move(records.edges);

  // Nodes: each shard's lines in id order (as written; sorted when not),
  // the shards merged; of equal ids the last in shard and line order stays.
  std::size_t node_total = 0;
  for (const NodeShardLines& shard : g.node_shards_) node_total += shard.lines.size();
  std::vector<const NodeLineView*> all_nodes;
  all_nodes.reserve(node_total);
  std::vector<std::size_t> node_bounds{0};
  for (const NodeShardLines& shard : g.node_shards_) {
    for (const NodeLineView& v : shard.lines) all_nodes.push_back(&v);
    node_bounds.push_back(all_nodes.size());
  }
  const unsigned workers = records.workers;
  g.workers_ = std::max(1u, workers);
  const auto id_less = [](const NodeLineView* a, const NodeLineView* b) { return a->id < b->id; };
  std::vector<std::size_t> parts;
  platform::parallel_for(node_bounds.size() - 1, workers,
                         [&](std::size_t r) { sort_run(all_nodes, node_bounds[r], node_bounds[r + 1], id_less); });
  const std::vector<std::uint32_t> node_order = merge_sorted_runs(
      node_bounds, [&](std::uint32_t a, std::uint32_t b) { return all_nodes[a]->id < all_nodes[b]->id; },
      workers, parts);
  g.nodes_.reserve(all_nodes.size());
  for (std::uint32_t i : node_order) {
    if (!g.nodes_.empty() && g.nodes_.back()->id == all_nodes[i]->id)
      g.nodes_.back() = all_nodes[i];
    else
      g.nodes_.push_back(all_nodes[i]);
  }

  // Relations: kept as lines, or as records where the pass could not keep
  // them so (one or the other for the whole store).
  std::size_t edge_total = 0;
  for (const EdgeShardEnds& shard : g.edge_shards_) edge_total += shard.lines.size();
  std::size_t whole_records = 0;
  for (const std::vector<GraphEdge>& shard : g.edge_records_) whole_records += shard.size();
  edge_total += whole_records;
  // Views only for the records given whole (reserved so that none moves).
  g.edge_ends_.reserve(whole_records);
  // Each relation's ends and, for a record given whole or decoded to order
  // its group, the record.
  struct Edge {
    const EdgeLineEnds* ends;
    const GraphEdge* record = nullptr;
  };
  std::vector<Edge> all;
  all.reserve(edge_total);
  std::vector<std::size_t> edge_bounds{0};
  for (const EdgeShardEnds& shard : g.edge_shards_) {
    for (const EdgeLineEnds& v : shard.lines) all.push_back(Edge{&v});
    edge_bounds.push_back(all.size());
  }
  for (const std::vector<GraphEdge>& shard : g.edge_records_) {
    for (const GraphEdge& e : shard) all.push_back(Edge{&g.edge_ends_.emplace_back(ends_of(view_of(e))), &e});
    edge_bounds.push_back(all.size());
  }

  // Shards run in (from, to) order as written; they are merged on it, and
  // each group sharing both ends is put into the full canonical order, the
  // view deciding where it can and the decoded records where it cannot
  // (the location and the role), equal relations kept once.
  const auto edge_less = [](const Edge& a, const Edge& b) { return ends_less(*a.ends, *b.ends); };
  platform::parallel_for(edge_bounds.size() - 1, workers,
                         [&](std::size_t r) { sort_run(all, edge_bounds[r], edge_bounds[r + 1], edge_less); });
  std::vector<std::uint32_t> order = merge_sorted_runs(
      edge_bounds, [&](std::uint32_t a, std::uint32_t b) { return ends_less(*all[a].ends, *all[b].ends); }, workers,
      parts);
  // Each part orders its groups and keeps each relation once, at the start
  // of its place in `order`, decoding into storage of its own.
  const std::size_t part_count = parts.size() - 1;
  g.decoded_in_load_.resize(part_count);
  std::vector<std::size_t> kept(part_count, 0);
  platform::parallel_for(part_count, workers, [&](std::size_t p) {
    std::deque<GraphEdge>& decoded = g.decoded_in_load_[p];
    // The ends keep no more of a line: the rest of its view is taken again,
    // once per member of a group (a line with escapes has none; its record
    // decides).
    struct Member {
      std::uint32_t index;
      std::optional<EdgeLineView> view;
    };
    const auto full_order = [&](const Member& a, const Member& b) {
      if (a.view && b.view)
        if (const int c = view_order(*a.view, *b.view); c != 0) return c;
      const auto record = [&](std::uint32_t i) -> const GraphEdge& {
        if (all[i].record == nullptr) all[i].record = &decode_into(all[i].ends->line, decoded);
        return *all[i].record;
      };
      const std::strong_ordering c = graph_edge_cmp(record(a.index), record(b.index));
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    std::vector<Member> group;
    std::size_t write = parts[p];
    for (std::size_t start = parts[p]; start < parts[p + 1];) {
      const EdgeLineEnds& head = *all[order[start]].ends;
      std::size_t end = start + 1;
      while (end < parts[p + 1] && all[order[end]].ends->from == head.from && all[order[end]].ends->to == head.to)
        ++end;
      if (end - start == 1) {
        order[write++] = order[start];
        start = end;
        continue;
      }
      group.clear();
      for (std::size_t i = start; i < end; ++i) {
        const Edge& edge = all[order[i]];
        group.push_back(Member{order[i], edge.record != nullptr ? std::optional(view_of(*edge.record))
                                                                : view_canonical_edge_line(edge.ends->line)});
      }
      std::stable_sort(group.begin(), group.end(),
                       [&](const Member& a, const Member& b) { return full_order(a, b) < 0; });
      for (std::size_t k = 0; k < group.size(); ++k)
        if (k == 0 || full_order(group[k - 1], group[k]) != 0) order[write++] = group[k].index;
      start = end;
    }
    kept[p] = write - parts[p];
  });
  g.edges_.reserve(all.size());
  std::vector<const GraphEdge*> whole;
  if (whole_records > 0) whole.reserve(all.size());
  for (std::size_t p = 0; p < part_count; ++p) {
    for (std::size_t i = parts[p]; i < parts[p] + kept[p]; ++i) {
      const Edge& edge = all[order[i]];
      if (whole_records > 0)
        whole.push_back(edge.record);
      else if (edge.record != nullptr)
        g.edge_records_at_.set(g.edges_.size(), edge.record);
      g.edges_.push_back(edge.ends);
    }
  }
  if (whole_records > 0) g.edge_records_at_.give_all(std::move(whole));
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
  g.node_views_.reserve(graph.nodes.size());
  g.nodes_.reserve(graph.nodes.size());
  std::vector<const GraphNode*> nodes;
  nodes.reserve(graph.nodes.size());
  for (const auto& [id, node] : graph.nodes) {
    g.nodes_.push_back(&g.node_views_.emplace_back(view_of(node)));
    nodes.push_back(&node);
  }
  g.node_records_.give_all(std::move(nodes));
  g.edge_ends_.reserve(graph.edges.size());
  g.edges_.reserve(graph.edges.size());
  std::vector<const GraphEdge*> edges;
  edges.reserve(graph.edges.size());
  for (const GraphEdge& e : graph.edges) {
    g.edges_.push_back(&g.edge_ends_.emplace_back(ends_of(view_of(e))));
    edges.push_back(&e);
  }
  g.edge_records_at_.give_all(std::move(edges));
  return g;
}

}  // namespace vantorel::graph::store
