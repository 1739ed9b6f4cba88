#include "graph/store/shard_merge.hpp"

#include <algorithm>
#include <iterator>
#include <queue>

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

struct Head {
  std::size_t shard;
  std::size_t pos;
};

// The nodes of one part as a map of their own: ascending id; on equal ids
// the earlier shard comes first, so a later one replaces it.
NodeMap merge_node_part(std::vector<std::vector<GraphNode>>& shards, const PartBounds& bounds, std::size_t part) {
  auto later = [&shards](const Head& a, const Head& b) {
    const int c = shards[a.shard][a.pos].id.compare(shards[b.shard][b.pos].id);
    if (c != 0) return c > 0;
    return a.shard > b.shard;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  for (std::size_t s = 0; s < shards.size(); ++s)
    if (bounds[part][s] < bounds[part + 1][s]) heads.push(Head{s, bounds[part][s]});
  NodeMap nodes;
  while (!heads.empty()) {
    Head head = heads.top();
    heads.pop();
    GraphNode& node = shards[head.shard][head.pos];
    if (!nodes.empty() && std::prev(nodes.end())->first == node.id) {
      std::prev(nodes.end())->second = std::move(node);
    } else {
      std::string id = node.id;
      nodes.emplace_hint(nodes.end(), std::move(id), std::move(node));
    }
    if (++head.pos < bounds[part + 1][head.shard]) heads.push(head);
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
  auto later = [&shards](const Head& a, const Head& b) {
    const GraphEdge& x = shards[a.shard][a.pos];
    const GraphEdge& y = shards[b.shard][b.pos];
    if (ends_less(y, x)) return true;
    if (ends_less(x, y)) return false;
    return a.shard > b.shard;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  for (std::size_t s = 0; s < shards.size(); ++s)
    if (bounds[part][s] < bounds[part + 1][s]) heads.push(Head{s, bounds[part][s]});
  const auto first = out.begin() + static_cast<std::ptrdiff_t>(part_start(bounds, part));
  auto at = first;
  while (!heads.empty()) {
    Head head = heads.top();
    heads.pop();
    *at++ = std::move(shards[head.shard][head.pos]);
    if (++head.pos < bounds[part + 1][head.shard]) heads.push(head);
  }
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
  // Shards run in key order as written; one that does not is sorted (stably)
  // first.
  run_store_tasks(node_shards.size() + edge_shards.size(), workers, [&](std::size_t i) {
    if (i < node_shards.size()) {
      auto& shard = node_shards[i];
      if (!std::is_sorted(shard.begin(), shard.end(), id_less)) std::stable_sort(shard.begin(), shard.end(), id_less);
    } else {
      auto& shard = edge_shards[i - node_shards.size()];
      if (!std::is_sorted(shard.begin(), shard.end(), ends_less))
        std::stable_sort(shard.begin(), shard.end(), ends_less);
    }
  });

  std::size_t node_total = 0;
  for (const auto& shard : node_shards) node_total += shard.size();
  std::size_t edge_total = 0;
  for (const auto& shard : edge_shards) edge_total += shard.size();
  const std::size_t node_parts = part_count(node_total, workers);
  const std::size_t edge_parts = part_count(edge_total, workers);
  const PartBounds node_bounds = split_sorted_shards(node_shards, node_parts, id_less);
  const PartBounds edge_bounds = split_sorted_shards(edge_shards, edge_parts, ends_less);

  std::vector<NodeMap> node_maps(node_parts);
  std::vector<GraphEdge> edges;
  edges.reserve(edge_total);
  // The kernel clears each page of new memory at its first touch, and for a
  // list this size that costs as much as the merge: the pages are touched on
  // every thread first, so that building the list in place only writes.
  {
    char* const storage = reinterpret_cast<char*>(edges.data());
    const std::size_t bytes = edge_total * sizeof(GraphEdge);
    constexpr std::size_t kTouchChunk = std::size_t{1} << 22;
    constexpr std::size_t kPage = 4096;
    run_store_tasks((bytes + kTouchChunk - 1) / kTouchChunk, workers, [&](std::size_t chunk) {
      const std::size_t end = std::min(bytes, (chunk + 1) * kTouchChunk);
      for (std::size_t at = chunk * kTouchChunk; at < end; at += kPage) storage[at] = 0;
    });
  }
  edges.resize(edge_total);
  std::vector<std::size_t> kept(edge_parts, 0);
  run_store_tasks(edge_parts + node_parts, workers, [&](std::size_t i) {
    if (i < edge_parts)
      kept[i] = merge_edge_part(edge_shards, edge_bounds, i, edges);
    else
      node_maps[i - edge_parts] = merge_node_part(node_shards, node_bounds, i - edge_parts);
  });
  // Only moved-from records are left in the shards.
  std::vector<std::vector<GraphNode>>().swap(node_shards);
  std::vector<std::vector<GraphEdge>>().swap(edge_shards);

  // The parts are consecutive key ranges: their nodes are relinked, not
  // copied, each at the end of the map.
  for (NodeMap& part : node_maps) {
    if (graph.nodes.empty()) {
      graph.nodes = std::move(part);
      continue;
    }
    while (!part.empty()) graph.nodes.insert(graph.nodes.end(), part.extract(part.begin()));
  }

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
