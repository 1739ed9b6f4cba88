// The verification pass reads shards on several threads: whatever the number,
// the findings (texts and order) and the loaded graph are those of one thread.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "digest/sha256.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/shard_merge.hpp"
#include "graph/store/status.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/store/writer.hpp"
#include "store_fixture.hpp"

namespace vantorel::graph::store::testing {
namespace {

using graph::testing::read_file;

// Enough records that the merge is cut into several key ranges.
RepositoryGraph many_records() {
  // Each pass adds two nodes and three relations of different kinds, so the graph holds 3000 nodes
  // and 4500 relations without a repeat. The modulo keeps both cross targets inside the 1500 file
  // ids, so no relation dangles until a test makes one.
  RepositoryGraph g;
  for (int f = 0; f < 1500; ++f) {
    const std::string id = "file:src/f" + std::to_string(f);
    add_node(g, node(id, GraphLayer::Physical, types::RecordRef(types::RecordKind::File, id, "src/f" + std::to_string(f))));
    add_node(g, node(id + ":item", GraphLayer::Semantic));
    add_edge(g, edge(id, id + ":item", GraphEdgeKind::Defines, GraphLayer::Semantic, DerivationClass::Parser));
    add_edge(g, edge(id + ":item", "file:src/f" + std::to_string((f * 7) % 1500), GraphEdgeKind::Calls,
                     GraphLayer::Semantic, DerivationClass::Parser));
    add_edge(g, edge(id, "file:src/f" + std::to_string((f + 1) % 1500), GraphEdgeKind::DependsOn,
                     GraphLayer::Governance, DerivationClass::CanonicalRecord));
  }
  // The loop adds relations file by file; putting them in canonical order here lets the graph be
  // compared with one read back from a store.
  canonicalize_edges(g);
  return g;
}

// A function that returns a value cannot use ASSERT, so a failed or absent read is recorded as a
// test failure and an empty manifest is handed back. The two dereferences go through the result
// and then the optional inside it.
Manifest manifest_at(const fs::path& root) {
  auto read = read_manifest(root);
  EXPECT_TRUE(read.ok() && read->has_value());
  return read.ok() && read->has_value() ? **read : Manifest{};
}

// Appends lines to a shard and records its new digest and count.
void append_and_reseal(const fs::path& root, const std::string& dir, std::size_t index, const std::string& lines,
                       std::uint64_t added) {
  // Read anew at each call, so that several calls on one store build on each other's digests and
  // counts instead of undoing them.
  Manifest m = manifest_at(root);
  ShardEntry& entry = (dir == "nodes" ? m.node_shards : m.edge_shards).at(index);
  const fs::path path = zul_dir(root) / dir / entry.shard;
  // The digest covers the whole file, so the old bytes are joined with the new lines and both the
  // file and its hash come from that one string.
  const std::string bytes = read_file(path) + lines;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  entry.sha256 = digest::sha256_hex(bytes);
  entry.count += added;
  // Comes after the entry's own count has changed and before the manifest is written, so that the
  // manifest on disk describes the lengthened shard.
  agree_counts(m);
  std::ofstream(manifest_path(root), std::ios::binary | std::ios::trunc) << *manifest_file_text(m);
}

// Each search starts one past the last line feed found: for "a\nb\nc\n" and a count of 2 it stops
// at offset 3 and returns "a\nb\n". A text with fewer lines comes back whole. The count must be at
// least 1 and the text must not begin with a line feed, since the first search starts at offset 1.
std::string first_lines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) end = text.find('\n', end + 1);
  return text.substr(0, end == std::string::npos ? text.size() : end + 1);
}

