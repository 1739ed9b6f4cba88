#include "graph/store/shard_merge.hpp"

#include <algorithm>
#include <iterator>

#include "graph/store/shard_workers.hpp"

namespace vantorel::graph::store {

namespace {

using NodeMap = decltype(RepositoryGraph::nodes);
// bounds[part][shard]: where the part starts in the shard; part p holds
// positions [bounds[p][s], bounds[p + 1][s]) of every shard s.
using PartBounds = std::vector<std::vector<std::size_t>>;

bool id_less(const GraphNode& a, const GraphNode& b) { return a.id < b.id; }

bool ends_less(const GraphEdge& a, const GraphEdge& b) {
  if (const int c = a.from.compare(b.from); c != 0) return c < 0;
  return a.to < b.to;
}

// Below this many records a part costs more in bookkeeping than it saves.
constexpr std::size_t kMinRecordsPerPart = 512;
// Keys sampled from each shard to place the part boundaries.
constexpr std::size_t kSamplesPerShard = 64;

std::size_t part_count(std::size_t records, unsigned workers) {
  if (workers <= 1) return 1;
  // Twice as many parts as threads evens out parts of unequal cost.
  return std::clamp<std::size_t>(records / kMinRecordsPerPart, 1, std::size_t{2} * workers);
}

// Cuts sorted shards into `parts` key ranges. A boundary is a key, and every
// record whose key equals it falls on the same side in every shard, so equal
// keys (which the merge orders and folds together) always share a part.
template <class Record, class Less>
PartBounds split_sorted_shards(const std::vector<std::vector<Record>>& shards, std::size_t parts, Less less) {
  PartBounds bounds(parts + 1, std::vector<std::size_t>(shards.size(), 0));
  for (std::size_t s = 0; s < shards.size(); ++s) bounds[parts][s] = shards[s].size();
  if (parts == 1) return bounds;
  std::vector<const Record*> samples;
  for (const auto& shard : shards)
    for (std::size_t k = 0; k < kSamplesPerShard && !shard.empty(); ++k)
      samples.push_back(&shard[k * shard.size() / kSamplesPerShard]);
  std::sort(samples.begin(), samples.end(), [&](const Record* a, const Record* b) { return less(*a, *b); });
  for (std::size_t p = 1; p < parts; ++p) {
    const Record& boundary = *samples[p * samples.size() / parts];
    for (std::size_t s = 0; s < shards.size(); ++s)
      bounds[p][s] = static_cast<std::size_t>(
          std::lower_bound(shards[s].begin(), shards[s].end(), boundary, less) - shards[s].begin());
  }
  return bounds;
}

// Picks the shard whose next record comes first, among shards read from a
// position up to an end each: a tournament over the shards, so that moving
// one shard on costs one comparison per level. On equal records the shard
// listed first wins (a left subtree only holds shards listed before those of
// its right sibling).
template <class Record, class Compare>
class ShardTournament {
 public:
  // `compare(a, b)` is negative, zero or positive as record a comes before,
  // with or after record b.
  ShardTournament(std::vector<std::vector<Record>>& shards, const PartBounds& bounds, std::size_t part,
                  Compare compare)
      : shards_(shards), compare_(compare) {
    leaves_ = 1;
    while (leaves_ < shards.size()) leaves_ *= 2;
    pos_.assign(shards.size(), 0);
    end_.assign(shards.size(), 0);
    tree_.assign(2 * leaves_, kNone);
    for (std::size_t s = 0; s < shards.size(); ++s) {
      pos_[s] = bounds[part][s];
      end_[s] = bounds[part + 1][s];
      if (pos_[s] < end_[s]) tree_[leaves_ + s] = s;
    }
    for (std::size_t node = leaves_ - 1; node >= 1; --node) tree_[node] = better(tree_[2 * node], tree_[2 * node + 1]);
  }

