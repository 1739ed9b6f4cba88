#include "graph/store/reader.hpp"

#include <cerrno>

#include "graph/store/store_fs.hpp"
#include "json/text.hpp"

namespace vantorel::graph::store {

namespace {

template <class Record, class Parse>
Result<std::vector<Record>, std::string> parse_lines(std::string_view text, Parse parse) {
  std::vector<Record> records;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(pos, end - pos);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      auto record = parse(line);
      if (!record) return fail(std::move(record).error());
      records.push_back(std::move(record).value());
    }
    if (newline == std::string_view::npos) break;
    pos = newline + 1;
  }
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

Result<std::vector<GraphNode>, std::string> parse_node_shard_text(std::string_view text) {
  return parse_lines<GraphNode>(text, [](std::string_view line) { return read_graph_node(line); });
}

Result<std::vector<GraphEdge>, std::string> parse_edge_shard_text(std::string_view text) {
  return parse_lines<GraphEdge>(text, [](std::string_view line) { return read_graph_edge(line); });
}

Result<std::vector<GraphNode>, GraphDiagnostic> read_node_shard(const fs::path& root, std::string_view name) {
  return read_shard<GraphNode>(root, kNodesDirName, name, [](std::string_view line) { return read_graph_node(line); });
}

Result<std::vector<GraphEdge>, GraphDiagnostic> read_edge_shard(const fs::path& root, std::string_view name) {
  return read_shard<GraphEdge>(root, kEdgesDirName, name, [](std::string_view line) { return read_graph_edge(line); });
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
  for (const ShardEntry& entry : manifest.edge_shards) {
    auto edges = read_edge_shard(root, entry.shard);
    if (!edges) return fail(std::move(edges).error());
    for (GraphEdge& edge : *edges) graph.edges.push_back(std::move(edge));
  }
  canonicalize_edges(graph);
  return graph;
}

}  // namespace vantorel::graph::store
