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

// Sorts one run stably by `less` unless it is in order already (as the
// writer writes it); runs of a few are sorted in place.
template <class It, class Less>
void sort_run(It first, It last, Less less) {
  if (last - first <= 16) {
    for (It i = first + (first != last ? 1 : 0); i < last; ++i)
      for (It j = i; j > first && less(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
    return;
  }
  if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

// The canonical order (graph_edge_cmp) of two relations sharing both ends,
// as far as a line's view tells it: everything but the location and the
// role.
int view_order(const EdgeLineView& a, const EdgeLineView& b) {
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

NodeTextsView LoadedGraph::node_texts(std::size_t i, GraphNode& scratch) const {
  if (const GraphNode* record = node_records_.at(i)) return texts_of(*record);
  if (auto view = view_canonical_node_texts(nodes_[i]->line)) return *view;
  scratch = GraphNode{};
  read_stored_node_line(nodes_[i]->line, scratch);
  return texts_of(scratch);
}

namespace {

constexpr std::uint32_t kNone = EdgeLineEnds::kNoNumber;

// The ends of each relation numbered as the positions of their nodes (kNone
// for an id no node has), by looking their texts up: for relations that
// verification did not number.
void number_ends_by_text(const std::vector<const NodeLineView*>& nodes, std::span<EdgeLineEnds* const> edges) {
  std::unordered_map<std::string_view, std::uint32_t> position;
  position.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) position.emplace(nodes[i]->id, static_cast<std::uint32_t>(i));
  const auto find = [&](std::string_view id) {
    const auto it = position.find(id);
    return it == position.end() ? kNone : it->second;
  };
  for (EdgeLineEnds* ends : edges) {
    ends->from_number = find(ends->from);
    ends->to_number = find(ends->to);
  }
}

// Cuts [0, size) into about `wanted` parts that split no run of equal
// keys; the bounds, first 0 and last the size.
template <class Key>
std::vector<std::size_t> cut_between_runs(std::size_t size, std::size_t wanted, Key key) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t p = 1; p < wanted; ++p) {
    std::size_t cut = std::max(bounds.back(), p * size / wanted);
    while (cut > bounds.back() && cut < size && key(cut) == key(cut - 1)) ++cut;
    if (cut > bounds.back() && cut < size) bounds.push_back(cut);
  }
  bounds.push_back(size);
  return bounds;
}

}  // namespace

void LoadedGraph::number_ids(std::span<EdgeLineEnds* const> edges, unsigned workers) {
  // Ends no node has, once each and in byte order.
  std::vector<std::string_view> extra;
  for (const EdgeLineEnds* ends : edges) {
    if (ends->from_number == kNone) extra.push_back(ends->from);
    if (ends->to_number == kNone) extra.push_back(ends->to);
  }
  if (extra.empty()) return;  // every id a node's: positions are numbers
  std::sort(extra.begin(), extra.end());
  extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
  // The node ids and the others merged; where each node and each other
  // id lands.
  id_texts_.reserve(nodes_.size() + extra.size());
  node_of_id_.reserve(nodes_.size() + extra.size());
  std::vector<std::uint32_t> id_of_node(nodes_.size());
  std::vector<std::uint32_t> id_of_extra(extra.size());
  std::size_t n = 0, x = 0;
  while (n < nodes_.size() || x < extra.size()) {
    const auto id = static_cast<std::uint32_t>(id_texts_.size());
    if (x == extra.size() || (n < nodes_.size() && nodes_[n]->id < extra[x])) {
      id_texts_.push_back(nodes_[n]->id);
      id_hashes_.push_back(nodes_[n]->id_hash);
      node_of_id_.push_back(static_cast<std::uint32_t>(n));
      id_of_node[n++] = id;
    } else {
      id_texts_.push_back(extra[x]);
      id_hashes_.push_back(static_cast<std::uint32_t>(std::hash<std::string_view>{}(extra[x])));
      node_of_id_.push_back(kNoNode);
      id_of_extra[x++] = id;
    }
  }
  const auto renumber = [&](std::uint32_t number, std::string_view text) {
    if (number != kNone) return id_of_node[number];
    return id_of_extra[static_cast<std::size_t>(std::lower_bound(extra.begin(), extra.end(), text) - extra.begin())];
  };
  platform::parallel_for(edges.size(), workers, [&](std::size_t p) {
    EdgeLineEnds& ends = *edges[p];
    ends.from_number = renumber(ends.from_number, ends.from);
    ends.to_number = renumber(ends.to_number, ends.to);
  });
}

LoadedGraph LoadedGraph::of_lines(ShardRecords&& records) {
  LoadedGraph g;
  g.node_shards_ = std::move(records.node_lines);
  g.edge_shards_ = std::move(records.edge_ends);
  g.edge_records_ = std::move(records.edges);
  const unsigned workers = records.workers;
  g.workers_ = std::max(1u, workers);

  // Nodes: each shard's lines in id order (as written; sorted when not),
  // the shards merged; of equal ids the last in shard and line order stays.
  // A node's number is its place in shard then line order, as verification
  // numbered it; each number is mapped to the position of its id.
  std::size_t node_total = 0;
  for (const NodeShardLines& shard : g.node_shards_) node_total += shard.lines.size();
  std::vector<const NodeLineView*> all_nodes;
  all_nodes.reserve(node_total);
  std::vector<std::size_t> node_bounds{0};
  for (const NodeShardLines& shard : g.node_shards_) {
    for (const NodeLineView& v : shard.lines) all_nodes.push_back(&v);
    node_bounds.push_back(all_nodes.size());
  }
  std::vector<std::uint32_t> numbers(all_nodes.size());
  std::iota(numbers.begin(), numbers.end(), 0u);
  const auto id_less = [&](std::uint32_t a, std::uint32_t b) { return all_nodes[a]->id < all_nodes[b]->id; };
  std::vector<std::size_t> parts;
  platform::parallel_for(node_bounds.size() - 1, workers,
                         [&](std::size_t r) {
                           const auto first = numbers.begin();
                           sort_run(first + static_cast<std::ptrdiff_t>(node_bounds[r]),
                                    first + static_cast<std::ptrdiff_t>(node_bounds[r + 1]), id_less);
                         });
  const std::vector<std::uint32_t> node_order = merge_sorted_runs(
      node_bounds, [&](std::uint32_t a, std::uint32_t b) { return id_less(numbers[a], numbers[b]); }, workers, parts);
  std::vector<std::uint32_t> position_of(all_nodes.size());
  g.nodes_.reserve(all_nodes.size());
  for (std::uint32_t i : node_order) {
    const NodeLineView* node = all_nodes[numbers[i]];
    if (!g.nodes_.empty() && g.nodes_.back()->id == node->id)
      g.nodes_.back() = node;
    else
      g.nodes_.push_back(node);
    position_of[numbers[i]] = static_cast<std::uint32_t>(g.nodes_.size() - 1);
  }
  numbers = {};

  // Relations: kept as lines, or as records where the pass could not keep
  // them so (one or the other for the whole store).
  std::size_t edge_total = 0;
  for (const EdgeShardEnds& shard : g.edge_shards_) edge_total += shard.lines.size();
  std::size_t whole_records = 0;
  for (const std::vector<GraphEdge>& shard : g.edge_records_) whole_records += shard.size();
  edge_total += whole_records;
  // Views only for the records given whole (reserved so that none moves).
  g.edge_ends_.reserve(whole_records);
  std::vector<EdgeLineEnds*> all;
  std::vector<const GraphEdge*> given;  // for each relation, its record where given whole
  all.reserve(edge_total);
  for (EdgeShardEnds& shard : g.edge_shards_)
    for (EdgeLineEnds& ends : shard.lines) all.push_back(&ends);
  if (whole_records > 0) {
    given.assign(all.size(), nullptr);
    for (const std::vector<GraphEdge>& shard : g.edge_records_) {
      for (const GraphEdge& e : shard) {
        all.push_back(&g.edge_ends_.emplace_back(ends_of(view_of(e))));
        given.push_back(&e);
      }
    }
    number_ends_by_text(g.nodes_, std::span(all).subspan(all.size() - whole_records));
  }
  // Verification numbered the ends of lines by node; those numbers become
  // positions, then ids.
  const std::size_t numbered = all.size() - whole_records;
  platform::parallel_for((numbered + 4095) / 4096, workers, [&](std::size_t slice) {
    for (std::size_t p = slice * 4096; p < std::min(numbered, (slice + 1) * 4096); ++p) {
      EdgeLineEnds& ends = *all[p];
      if (ends.from_number != kNone) ends.from_number = position_of[ends.from_number];
      if (ends.to_number != kNone) ends.to_number = position_of[ends.to_number];
    }
  });
  position_of = {};
  g.number_ids(all, workers);
  g.order_edges(all, given, workers);
  return g;
}

void LoadedGraph::order_edges(std::span<EdgeLineEnds* const> all, std::span<const GraphEdge* const> given,
                              unsigned workers) {
  // By `from` with one counting sort, which keeps shard and line order
  // among equals: what one stable merge of the shards would give.
  const std::size_t total = all.size();
  std::vector<std::uint32_t> start(id_count() + 1, 0);
  for (const EdgeLineEnds* ends : all) ++start[ends->from_number + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<std::uint32_t> order(total);
  for (std::size_t p = 0; p < total; ++p) order[start[all[p]->from_number]++] = static_cast<std::uint32_t>(p);
  start = {};

  // Then, part by part (no run of one `from` split), each run by `to`, and
  // each group sharing both ends into the full canonical order, the view
  // deciding where it can and the decoded records where it cannot (the
  // location and the role), equal relations kept once, at the start of
  // their part's place in `order`.
  const std::size_t wanted = workers <= 1 ? 1 : std::clamp<std::size_t>(total / 2048, 1, std::size_t{2} * workers);
  const std::vector<std::size_t> parts =
      cut_between_runs(total, wanted, [&](std::size_t i) { return all[order[i]]->from_number; });
  const std::size_t part_count = parts.size() - 1;
  decoded_in_load_.resize(part_count);
  std::vector<std::size_t> kept(part_count, 0);
  // The records decoded to order a group, by their place in the result.
  std::vector<std::vector<std::pair<std::size_t, const GraphEdge*>>> decoded_at(part_count);
  const auto to_less = [&](std::uint32_t a, std::uint32_t b) { return all[a]->to_number < all[b]->to_number; };
  platform::parallel_for(part_count, workers, [&](std::size_t part) {
    std::deque<GraphEdge>& decoded = decoded_in_load_[part];
    // The ends keep no more of a line: the rest of its view is taken again,
    // past the ends, once per member of a group (a line with escapes has
    // none; its record decides).
    struct Member {
      std::uint32_t index;
      std::optional<EdgeLineView> view;
      mutable const GraphEdge* record;  // decoded when first needed
    };
    const auto record = [&](const Member& m) -> const GraphEdge& {
      if (m.record == nullptr) m.record = &decode_into(all[m.index]->line, decoded);
      return *m.record;
    };
    const auto full_order = [&](const Member& a, const Member& b) {
      if (a.view && b.view)
        if (const int c = view_order(*a.view, *b.view); c != 0) return c;
      const std::strong_ordering c = graph_edge_cmp(record(a), record(b));
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    std::vector<Member> group;
    std::size_t write = parts[part];
    const auto same_ends = [&](std::size_t i, std::size_t j) {
      return all[order[i]]->from_number == all[order[j]]->from_number &&
             all[order[i]]->to_number == all[order[j]]->to_number;
    };
    for (std::size_t run = parts[part]; run < parts[part + 1];) {
      std::size_t run_end = run + 1;
      while (run_end < parts[part + 1] && all[order[run_end]]->from_number == all[order[run]]->from_number) ++run_end;
      sort_run(order.begin() + static_cast<std::ptrdiff_t>(run), order.begin() + static_cast<std::ptrdiff_t>(run_end),
               to_less);
      for (std::size_t begin = run; begin < run_end;) {
        std::size_t end = begin + 1;
        while (end < run_end && same_ends(begin, end)) ++end;
        if (end - begin == 1) {
          order[write++] = order[begin];
          begin = end;
          continue;
        }
        group.clear();
        for (std::size_t i = begin; i < end; ++i) {
          const GraphEdge* whole = given.empty() ? nullptr : given[order[i]];
          group.push_back(Member{order[i],
                                 whole != nullptr ? std::optional(view_of(*whole))
                                                  : view_canonical_edge_line_past_ends(*all[order[i]]),
                                 whole});
        }
        std::stable_sort(group.begin(), group.end(), [&](const Member& a, const Member& b) { return full_order(a, b) < 0; });
        for (std::size_t k = 0; k < group.size(); ++k) {
          if (k > 0 && full_order(group[k - 1], group[k]) == 0) continue;
          if (given.empty() && group[k].record != nullptr) decoded_at[part].emplace_back(write, group[k].record);
          order[write++] = group[k].index;
        }
        begin = end;
      }
      run = run_end;
    }
    kept[part] = write - parts[part];
  });

  edges_.reserve(total);
  std::vector<const GraphEdge*> whole;
  if (!given.empty()) whole.reserve(total);
  for (std::size_t part = 0; part < part_count; ++part) {
    auto decoded = decoded_at[part].begin();
    for (std::size_t i = parts[part]; i < parts[part] + kept[part]; ++i) {
      if (!given.empty())
        whole.push_back(given[order[i]]);
      else if (decoded != decoded_at[part].end() && decoded->first == i)
        edge_records_at_.set(edges_.size(), (decoded++)->second);
      edges_.push_back(all[order[i]]);
    }
  }
  if (!given.empty()) edge_records_at_.give_all(std::move(whole));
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
    NodeLineView& view = g.node_views_.emplace_back(view_of(node));
    view.id_hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(view.id));
    g.nodes_.push_back(&view);
    nodes.push_back(&node);
  }
  g.node_records_.give_all(std::move(nodes));
  g.edge_ends_.reserve(graph.edges.size());
  g.edges_.reserve(graph.edges.size());
  std::vector<EdgeLineEnds*> ends;
  ends.reserve(graph.edges.size());
  std::vector<const GraphEdge*> edges;
  edges.reserve(graph.edges.size());
  for (const GraphEdge& e : graph.edges) {
    ends.push_back(&g.edge_ends_.emplace_back(ends_of(view_of(e))));
    g.edges_.push_back(ends.back());
    edges.push_back(&e);
  }
  g.edge_records_at_.give_all(std::move(edges));
  number_ends_by_text(g.nodes_, ends);
  g.number_ids(ends, 1);
  return g;
}

}  // namespace vantorel::graph::store
