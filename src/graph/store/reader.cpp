/*
 * Turns the files of the durable graph into records in memory. Each shard takes one path: its name
 * is checked, its bytes are read below the root, the text is checked as UTF-8, and its lines are
 * parsed into one vector. load_durable_graph walks the lists of a manifest that the caller has
 * already read, puts nodes into the graph by id, and holds the edges shard by shard until one
 * merge orders them. The first failure ends a load and drops what was read so far.
 */
#include "graph/store/reader.hpp"

#include <algorithm>
#include <cerrno>

#include "graph/store/shard_line.hpp"
#include "graph/store/shard_merge.hpp"
#include "graph/store/shard_workers.hpp"
#include "graph/store/store_fs.hpp"
#include "json/text.hpp"

namespace vantorel::graph::store {

namespace {

// Lines in the writer's own form are read straight into their place in the
// vector; any other line goes to the general reader, which also words the
// error.
template <class Record>
Result<std::vector<Record>, std::string> parse_lines(std::string_view text,
                                                      bool (*fast)(std::string_view, Record&),
                                                      Result<Record, std::string> (*general)(std::string_view)) {
  std::vector<Record> records;
  // One record per line at most, and no record line is shorter than a few
  // dozen bytes: sized once for the shards the writer makes. The bound keeps
  // a file of empty or garbage lines from reserving memory it never uses.
  constexpr std::size_t kShortestLine = 48;
  constexpr std::size_t kMostReserved = std::size_t{1} << 18;
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  // The smallest bound wins. A text of 4800 bytes with 30 line feeds reserves 31 records, not 101;
  // a million bare line feeds reserve 20834, not 1000001.
  records.reserve(std::min({lines, text.size() / kShortestLine + 1, kMostReserved}));
  std::string error;
  const bool read_all = for_each_shard_line(text, [&](std::string_view line) {
    // The record is appended before it is parsed so that the fast parser can fill it in place. If
    // that parser refuses the line, whatever it left there is overwritten whole by the general
    // reader's record; if both refuse, the vector is dropped with the error.
    Record& record = records.emplace_back();
    if (fast(line, record)) return true;
    auto read = general(line);
    if (!read) {
      error = std::move(read).error();
      return false;
    }
    record = std::move(read).value();
    return true;
  });
  if (!read_all) return fail(std::move(error));
  return records;
}

fs::path shard_path(const fs::path& root, std::string_view directory, std::string_view name) {
  return zul_dir(root) / std::string(directory) / std::string(name);
}

template <class Record>
Result<std::vector<Record>, GraphDiagnostic> read_shard(const fs::path& root, std::string_view directory,
                                                        std::string_view name,
                                                        bool (*fast)(std::string_view, Record&),
                                                        Result<Record, std::string> (*general)(std::string_view)) {
  // read_shard_bytes refuses such a name too, but with EINVAL, which would be reported below as
  // "graph.shard-missing"; asking first keeps the two cases apart.
  if (!is_shard_file_name(name))
    return fail(durable_error("graph.path-unsafe", unsafe_shard_name_message(directory, name)));
  auto bytes = read_shard_bytes(root, directory, name);
  if (!bytes)
    return fail(durable_error("graph.shard-missing",
                              shard_path(root, directory, name).string() + ": " + bytes.error().text()));
  if (!json::is_valid_utf8(*bytes))
    return fail(durable_error("graph.shard-missing",
                              shard_path(root, directory, name).string() + ": " + std::string(kInvalidUtf8Text)));
  auto records = parse_lines<Record>(*bytes, fast, general);
  if (!records) return fail(durable_error("graph.shard-malformed", std::move(records).error()));
  return std::move(records).value();
}

}  // namespace

// Positions are held in 32 bits, so the list must have fewer than 2^32 edges.
void canonical_edge_sort(std::vector<GraphEdge>& edges) {
  // Sorting positions rather than the records themselves keeps each record
  // in place until the final order is known; each is then moved once.
  std::vector<std::uint32_t> order(edges.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&edges](std::uint32_t a, std::uint32_t b) { return graph_edge_cmp(edges[a], edges[b]) < 0; });
  // Apply the permutation cycle by cycle: position i receives edges[order[i]].
  for (std::size_t start = 0; start < order.size(); ++start) {
    // A position that already holds its own edge is skipped, which also passes over those settled
    // by an earlier cycle. With order {2, 0, 1}, the cycle from 0 holds edge 0, moves edge 2 to
    // place 0 and edge 1 to place 2, then puts the held edge in place 1.
    if (order[start] == start) continue;
    GraphEdge held = std::move(edges[start]);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = order[at];
      // Marks the place as settled; `from` must be read before this overwrites it.
      order[at] = static_cast<std::uint32_t>(at);
      if (from == start) {
        edges[at] = std::move(held);
        break;
      }
      edges[at] = std::move(edges[from]);
      at = from;
    }
  }
  // unique compares neighbours only, so it has to come after the sort.
  edges.erase(std::unique(edges.begin(), edges.end(), graph_edge_eq), edges.end());
}

