#include "graph/store/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <queue>

#include "graph/store/shard_line.hpp"
#include "graph/store/store_fs.hpp"
#include "json/text.hpp"

namespace vantorel::graph::store {

namespace {

template <class Record, class Parse>
Result<std::vector<Record>, std::string> parse_lines(std::string_view text, Parse parse) {
  std::vector<Record> records;
  // One record per line at most, and no record line is shorter than a few
  // dozen bytes: sized once for the shards the writer makes. The bound keeps
  // a file of empty or garbage lines from reserving memory it never uses.
  constexpr std::size_t kShortestLine = 48;
  constexpr std::size_t kMostReserved = std::size_t{1} << 18;
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  records.reserve(std::min({lines, text.size() / kShortestLine + 1, kMostReserved}));
  std::string error;
  const bool read_all = for_each_shard_line(text, [&](std::string_view line) {
    auto record = parse(line);
    if (!record) {
      error = std::move(record).error();
      return false;
    }
    records.push_back(std::move(record).value());
    return true;
  });
  if (!read_all) return fail(std::move(error));
  return records;
}

fs::path shard_path(const fs::path& root, std::string_view directory, std::string_view name) {
  return zul_dir(root) / std::string(directory) / std::string(name);
}

template <class Record, class Parse>
Result<std::vector<Record>, GraphDiagnostic> read_shard(const fs::path& root, std::string_view directory,
                                                        std::string_view name, Parse parse) {
  if (!is_shard_file_name(name))
    return fail(durable_error("graph.path-unsafe", unsafe_shard_name_message(directory, name)));
  auto bytes = read_shard_bytes(root, directory, name);
  if (!bytes)
    return fail(durable_error("graph.shard-missing",
                              shard_path(root, directory, name).string() + ": " + bytes.error().text()));
  if (!json::is_valid_utf8(*bytes))
    return fail(durable_error("graph.shard-missing",
                              shard_path(root, directory, name).string() + ": " + std::string(kInvalidUtf8Text)));
  auto records = parse_lines<Record>(*bytes, parse);
  if (!records) return fail(durable_error("graph.shard-malformed", std::move(records).error()));
  return std::move(records).value();
}

}  // namespace

void canonical_edge_sort(std::vector<GraphEdge>& edges) {
  // Sorting positions rather than the records themselves keeps each record
  // in place until the final order is known; each is then moved once.
  std::vector<std::uint32_t> order(edges.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&edges](std::uint32_t a, std::uint32_t b) { return graph_edge_cmp(edges[a], edges[b]) < 0; });
  // Apply the permutation cycle by cycle: position i receives edges[order[i]].
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    GraphEdge held = std::move(edges[start]);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = order[at];
      order[at] = static_cast<std::uint32_t>(at);
      if (from == start) {
        edges[at] = std::move(held);
        break;
      }
      edges[at] = std::move(edges[from]);
      at = from;
    }
  }
  edges.erase(std::unique(edges.begin(), edges.end(), graph_edge_eq), edges.end());
}