  bool empty() const { return tree_[1] == kNone; }
  std::size_t shard() const { return tree_[1]; }
  Record& top() { return shards_[tree_[1]][pos_[tree_[1]]]; }
  // Moves the winning shard on to its next record.
  void advance() {
    const std::size_t s = tree_[1];
    if (++pos_[s] == end_[s]) tree_[leaves_ + s] = kNone;
    for (std::size_t node = (leaves_ + s) / 2; node >= 1; node /= 2)
      tree_[node] = better(tree_[2 * node], tree_[2 * node + 1]);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t better(std::size_t a, std::size_t b) const {
    if (a == kNone) return b;
    if (b == kNone) return a;
    return compare_(shards_[b][pos_[b]], shards_[a][pos_[a]]) < 0 ? b : a;
  }

  std::vector<std::vector<Record>>& shards_;
  Compare compare_;
  std::size_t leaves_ = 1;
  std::vector<std::size_t> pos_;
  std::vector<std::size_t> end_;
  std::vector<std::size_t> tree_;
};

int id_compare(const GraphNode& a, const GraphNode& b) { return a.id.compare(b.id); }

int ends_compare(const GraphEdge& a, const GraphEdge& b) {
  if (const int c = a.from.compare(b.from); c != 0) return c;
  return a.to.compare(b.to);
}

// The nodes of one part as a map of their own: ascending id; on equal ids
// the earlier shard comes first, so a later one replaces it.
NodeMap merge_node_part(std::vector<std::vector<GraphNode>>& shards, const PartBounds& bounds, std::size_t part) {
  ShardTournament<GraphNode, decltype(&id_compare)> next(shards, bounds, part, &id_compare);
  NodeMap nodes;
  for (; !next.empty(); next.advance()) {
    GraphNode& node = next.top();
    if (!nodes.empty() && std::prev(nodes.end())->first == node.id) {
      std::prev(nodes.end())->second = std::move(node);
    } else {
      std::string id = node.id;
      nodes.emplace_hint(nodes.end(), std::move(id), std::move(node));
    }
  }
  return nodes;
}

std::size_t part_start(const PartBounds& bounds, std::size_t part) {
  std::size_t start = 0;
  for (std::size_t at : bounds[part]) start += at;
  return start;
}

// Moves the relations of one part into their place in `out` (which starts
// at the part's first position), merged on (from, to) with ties in shard
// order; each group sharing both ends is then put into full canonical order
// and its duplicates dropped. Returns how many relations the part keeps, at
// the start of its place.
std::size_t merge_edge_part(std::vector<std::vector<GraphEdge>>& shards, const PartBounds& bounds, std::size_t part,
                            std::vector<GraphEdge>& out) {
  ShardTournament<GraphEdge, decltype(&ends_compare)> next(shards, bounds, part, &ends_compare);
  const auto first = out.begin() + static_cast<std::ptrdiff_t>(part_start(bounds, part));
  auto at = first;
  for (; !next.empty(); next.advance()) *at++ = std::move(next.top());
  for (auto start = first; start != at;) {
    auto end = std::next(start);
    while (end != at && end->from == start->from && end->to == start->to) ++end;
    if (end - start > 1)
      std::stable_sort(start, end, [](const GraphEdge& a, const GraphEdge& b) { return graph_edge_cmp(a, b) < 0; });
    start = end;
  }
  return static_cast<std::size_t>(std::unique(first, at, graph_edge_eq) - first);
}

}  // namespace

void merge_shard_records(std::vector<std::vector<GraphNode>>& node_shards,
                         std::vector<std::vector<GraphEdge>>& edge_shards, RepositoryGraph& graph, unsigned workers) {
  std::size_t node_total = 0;
  for (const auto& shard : node_shards) node_total += shard.size();
  std::size_t edge_total = 0;
  for (const auto& shard : edge_shards) edge_total += shard.size();
  const std::size_t shard_count = node_shards.size() + edge_shards.size();
  // A few records are merged faster than threads start.
  if (node_total + edge_total < 4 * kMinRecordsPerPart) workers = 1;

  // The relation list is built in place. The kernel clears each page of new
  // memory at its first touch, and for a list this size that costs as much
  // as the merge: the pages are touched on every thread first, so that
  // building the list only writes.
  std::vector<GraphEdge> edges;
  edges.reserve(edge_total);
  char* const storage = reinterpret_cast<char*>(edges.data());
  const std::size_t storage_bytes = edge_total * sizeof(GraphEdge);
  constexpr std::size_t kTouchChunk = std::size_t{1} << 22;
  constexpr std::size_t kPage = 4096;
  const std::size_t touch_chunks = (storage_bytes + kTouchChunk - 1) / kTouchChunk;

  // Shards run in key order as written; one that does not is sorted (stably)
  // first.
  platform::parallel_for(shard_count + touch_chunks, workers, [&](std::size_t i) {
    if (i < node_shards.size()) {
      auto& shard = node_shards[i];
      if (!std::is_sorted(shard.begin(), shard.end(), id_less)) std::stable_sort(shard.begin(), shard.end(), id_less);
    } else if (i < shard_count) {
      auto& shard = edge_shards[i - node_shards.size()];
      if (!std::is_sorted(shard.begin(), shard.end(), ends_less))
        std::stable_sort(shard.begin(), shard.end(), ends_less);
    } else {
      const std::size_t chunk = i - shard_count;
      const std::size_t end = std::min(storage_bytes, (chunk + 1) * kTouchChunk);
      for (std::size_t at = chunk * kTouchChunk; at < end; at += kPage) storage[at] = 0;
    }
  });

  const std::size_t node_parts = part_count(node_total, workers);
  const std::size_t edge_parts = part_count(edge_total, workers);
  const PartBounds node_bounds = split_sorted_shards(node_shards, node_parts, id_less);
  const PartBounds edge_bounds = split_sorted_shards(edge_shards, edge_parts, ends_less);

  // The node parts need no relation list: they are built while it is set up.
  std::vector<NodeMap> node_maps(node_parts);
  platform::parallel_for(1 + node_parts, workers, [&](std::size_t i) {
    if (i == 0)
      edges.resize(edge_total);
    else
      node_maps[i - 1] = merge_node_part(node_shards, node_bounds, i - 1);
  });
  // The parts are consecutive key ranges: their nodes are relinked, not
  // copied, each at the end of the map, on one thread while the others merge
  // the relations and free the node shards (only moved-from records are
  // left in them).
  auto splice_nodes = [&] {
    for (NodeMap& part : node_maps) {
      if (graph.nodes.empty()) {
        graph.nodes = std::move(part);
        continue;
      }
      while (!part.empty()) graph.nodes.insert(graph.nodes.end(), part.extract(part.begin()));
    }
  };
  std::vector<std::size_t> kept(edge_parts, 0);
  platform::parallel_for(1 + edge_parts + node_shards.size(), workers, [&](std::size_t i) {
    if (i == 0)
      splice_nodes();
    else if (i <= edge_parts)
      kept[i - 1] = merge_edge_part(edge_shards, edge_bounds, i - 1, edges);
    else
      std::vector<GraphNode>().swap(node_shards[i - 1 - edge_parts]);
  });
  platform::parallel_for(edge_shards.size(), workers, [&](std::size_t i) { std::vector<GraphEdge>().swap(edge_shards[i]); });
  node_shards.clear();
  edge_shards.clear();

  // Close the gaps the dropped duplicates left between parts.
  std::size_t write = 0;
  for (std::size_t p = 0; p < edge_parts; ++p) {
    const std::size_t start = part_start(edge_bounds, p);
    if (start != write)
      std::move(edges.begin() + static_cast<std::ptrdiff_t>(start),
                edges.begin() + static_cast<std::ptrdiff_t>(start + kept[p]),
                edges.begin() + static_cast<std::ptrdiff_t>(write));
    write += kept[p];
  }
  edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(write), edges.end());
  graph.edges = std::move(edges);
}

}  // namespace vantorel::graph::store