// Borrows the merge of whole graphs, giving it no nodes and keeping only the edges it produces.
std::vector<GraphEdge> merge_edge_shards(std::vector<std::vector<GraphEdge>>& shards) {
  RepositoryGraph graph;
  std::vector<std::vector<GraphNode>> no_nodes;
  merge_shard_records(no_nodes, shards, graph, store_worker_count(0));
  return std::move(graph.edges);
}

std::string unsafe_shard_name_message(std::string_view directory, std::string_view name) {
  return std::string(directory) + "/" + std::string(name) + ": shard name is not of the form shard-NNNN.jsonl";
}

Result<std::optional<Manifest>, GraphDiagnostic> read_manifest(const fs::path& root) {
  using Read = std::optional<Manifest>;
  // No store unless `zul` is a real directory holding a regular manifest file.
  auto store = entry_type(zul_dir(root));
  // Any failure to tell the type, not just a missing entry, counts as no store here. Once both
  // entries are found, a failed read is an error instead, even if the store was removed in
  // between; store_gone tells that case.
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

bool store_gone(const fs::path& root) {
  for (const fs::path& path : {zul_dir(root), manifest_path(root)}) {
    auto type = entry_type(path);
    // The first path that cannot be looked up decides: ENOENT means gone, while another error,
    // such as a denied permission, does not.
    if (!type) return type.error().code == ENOENT;
  }
  return false;
}

Result<std::string, platform::OsError> read_shard_bytes(const fs::path& root, std::string_view directory,
                                                        std::string_view name) {
  if (!is_shard_file_name(name)) return fail(platform::OsError{EINVAL});
  return read_below_root_no_follow(root, {kStoreDirName, directory, name});
}

// Uses the same pair of parsers as read_node_shard, so text already in memory gives the same
// records as the file would.
Result<std::vector<GraphNode>, std::string> parse_node_shard_text(std::string_view text) {
  return parse_lines<GraphNode>(text, parse_canonical_node_line_into, read_graph_node);
}

Result<std::vector<GraphEdge>, std::string> parse_edge_shard_text(std::string_view text) {
  return parse_lines<GraphEdge>(text, parse_canonical_edge_line_into, read_graph_edge);
}

Result<std::vector<GraphNode>, GraphDiagnostic> read_node_shard(const fs::path& root, std::string_view name) {
  return read_shard<GraphNode>(root, kNodesDirName, name, parse_canonical_node_line_into, read_graph_node);
}

Result<std::vector<GraphEdge>, GraphDiagnostic> read_edge_shard(const fs::path& root, std::string_view name) {
  return read_shard<GraphEdge>(root, kEdgesDirName, name, parse_canonical_edge_line_into, read_graph_edge);
}

Result<RepositoryGraph, GraphDiagnostic> load_durable_graph(const fs::path& root, const Manifest& manifest) {
  RepositoryGraph graph;
  for (const ShardEntry& entry : manifest.node_shards) {
    auto nodes = read_node_shard(root, entry.shard);
    if (!nodes) return fail(std::move(nodes).error());
    for (GraphNode& node : *nodes) {
      // The key needs its own copy of the id, because the node that holds it is moved into the map
      // by the same call.
      std::string id = node.id;
      // Since a later node replaces an earlier one, the order of the manifest's entries decides
      // which shard wins an id.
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