std::vector<GraphEdge> merge_edge_shards(std::vector<std::vector<GraphEdge>>& shards) {
  // Each shard runs in (from, to) order as written; a shard that does not is
  // sorted first. The shards are then merged on (from, to), and each group of
  // relations sharing both ends is put into full canonical order.
  auto ends_less = [](const GraphEdge& a, const GraphEdge& b) {
    if (int c = a.from.compare(b.from); c != 0) return c < 0;
    return a.to < b.to;
  };
  std::size_t total = 0;
  for (auto& shard : shards) {
    total += shard.size();
    if (!std::is_sorted(shard.begin(), shard.end(), ends_less)) std::stable_sort(shard.begin(), shard.end(), ends_less);
  }
  struct Head {
    std::size_t shard;
    std::size_t pos;
  };
  auto later = [&](const Head& a, const Head& b) {
    const GraphEdge& x = shards[a.shard][a.pos];
    const GraphEdge& y = shards[b.shard][b.pos];
    if (ends_less(y, x)) return true;
    if (ends_less(x, y)) return false;
    return a.shard > b.shard;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  for (std::size_t i = 0; i < shards.size(); ++i)
    if (!shards[i].empty()) heads.push(Head{i, 0});
  std::vector<GraphEdge> edges;
  edges.reserve(total);
  while (!heads.empty()) {
    Head head = heads.top();
    heads.pop();
    edges.push_back(std::move(shards[head.shard][head.pos]));
    if (++head.pos < shards[head.shard].size()) {
      heads.push(head);
    } else {
      std::vector<GraphEdge>().swap(shards[head.shard]);
    }
  }
  shards.clear();
  for (std::size_t start = 0; start < edges.size();) {
    std::size_t end = start + 1;
    while (end < edges.size() && edges[end].from == edges[start].from && edges[end].to == edges[start].to) ++end;
    if (end - start > 1)
      std::stable_sort(edges.begin() + static_cast<std::ptrdiff_t>(start), edges.begin() + static_cast<std::ptrdiff_t>(end),
                       [](const GraphEdge& a, const GraphEdge& b) { return graph_edge_cmp(a, b) < 0; });
    start = end;
  }
  edges.erase(std::unique(edges.begin(), edges.end(), graph_edge_eq), edges.end());
  return edges;
}

std::string unsafe_shard_name_message(std::string_view directory, std::string_view name) {
  return std::string(directory) + "/" + std::string(name) + ": shard name is not of the form shard-NNNN.jsonl";
}

Result<std::optional<Manifest>, GraphDiagnostic> read_manifest(const fs::path& root) {
  using Read = std::optional<Manifest>;
  // No store unless `zul` is a real directory holding a regular manifest file.
  auto store = entry_type(zul_dir(root));
  if (!store || *store != platform::FileType::Directory) return Read{};
  auto manifest = entry_type(manifest_path(root));
  if (!manifest || *manifest != platform::FileType::File) return Read{};
  auto bytes = read_below_root_no_follow(root, {kStoreDirName, kManifestFileName});
  if (!bytes) return fail(durable_error("graph.io", bytes.error().text()));
  if (!json::is_valid_utf8(*bytes)) return fail(durable_error("graph.io", std::string(kInvalidUtf8Text)));
  auto parsed = parse_manifest(*bytes);
  if (!parsed) return fail(durable_error("graph.manifest-malformed", parsed.error().text()));
  return Read{std::move(parsed).value()};
}

Result<std::string, platform::OsError> read_shard_bytes(const fs::path& root, std::string_view directory,
                                                        std::string_view name) {
  if (!is_shard_file_name(name)) return fail(platform::OsError{EINVAL});
  return read_below_root_no_follow(root, {kStoreDirName, directory, name});
}

namespace {

// Lines as the writer wrote them take the fast road; every other line goes
// to the general reader, which also words the error.
Result<GraphNode, std::string> node_line(std::string_view line) {
  if (auto node = parse_canonical_node_line(line)) return std::move(*node);
  return read_graph_node(line);
}
Result<GraphEdge, std::string> edge_line(std::string_view line) {
  if (auto edge = parse_canonical_edge_line(line)) return std::move(*edge);
  return read_graph_edge(line);
}

}  // namespace

Result<std::vector<GraphNode>, std::string> parse_node_shard_text(std::string_view text) {
  return parse_lines<GraphNode>(text, node_line);
}

Result<std::vector<GraphEdge>, std::string> parse_edge_shard_text(std::string_view text) {
  return parse_lines<GraphEdge>(text, edge_line);
}

Result<std::vector<GraphNode>, GraphDiagnostic> read_node_shard(const fs::path& root, std::string_view name) {
  return read_shard<GraphNode>(root, kNodesDirName, name, node_line);
}

Result<std::vector<GraphEdge>, GraphDiagnostic> read_edge_shard(const fs::path& root, std::string_view name) {
  return read_shard<GraphEdge>(root, kEdgesDirName, name, edge_line);
}

Result<RepositoryGraph, GraphDiagnostic> load_durable_graph(const fs::path& root, const Manifest& manifest) {
  RepositoryGraph graph;
  for (const ShardEntry& entry : manifest.node_shards) {
    auto nodes = read_node_shard(root, entry.shard);
    if (!nodes) return fail(std::move(nodes).error());
    for (GraphNode& node : *nodes) {
      std::string id = node.id;
      graph.nodes.insert_or_assign(std::move(id), std::move(node));
    }
  }
  std::vector<std::vector<GraphEdge>> shards;
  for (const ShardEntry& entry : manifest.edge_shards) {
    auto edges = read_edge_shard(root, entry.shard);
    if (!edges) return fail(std::move(edges).error());
    shards.push_back(std::move(edges).value());
  }
  graph.edges = merge_edge_shards(shards);
  return graph;
}

}  // namespace vantorel::graph::store
