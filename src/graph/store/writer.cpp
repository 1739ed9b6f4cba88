#include "graph/store/writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "graph/store/capability.hpp"
#include "graph/store/store_fs.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"

namespace vantorel::graph::store {

namespace {

using NodeBuckets = std::array<std::vector<const GraphNode*>, kShardCount>;
using EdgeBuckets = std::array<std::vector<const GraphEdge*>, kShardCount>;

GraphDiagnostic io_error(const platform::OsError& e) { return durable_error("graph.io", e.text()); }

std::string sibling_name(std::string_view stem) {
  return std::string(kStoreDirName) + "." + std::string(stem) + "-" + std::to_string(platform::process_id()) + "-" +
         std::to_string(unix_nanos_now());
}

template <class Record>
Result<std::vector<ShardEntry>, GraphDiagnostic> write_bucket_files(
    const fs::path& dir, const std::array<std::vector<const Record*>, kShardCount>& buckets) {
  std::vector<ShardEntry> entries;
  for (std::uint32_t bucket = 0; bucket < kShardCount; ++bucket) {
    const auto& records = buckets[bucket];
    if (records.empty()) continue;
    json::Writer w(json::Style::Compact);
    // A record line is a few hundred bytes: most shards never regrow.
    w.buffer().reserve(records.size() * 256);
    for (const Record* record : records) {
      write(w, *record);
      w.buffer().push_back('\n');
    }
    auto bytes = std::move(w).finish();
    if (!bytes) return fail(durable_error("graph.serialize", std::move(bytes).error()));
    const std::string name = shard_file_name(bucket);
    if (auto written = write_new_file(dir / name, *bytes); !written) return fail(io_error(written.error()));
    entries.push_back(ShardEntry{name, json::sha256_hex(*bytes), records.size()});
  }
  return entries;
}

struct ShardLists {
  std::vector<ShardEntry> nodes;
  std::vector<ShardEntry> edges;
};

Result<ShardLists, GraphDiagnostic> write_shards(const fs::path& dir, const NodeBuckets& nodes,
                                                 const EdgeBuckets& edges) {
  for (const fs::path& made : {dir, dir / std::string(kNodesDirName), dir / std::string(kEdgesDirName)})
    if (auto created = make_directory(made); !created) return fail(io_error(created.error()));
  auto node_entries = write_bucket_files(dir / std::string(kNodesDirName), nodes);
  if (!node_entries) return fail(std::move(node_entries).error());
  auto edge_entries = write_bucket_files(dir / std::string(kEdgesDirName), edges);
  if (!edge_entries) return fail(std::move(edge_entries).error());
  return ShardLists{std::move(node_entries).value(), std::move(edge_entries).value()};
}

// Moves the built store into place. On failure nothing of the build is left
// and the old store is where it was. On success, the error of removing the
// old store (which the caller reports after declaring the capability).
Result<std::optional<GraphDiagnostic>, GraphDiagnostic> swap_into_place(const fs::path& root, const fs::path& built,
                                                                        const fs::path& store,
                                                                        const fs::path& previous) {
  using Cleanup = std::optional<GraphDiagnostic>;
  auto abandon = [&](const platform::OsError& e) -> Result<Cleanup, GraphDiagnostic> {
    (void)remove_tree(built);
    return fail(io_error(e));
  };
  auto settle = [&]() { (void)sync_directory(root); };

  auto existing = entry_type(store);
  if (!existing) {
    if (existing.error().code != ENOENT) return abandon(existing.error());
    if (auto moved = rename_entry(built, store); !moved) return abandon(moved.error());
    settle();
    return Cleanup{};
  }
  // A file or link named `zul` is the user's: never moved, replaced or followed.
  if (*existing != platform::FileType::Directory) return abandon(platform::OsError{ENOTDIR});

  // One atomic step where the file system allows it: the old store ends up
  // at the built directory's name.
  auto exchanged = exchange_entries(built, store);
  if (exchanged) {
    settle();
    if (auto removed = remove_tree(built); !removed) return Cleanup{io_error(removed.error())};
    return Cleanup{};
  }
  if (exchanged.error().code != EINVAL && exchanged.error().code != ENOSYS) return abandon(exchanged.error());

  // Two renames with rollback.
  if (auto moved = rename_entry(store, previous); !moved) return abandon(moved.error());
  if (auto placed = rename_entry(built, store); !placed) {
    // The old store goes back; if it cannot, it stays at the previous-store
    // name rather than being lost.
    (void)rename_entry(previous, store);
    return abandon(placed.error());
  }
  settle();
  if (auto removed = remove_tree(previous); !removed) return Cleanup{io_error(removed.error())};
  return Cleanup{};
}

}  // namespace

std::uint64_t unix_nanos_now() {
  const std::int64_t ns = platform::unix_time_ns();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

Result<Manifest, GraphDiagnostic> write_durable_graph(const fs::path& root, const RepositoryGraph& graph,
                                                      const std::string& source_projection_fingerprint,
                                                      std::optional<SemanticCoverage> semantic_coverage,
                                                      std::optional<SemanticCompatibility> semantic_compatibility) {
  const fs::path store = zul_dir(root);
  if (auto existing = entry_type(store); existing && *existing != platform::FileType::Directory)
    return fail(io_error(platform::OsError{ENOTDIR}));

  NodeBuckets node_buckets;
  for (const auto& [id, node] : graph.nodes) node_buckets[shard_index(node_shard_key(node))].push_back(&node);
  for (auto& bucket : node_buckets)
    std::stable_sort(bucket.begin(), bucket.end(), [](const GraphNode* a, const GraphNode* b) { return a->id < b->id; });

  EdgeBuckets edge_buckets;
  for (const GraphEdge& edge : graph.edges) edge_buckets[shard_index(edge_shard_key(edge))].push_back(&edge);
  for (auto& bucket : edge_buckets) {
    std::stable_sort(bucket.begin(), bucket.end(), [](const GraphEdge* a, const GraphEdge* b) {
      if (int c = a->from.compare(b->from); c != 0) return c < 0;
      if (int c = a->to.compare(b->to); c != 0) return c < 0;
      return edge_kind_name(*a) < edge_kind_name(*b);
    });
  }

  const fs::path built = root / sibling_name("building");
  if (auto stale = entry_type(built); stale) {
    if (auto removed = remove_tree(built); !removed) return fail(io_error(removed.error()));
  }
  auto abandon = [&](GraphDiagnostic d) -> Result<Manifest, GraphDiagnostic> {
    (void)remove_tree(built);
    return fail(std::move(d));
  };

  auto shards = write_shards(built, node_buckets, edge_buckets);
  if (!shards) return abandon(std::move(shards).error());

  Manifest manifest;
  manifest.graph_schema_version = kGraphSchemaVersion;
  manifest.generator_version = std::string(kGeneratorVersion);
  manifest.source_projection_fingerprint = source_projection_fingerprint;
  manifest.node_count = graph.nodes.size();
  manifest.edge_count = graph.edges.size();
  manifest.shard_count = kShardCount;
  manifest.node_shards = std::move(shards->nodes);
  manifest.edge_shards = std::move(shards->edges);
  for (const auto& [id, node] : graph.nodes) ++manifest.coverage.nodes_by_layer[node.layer];
  for (const GraphEdge& edge : graph.edges) ++manifest.coverage.edges_by_layer[edge.layer];
  manifest.excluded_policy_id = std::string(kExcludedPolicyId);
  manifest.semantic_coverage = std::move(semantic_coverage);
  manifest.semantic_compatibility = std::move(semantic_compatibility);

  auto text = manifest_file_text(manifest);
  if (!text) return abandon(durable_error("graph.serialize", std::move(text).error()));
  if (auto written = write_new_file(built / std::string(kManifestFileName), *text); !written)
    return abandon(io_error(written.error()));
  // Everything below the built directory reaches the disk before it can
  // replace the old store.
  for (const fs::path& dir : {built / std::string(kNodesDirName), built / std::string(kEdgesDirName), built})
    if (auto synced = sync_directory(dir); !synced) return abandon(io_error(synced.error()));

  const fs::path previous = root / sibling_name("previous");
  auto swapped = swap_into_place(root, built, store, previous);
  if (!swapped) return fail(std::move(swapped).error());

  if (auto declared = write_capability_enabled(root); !declared)
    return fail(durable_error("graph.capability-io", declared.error().text()));
  if (swapped->has_value()) return fail(std::move(**swapped));
  return manifest;
}

Result<void, GraphDiagnostic> disable_graph_store(const fs::path& root) {
  const fs::path store = zul_dir(root);
  auto existing = entry_type(store);
  if (existing) {
    if (*existing != platform::FileType::Directory) return fail(io_error(platform::OsError{ENOTDIR}));
    if (auto removed = remove_tree(store); !removed) return fail(io_error(removed.error()));
  } else if (existing.error().code != ENOENT) {
    return fail(io_error(existing.error()));
  }
  if (auto declared = write_capability_disabled(root); !declared)
    return fail(durable_error("graph.capability-io", declared.error().text()));
  return {};
}

namespace {

std::string ignored_paths_text(const std::string& stdout_bytes) {
  const std::string decoded = json::utf8_lossy(stdout_bytes);
  const std::string_view trimmed = json::trim_unicode(decoded);
  std::string out;
  for (char c : trimmed) {
    if (c == '\n')
      out += ", ";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

Result<void, GraphDiagnostic> check_not_ignored(const repository::RepositoryHandle& handle) {
  // git's answer for "zul/" misses patterns that only match the files inside
  // (`*.jsonl`, `manifest.json`, `zul/nodes/`), so the store's own files are
  // asked about too once the first query passes.
  const std::vector<std::vector<std::string>> queries = {
      {"check-ignore", "--", "zul/", "governance/zul-capability.json"},
      {"check-ignore", "--", "zul/manifest.json", "zul/nodes/shard-0000.jsonl", "zul/edges/shard-0000.jsonl"},
  };
  for (const auto& args : queries) {
    auto output = handle.git().run(handle.root(), args, "graph.check-ignore");
    if (!output) return {};
    if (output->status.success())
      return fail(durable_error("graph.enablement-ignored",
                                "git would ignore required durable graph artifacts, refusing to report enablement "
                                "success: " +
                                    ignored_paths_text(output->stdout_bytes)));
  }
  return {};
}

Result<bool, GraphDiagnostic> ensure_gitattributes(const fs::path& root) {
  static constexpr std::string_view kRequired[] = {"* -text", "zul/** -text", "governance/zul-capability.json -text"};
  const fs::path path = root / ".gitattributes";
  std::string text;
  auto type = entry_type(path);
  if (type) {
    // Only a regular UTF-8 file is ever rewritten; anything else keeps its
    // content and stops the build.
    auto bytes = read_below_root_no_follow(root, {".gitattributes"});
    if (!bytes) return fail(io_error(bytes.error()));
    if (!json::is_valid_utf8(*bytes)) return fail(durable_error("graph.io", std::string(kInvalidUtf8Text)));
    text = std::move(bytes).value();
  } else if (type.error().code != ENOENT) {
    return fail(io_error(type.error()));
  }

  std::vector<std::string_view> present;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string::npos ? text.size() : newline;
    present.push_back(json::trim_unicode(std::string_view(text).substr(pos, end - pos)));
    if (newline == std::string::npos) break;
    pos = newline + 1;
  }
  std::string missing;
  for (std::string_view line : kRequired) {
    if (std::find(present.begin(), present.end(), line) != present.end()) continue;
    missing += line;
    missing += '\n';
  }
  if (missing.empty()) return false;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += missing;
  if (auto written = replace_file(path, text); !written) return fail(io_error(written.error()));
  return true;
}

}  // namespace vantorel::graph::store
