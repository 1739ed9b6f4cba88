// Whatever order the stored relations come in, and whether they come as
// records or as the stored lines kept for the writer, the rebuild gives the
// graph of the plain rebuild that sorts the stored facts into files and adds
// them file by file (rebuild_oracle.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "digest/sha256.hpp"
#include "graph/projection/governance.hpp"
#include "graph/projection/projection.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/store/incremental.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/shard_line.hpp"
#include "graph/store/verified_store.hpp"
#include "json/text.hpp"
#include "rebuild_oracle.hpp"
#include "update_test_support.hpp"

namespace vantorel::graph::store::testing {
namespace {

TEST(IncrementalOrder, ReusedRelationsInAnyStoredOrderGiveTheCanonicalGraph) {
  TempTree tree;
  make_mixed_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  auto manifest = read_manifest(tree.root());
  ASSERT_TRUE(manifest.ok() && manifest->has_value());
  const Manifest& m = **manifest;
  auto stored = load_durable_graph(tree.root(), m);
  ASSERT_TRUE(stored.ok());
  tree.write("crates/core/src/util.rs", "pub fn changed() -> u32 { 7 }\n");

  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  const repository::RepositoryContext context = repository::load_repository(handle);
  const auto projected = project_structure(context);
  const auto& projection = projected.second;
  auto rebuild = [&](BaselineFacts facts) {
    return rebuild_graph_incrementally(context, projection, m.semantic_coverage->per_file, std::move(facts));
  };
  // Without positions (facts read from the shards): everything sorted.
  auto from_shards = load_baseline_file_facts(tree.root(), m);
  ASSERT_TRUE(from_shards.ok());
  const IncrementalRebuild expected = rebuild(std::move(*from_shards));
  EXPECT_EQ(expected.files_modified, 1u);

  // Canonical stored order, reversed order, and a stored duplicate.
  RepositoryGraph reversed = *stored;
  std::reverse(reversed.edges.begin(), reversed.edges.end());
  RepositoryGraph doubled = *stored;
  doubled.edges.insert(doubled.edges.begin() + static_cast<std::ptrdiff_t>(doubled.edges.size() / 2),
                       doubled.edges[doubled.edges.size() / 2]);
  for (const RepositoryGraph* g : {&*stored, &reversed, &doubled}) {
    // Sorted into files with their positions, and straight from the graph.
    const IncrementalRebuild by_file = rebuild(baseline_facts_from_graph(RepositoryGraph(*g), *m.semantic_coverage));
    EXPECT_EQ(by_file.graph, expected.graph);
    EXPECT_EQ(by_file.semantic_coverage, expected.semantic_coverage);
    const IncrementalRebuild direct =
        rebuild_incrementally(context, projection, *m.semantic_coverage, shard_records_of(*g), std::nullopt);
    EXPECT_EQ(direct.graph, expected.graph);
    EXPECT_EQ(direct.semantic_coverage, expected.semantic_coverage);
    EXPECT_EQ(direct.semantic_reused, expected.semantic_reused);
    EXPECT_EQ(direct.files_modified, 1u);
    // With the tree's layers projected beforehand (as while the store is
    // verified): the same graph.
    const IncrementalRebuild ahead = rebuild_incrementally(context, projection, *m.semantic_coverage,
                                                           shard_records_of(*g), project_governance(context, projection));
    EXPECT_EQ(ahead.graph, expected.graph);
    EXPECT_EQ(ahead.semantic_coverage, expected.semantic_coverage);
    EXPECT_EQ(ahead.semantic_reused, expected.semantic_reused);
  }
  // Straight from the verification pass's unmerged shards, with and without
  // the layers projected beforehand, on one thread and on several.
  for (const unsigned workers : {1u, 3u}) {
    for (const bool layers_ahead : {false, true}) {
      VerifiedShards verified = verify_keeping_shards(tree.root(), read_manifest(tree.root()), workers);
      ASSERT_TRUE(verified.findings.empty());
      std::optional<RepositoryGraph> governance;
      if (layers_ahead) governance = project_governance(context, projection);
      IncrementalRebuild shards = rebuild_incrementally(context, projection, *m.semantic_coverage,
                                                        std::move(verified.records), std::move(governance));
      join_kept_lines(shards, workers);
      EXPECT_EQ(shards.graph, expected.graph);
      EXPECT_EQ(shards.semantic_coverage, expected.semantic_coverage);
      EXPECT_EQ(shards.semantic_reused, expected.semantic_reused);
      EXPECT_EQ(shards.files_modified, 1u);

      // The reused relations kept as the stored lines, for the writer to
      // carry over: read back in, they make the same graph.
      VerifiedShards again = verify_keeping_shards(tree.root(), read_manifest(tree.root()), workers);
      EXPECT_FALSE(again.records.edge_lines.empty());
      IncrementalRebuild kept = rebuild_incrementally(context, projection, *m.semantic_coverage,
                                                      std::move(again.records), std::nullopt);
      EXPECT_FALSE(kept.kept_lines.edges.empty());
      EXPECT_FALSE(kept.kept_lines.nodes.empty());
      EXPECT_LT(kept.graph.edges.size(), expected.graph.edges.size());
      join_kept_lines(kept, workers);
      EXPECT_EQ(kept.graph, expected.graph);
    }
  }
}

// The lines of each shard of one kind ("nodes" or "edges"), in manifest
// order, and their rewriting with the digests and counts the manifest records.
std::vector<std::vector<std::string>> shard_lines(const fs::path& root, std::string_view kind) {
  std::vector<std::vector<std::string>> shards;
  const Manifest m = **read_manifest(root);
  for (const ShardEntry& entry : kind == "nodes" ? m.node_shards : m.edge_shards) {
    std::vector<std::string>& lines = shards.emplace_back();
    const std::string text = graph::testing::read_file(zul_dir(root) / std::string(kind) / entry.shard);
    for_each_shard_line(text, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
  }
  return shards;
}

void put_shard_lines(const fs::path& root, std::string_view kind, const std::vector<std::vector<std::string>>& shards) {
  Manifest m = **read_manifest(root);
  std::vector<ShardEntry>& entries = kind == "nodes" ? m.node_shards : m.edge_shards;
  for (std::size_t i = 0; i < shards.size(); ++i) {
    std::string text;
    for (const std::string& line : shards[i]) text += line + "\n";
    std::ofstream(zul_dir(root) / std::string(kind) / entries[i].shard, std::ios::binary | std::ios::trunc) << text;
    entries[i].sha256 = digest::sha256_hex(text);
    entries[i].count = shards[i].size();
  }
  std::ofstream(manifest_path(root), std::ios::binary | std::ios::trunc) << *manifest_file_text(m);
}

// A stored relation an update after editing `changed` reuses, or a stored
// node it reuses and would keep as a line.
bool reused_after_change(std::string_view line, std::string_view changed) {
  if (const std::optional<GraphEdge> edge = parse_canonical_edge_line(line))
    return edge->layer != GraphLayer::Governance && edge->layer != GraphLayer::Physical &&
           edge->source.path != changed && !edge->relation_role;
  const std::optional<GraphNode> node = parse_canonical_node_line(line);
  return node && node->layer != GraphLayer::Governance && node->layer != GraphLayer::Physical && node->source &&
         node->source->path != changed && !read_by_operational_rules(node->id, node->manifest_kind.has_value());
}

// A store whose reused lines the writer would not write where or as they
// stand is still updated into the store a full build writes: its records
// are read as records instead of being carried over as lines.
TEST(IncrementalOrder, StoredLinesTheWriterWouldNotWriteAreReadAsRecords) {
  const std::string changed = "crates/core/src/util.rs";
  using Shards = std::vector<std::vector<std::string>>;
  // (shard, line) of the first reused line at or after `from`.
  auto reused_line = [&](const Shards& shards, std::size_t from_shard) -> std::pair<std::size_t, std::size_t> {
    for (std::size_t s = from_shard; s < shards.size(); ++s)
      for (std::size_t i = 0; i < shards[s].size(); ++i)
        if (reused_after_change(shards[s][i], changed)) return {s, i};
    ADD_FAILURE() << "no reused line";
    return {0, 0};
  };
  struct Case {
    const char* name;
    std::function<void(Shards&)> tamper;
    bool pass_keeps_lines;  // of relations
    bool update_keeps_lines;
    std::string_view kind = "edges";  // the shards tampered with
  };
  const std::vector<Case> cases = {
      {"as written", [](Shards&) {}, true, true},
      {"a line in another form",
       [&](Shards& shards) {
         auto [s, i] = reused_line(shards, 0);
         shards[s][i].insert(std::string("{\"from\":").size(), " ");
       },
       false, false},
      {"two reused lines out of order",
       [&](Shards& shards) {
         for (std::vector<std::string>& lines : shards) {
           std::vector<std::size_t> reused;
           for (std::size_t i = 0; i < lines.size(); ++i)
             if (reused_after_change(lines[i], changed)) reused.push_back(i);
           if (reused.size() < 2) continue;
           std::swap(lines[reused.front()], lines[reused.back()]);
           return;
         }
         ADD_FAILURE() << "no shard with two reused lines";
       },
       true, false},
      {"a reused line in another bucket's shard",
       [&](Shards& shards) {
         auto [s, i] = reused_line(shards, 0);
         const std::string line = shards[s][i];
         shards[s].erase(shards[s].begin() + static_cast<std::ptrdiff_t>(i));
         std::vector<std::string>& other = shards[(s + 1) % shards.size()];
         // In line order there, so that only its bucket is wrong.
         const EdgeLineView moved = *view_canonical_edge_line(line);
         auto at = std::find_if(other.begin(), other.end(), [&](const std::string& o) {
           return compare_line_order(moved, *view_canonical_edge_line(o)) < 0;
         });
         other.insert(at, line);
       },
       true, false},
      {"a node line in another form",
       [&](Shards& shards) {
         auto [s, i] = reused_line(shards, 0);
         shards[s][i].insert(std::string("{\"id\":").size(), " ");
       },
       true, true, "nodes"},
      {"a reused node line in another bucket's shard",
       [&](Shards& shards) {
         auto [s, i] = reused_line(shards, 0);
         const std::string line = shards[s][i];
         shards[s].erase(shards[s].begin() + static_cast<std::ptrdiff_t>(i));
         std::vector<std::string>& other = shards[(s + 1) % shards.size()];
         const std::string id = parse_canonical_node_line(line)->id;
         auto at = std::find_if(other.begin(), other.end(),
                                [&](const std::string& o) { return parse_canonical_node_line(o)->id > id; });
         other.insert(at, line);
       },
       true, true, "nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_mixed_repository(tree);
    ASSERT_TRUE(run_build(tree.root()).ok());
    tree.write(changed, "pub fn changed() -> u32 { 7 }\n");
    Shards shards = shard_lines(tree.root(), c.kind);
    c.tamper(shards);
    put_shard_lines(tree.root(), c.kind, shards);

    const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
    const repository::RepositoryContext context = repository::load_repository(handle);
    const auto [structure, projection] = project_structure(context);
    VerifiedShards verified = verify_keeping_shards(tree.root(), read_manifest(tree.root()), 2);
    ASSERT_TRUE(verified.findings.empty()) << verified.findings[0].text();
    EXPECT_EQ(!verified.records.edge_lines.empty(), c.pass_keeps_lines);
    const SemanticCoverage coverage = *verified.manifest->semantic_coverage;
    const IncrementalRebuild rebuilt =
        rebuild_incrementally(context, projection, coverage, std::move(verified.records), std::nullopt);
    EXPECT_EQ(!rebuilt.kept_lines.edges.empty(), c.update_keeps_lines);

    auto updated = run_update(tree.root());
    ASSERT_TRUE(updated.ok()) << updated.error().text();
    EXPECT_EQ(updated->mode, UpdateMode::Incremental);
    expect_store_equals_full_build(tree, c.name);
  }
}

// Two files emitting one id (possible only with ":" in paths), or a stored
// fact carrying a fresh node's id: the rebuild from unmerged shards keeps the
// node the plain rebuild keeps. A governance or physical node always stays;
// otherwise the node of the file listed first does.
TEST(IncrementalOrder, SharedIdsResolveAlikeFromShardsAndFromTheMergedGraph) {
  TempTree tree;
  make_mixed_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  auto manifest = read_manifest(tree.root());
  ASSERT_TRUE(manifest.ok() && manifest->has_value());
  const SemanticCoverage& coverage = *(*manifest)->semantic_coverage;
  tree.write("crates/core/src/util.rs", "pub fn changed() -> u32 { 7 }\n");
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  const repository::RepositoryContext context = repository::load_repository(handle);
  const auto [structure, projection] = project_structure(context);

  VerifiedShards verified = verify_keeping_shards(tree.root(), read_manifest(tree.root()), 1);
  ASSERT_TRUE(verified.findings.empty());
  read_node_lines_into_records(verified.records);
  const ShardRecords stored = std::move(verified.records);
  IncrementalRebuild plain = rebuild_incrementally(context, projection, coverage, ShardRecords(stored), std::nullopt);
  join_kept_lines(plain);
  // An id the changed file's extraction adds, and one of the physical layer.
  std::string extracted_id;
  std::string physical_id;
  for (const auto& [id, node] : plain.graph.nodes) {
    if (node.layer == GraphLayer::Physical && physical_id.empty()) physical_id = id;
    if (node.source && node.source->path == "crates/core/src/util.rs" && node.layer != GraphLayer::Physical)
      extracted_id = id;
  }
  ASSERT_FALSE(extracted_id.empty());
  ASSERT_FALSE(physical_id.empty());
  // A stored semantic node to copy from each reused file.
  auto stored_node_of = [&](std::string_view path) -> std::optional<GraphNode> {
    for (const auto& shard : stored.nodes)
      for (const GraphNode& node : shard)
        if (node.source && node.source->path == path && node.layer != GraphLayer::Physical) return node;
    return std::nullopt;
  };

  struct Case {
    std::string id;
    std::string stored_path;  // the reused file the injected stored node names
    std::string winner_path;  // the source of the node that stays
  };
  const std::vector<Case> cases = {
      {extracted_id, "crates/core/src/lib.rs", "crates/core/src/lib.rs"},  // listed before the changed file
      {extracted_id, "web/app.ts", "crates/core/src/util.rs"},             // listed after it
      {physical_id, "web/app.ts", ""},                                      // the physical node stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " from " + c.stored_path);
    std::optional<GraphNode> injected = stored_node_of(c.stored_path);
    ASSERT_TRUE(injected.has_value());
    injected->id = c.id;
    ShardRecords records = stored;
    std::vector<GraphNode>& shard = records.nodes.back();
    shard.insert(std::upper_bound(shard.begin(), shard.end(), *injected,
                                  [](const GraphNode& a, const GraphNode& b) { return a.id < b.id; }),
                 *injected);
    const IncrementalRebuild from_graph = rebuild_graph_incrementally(
        context, projection, coverage.per_file,
        baseline_facts_from_graph(load_shard_records(ShardRecords(records)), coverage));
    // The stored nodes as records, and as the lines the writer may take as
    // they stand (on one thread and on several).
    ShardRecords as_lines = records;
    as_lines.node_lines = node_lines_of(records.nodes).node_lines;
    as_lines.nodes.clear();
    std::vector<IncrementalRebuild> rebuilt;
    rebuilt.push_back(rebuild_incrementally(context, projection, coverage, std::move(records), std::nullopt));
    for (unsigned workers : {1u, 3u}) {
      ShardRecords lines = as_lines;
      lines.workers = workers;
      rebuilt.push_back(rebuild_incrementally(context, projection, coverage, std::move(lines), std::nullopt));
      EXPECT_FALSE(rebuilt.back().kept_lines.nodes.empty());
    }
    for (IncrementalRebuild& from_shards : rebuilt) {
      join_kept_lines(from_shards);
      EXPECT_EQ(from_shards.graph, from_graph.graph);
      const GraphNode& kept = from_shards.graph.nodes.at(c.id);
      if (c.winner_path.empty()) {
        EXPECT_EQ(kept.layer, GraphLayer::Physical);
      } else {
        ASSERT_TRUE(kept.source.has_value());
        EXPECT_EQ(kept.source->path, c.winner_path);
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::graph::store::testing