TEST(StoreParallelLoad, AnswerDoesNotDependOnTheThreadCount) {
  TempTree tree;
  const fs::path& root = tree.root();
  ASSERT_TRUE(write_durable_graph(root, many_records(), "f", std::nullopt, std::nullopt).ok());
  // Taken before the edits below and used just for shard file names, which the edits leave alone;
  // the digests and counts in it grow stale.
  const Manifest m = manifest_at(root);
  // Ids repeated in a later shard and out of order there; relations repeated
  // across shards; a relation to a missing node, an unsafe path; a node shard
  // whose digest fails, so that relations to its nodes dangle.
  const std::string node_lines = first_lines(read_file(zul_dir(root) / "nodes" / m.node_shards[1].shard), 5);
  append_and_reseal(root, "nodes", 9, node_lines, 5);
  const std::string edge_lines = first_lines(read_file(zul_dir(root) / "edges" / m.edge_shards[2].shard), 7);
  append_and_reseal(root, "edges", 4, edge_lines, 7);
  append_and_reseal(root, "edges", 4,
                    R"({"from":"file:src/f1","to":"nowhere","kind":"calls","layer":"semantic","derivation":"parser","source":{"kind":"file","id":"x","path":"../x"}})"
                    "\n",
                    1);
  append_and_reseal(root, "nodes", 12, R"({"id":"b","kind":"file","label":"b","layer":"physical","source":{"kind":"file","id":"b","path":"/abs"}})" "\n", 1);
  // Changes the bytes without resealing, so the recorded digest of node shard 3 no longer matches.
  std::ofstream(zul_dir(root) / "nodes" / m.node_shards[3].shard, std::ios::app) << "\n";

  const VerifiedStore one = verify_and_load(root, true, 1);
  // Without these two bounds the comparisons below could pass on empty results. Of the 4500
  // relations written, more than 4000 must survive.
  ASSERT_GT(one.findings.size(), 10u);
  ASSERT_GT(one.graph.edges.size(), 4000u);
  for (unsigned workers : {2u, 3u, 8u, 0u}) {
    SCOPED_TRACE(workers);
    const VerifiedStore many = verify_and_load(root, true, workers);
    EXPECT_EQ(many.findings, one.findings);
    EXPECT_EQ(many.graph, one.graph);
    // With the second argument false the graph is not compared, but the findings must still be the
    // same.
    EXPECT_EQ(verify_and_load(root, false, workers).findings, one.findings);
  }
  // The same graph the loader builds from the shards that passed.
  Manifest kept = manifest_at(root);
  // The manifest is read again to get the resealed digests, then the entry of the damaged node
  // shard is taken out, since the loader is expected to succeed here. The relation shards stay
  // listed, so relations to the lost nodes belong to both graphs.
  kept.node_shards.erase(kept.node_shards.begin() + 3);
  auto loaded = load_durable_graph(root, kept);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(one.graph, *loaded);
}

// The status reads the store's shards and the tree's sources on several
// threads, the freshness check beside the verification: whatever the
// number, the answer is that of one thread.
TEST(StoreParallelLoad, StatusDoesNotDependOnTheThreadCount) {
  enum class Change { None, Source, Shard };
  struct Case {
    const char* name;
    bool generated;  // many records and files, else the small fixture
    Change change;
    Freshness expected;
  };
  const Case cases[] = {
      {"fixture, fresh", false, Change::None, Freshness::Fresh},
      {"fixture, a source changed", false, Change::Source, Freshness::Stale},
      {"fixture, a shard changed", false, Change::Shard, Freshness::Corrupt},
      {"generated, fresh", true, Change::None, Freshness::Fresh},
      {"generated, a source changed", true, Change::Source, Freshness::Stale},
      {"generated, a shard changed", true, Change::Shard, Freshness::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const fs::path& root = tree.root();
    // The first file is src/d0/f0.txt in both sizes (0 % 7 is 0), which is the file the source
    // change overwrites below.
    for (int f = 0; f < (c.generated ? 200 : 1); ++f)
      tree.write("src/d" + std::to_string(f % 7) + "/f" + std::to_string(f) + ".txt", std::to_string(f) + "\n");
    // Taken before the change below is made: the store records the fingerprint of the original
    // sources, and a later edit makes the two differ.
    const auto handle = repository::open_repository_handle(root);
    const std::string fingerprint =
        source_projection_fingerprint(project_sources(handle, repository::load_git_facts(handle)));
    ASSERT_TRUE(
        write_durable_graph(root, c.generated ? many_records() : small_graph(), fingerprint, std::nullopt, std::nullopt)
            .ok());
    if (c.change == Change::Source) tree.write("src/d0/f0.txt", "changed\n");
    if (c.change == Change::Shard)
      std::ofstream(zul_dir(root) / "edges" / manifest_at(root).edge_shards.front().shard, std::ios::app) << "\n";

    const GraphStatus one = graph_status(handle, 1);
    const StatusWithGraph one_with = graph_status_with_records(handle, 1);
    EXPECT_EQ(one.freshness, c.expected);
    EXPECT_EQ(one_with.status.freshness, c.expected);
    // A stale store still gives its records; a damaged one does not.
    EXPECT_EQ(one_with.records_loaded, c.change != Change::Shard);
    for (unsigned workers : {3u, 0u}) {
      SCOPED_TRACE(workers);
      for (const GraphStatus& many : {graph_status(handle, workers), graph_status_with_records(handle, workers).status}) {
        EXPECT_EQ(many.freshness, one.freshness);
        EXPECT_EQ(many.capability_state, one.capability_state);
        EXPECT_EQ(many.diagnostics, one.diagnostics);
        // Must stop the test on a mismatch, because the text comparison below dereferences both
        // manifests.
        ASSERT_EQ(many.manifest.has_value(), one.manifest.has_value());
        if (one.manifest) {
          EXPECT_EQ(*manifest_file_text(*many.manifest), *manifest_file_text(*one.manifest));
        }
      }
      const StatusWithGraph with = graph_status_with_records(handle, workers);
      EXPECT_EQ(with.records_loaded, one_with.records_loaded);
      EXPECT_EQ(with.graph.decoded(), one_with.graph.decoded());
    }
  }
}

TEST(StoreParallelLoad, MergeEqualsInsertionInShardOrder) {
  // A linear congruential generator with a fixed seed, so each run draws the same numbers. The
  // result is taken from the upper 16 bits, as the low bits of such a generator repeat quickly.
  // With 32-bit unsigned the first step gives 3429651764, shifted 52332, and modulo 1500 that is
  // 1332.
  unsigned state = 7;
  auto pick = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  std::vector<std::vector<GraphNode>> nodes(6);
  std::vector<std::vector<GraphEdge>> edges(6);
  RepositoryGraph expected;
  // 4000 draws from 1500 ids make repeated node ids certain.
  for (int i = 0; i < 4000; ++i) {
    GraphNode n = node("n" + std::to_string(pick(1500)));
    // The label holds the draw number, so nodes with the same id differ and the comparison shows
    // which of them won.
    n.label = std::to_string(i);
    const std::size_t shard = pick(6);
    nodes[shard].push_back(n);
    GraphEdge e = edge("n" + std::to_string(pick(300)), "n" + std::to_string(pick(20)),
                       static_cast<GraphEdgeKind>(pick(3)), GraphLayer::Physical, DerivationClass::Filesystem,
                       pick(2) ? "x" : "y");
    edges[pick(6)].push_back(e);
    // Relations enter the expected graph in draw order, not shard order; canonicalizing at the end
    // removes that difference.
    add_edge(expected, std::move(e));
  }
  // Shards in no particular order: a later node of an id replaces an earlier
  // one, in shard order and then line order.
  for (const auto& shard : nodes)
    for (const GraphNode& n : shard) expected.nodes.insert_or_assign(n.id, n);
  canonicalize_edges(expected);
  for (unsigned workers : {1u, 4u, 8u}) {
    SCOPED_TRACE(workers);
    // Each worker count gets its own copy, as the merge takes its inputs by name and may empty
    // them.
    auto node_shards = nodes;
    auto edge_shards = edges;
    RepositoryGraph merged;
    merge_shard_records(node_shards, edge_shards, merged, workers);
    EXPECT_EQ(merged, expected);
  }
}

}  // namespace
}  // namespace vantorel::graph::store::testing
