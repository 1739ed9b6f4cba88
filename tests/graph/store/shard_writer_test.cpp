// The shard writer: each line is exactly the JSON writer's text of its
// record, and the store's bytes never depend on how many threads wrote it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "graph/store/reader.hpp"
#include "graph/store/shard_text.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/store/verify.hpp"
#include "graph/store/writer.hpp"
#include "store_fixture.hpp"

namespace vantorel::graph::store::testing {
namespace {

// Builds records in memory, writes them either line by line or as a whole store in a temporary
// tree, and compares the bytes with a reference made another way. Single lines are held against
// to_json_text; whole stores against the snapshot of a one-worker store or of a store written from
// records alone. The failure tests write a good store first, take a snapshot, make the second
// write fail and expect the same snapshot again. full_node and full_edge fill the optional fields,
// and many_records multiplies them for the tests with several workers.
GraphNode full_node() {
  GraphNode n = node("symbol:src/lib.rs#f", GraphLayer::Semantic, types::RecordRef(types::RecordKind::File, "src/lib.rs", "src/lib.rs"));
  n.kind = GraphNodeKind::Symbol;
  n.symbol_kind = SymbolKind::Function;
  // The second number is 2^64 - 1, the largest a 64-bit unsigned integer holds, so a writer that
  // went through a signed type would print -1. All six numbers differ, so two swapped fields show
  // in the text.
  n.location = GraphSourceLocation{1, 18446744073709551615ull, 0, 7, 12, 3};
  n.manifest_kind = ManifestKind::CargoPackage;
  n.node_role = node_role_new("entry_point");
  return n;
}

// Sets the optional location and role that edge() leaves out. The tests copy the result and change
// single fields, so a failure points at the field changed.
GraphEdge full_edge() {
  GraphEdge e = edge("file:a", "symbol:a#f", GraphEdgeKind::Defines, GraphLayer::Semantic, DerivationClass::Parser, "a");
  e.location = GraphSourceLocation{0, 5, 1, 2, 3, 4};
  e.relation_role = relation_role_new("tests");
  return e;
}

TEST(ShardText, LinesAreTheJsonWritersText) {
  // The first node leaves its optional fields unset, the second has them filled, so both the short
  // and the long form of a line are compared.
  std::vector<GraphNode> nodes = {node("a"), full_node()};
  // Texts the writer escapes or keeps as UTF-8, at every place a text goes.
  for (std::string text : {std::string("q\"uote\\back"), std::string("tab\tnl\ncr\r\x01\x1f"),
                           std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), std::string(""),
                           std::string(40, 'x') + "\"" + std::string(40, 'y')}) {
    // Starting from full_node matters: source is optional, and the assignments through it below
    // need it to hold a value.
    GraphNode n = full_node();
    n.id = text;
    // The suffix keeps label and id different, so a line that printed one for the other would be
    // noticed. With the empty text the id is empty and the label is "!".
    n.label = text + "!";
    n.source->id = text;
    n.source->path = "p/" + text;
    nodes.push_back(n);
  }
  for (const GraphNode& n : nodes) {
    // The functions append, so each record gets an empty string of its own; otherwise the text of
    // the records before it would be compared too.
    std::string line;
    ASSERT_TRUE(append_node_line(line, n));
    EXPECT_EQ(line, to_json_text(n) + "\n");
  }

  std::vector<GraphEdge> edges = {edge("a", "b", GraphEdgeKind::Contains), full_edge()};
  // These add the control characters with short escapes, backspace and form feed, and the byte
  // 0x7f, which is ASCII but not printable.
  for (std::string text : {std::string("\"\\\b\f"), std::string("\xc3\xa9\x7f")}) {
    GraphEdge e = full_edge();
    e.from = text;
    e.to = text + text;
    e.source.path = text;
    edges.push_back(e);
  }
  for (const GraphEdge& e : edges) {
    std::string line;
    ASSERT_TRUE(append_edge_line(line, e));
    EXPECT_EQ(line, to_json_text(e) + "\n");
  }
}

TEST(ShardText, InvalidUtf8IsRefusedWhereverItIs) {
  // The byte 0xff occurs nowhere in UTF-8, so this text is invalid whatever follows it.
  const std::string bad = "a\xff";
  std::string line;
  GraphNode n = full_node();
  n.label = bad;
  EXPECT_FALSE(append_node_line(line, n));
  GraphEdge e = full_edge();
  e.source.id = bad;
  EXPECT_FALSE(append_edge_line(line, e));
  e = full_edge();
  // 0xc3 opens a two-byte sequence and the text ends there. A check that only looked for forbidden
  // bytes would let it through. The edge was made anew above, so the role is its only bad text.
  e.relation_role = RelationRole::from_stored("\xc3");
  EXPECT_FALSE(append_edge_line(line, e));

  // The store is not written: the previous one stays.
  TempTree tree;
  ASSERT_TRUE(write_durable_graph(tree.root(), small_graph(), "f", std::nullopt, std::nullopt).ok());
  // The snapshot spans the whole root and not just the store directory, so a temporary file left
  // next to the store would also break the comparison.
  const auto before = snapshot(tree.root());
  RepositoryGraph g = small_graph();
  // n still carries the bad label from above, while the rest of this graph is the one that was
  // just written without error.
  add_node(g, n);
  auto written = write_durable_graph(tree.root(), g, "f", std::nullopt, std::nullopt);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), durable_error("graph.serialize", "invalid UTF-8 in string"));
  EXPECT_EQ(snapshot(tree.root()), before);
  EXPECT_TRUE(zul_siblings(tree.root()).empty());
}

// Enough records for every bucket, relations given out of order.
// With `escaped`, a fifth of the symbols have ids the writer escapes (a line
// break, a quote, a backslash), as an import spanning lines gives.
RepositoryGraph many_records(bool escaped = false) {
  auto symbol = [escaped](int i) {
    return "symbol:f" + std::to_string(i) + (escaped && i % 5 == 0 ? "{\n  \"a\\b\"\n}" : "");
  };
  RepositoryGraph g;
  for (int i = 0; i < 400; ++i) {
    GraphNode n = full_node();
    // Only the id changes; the label stays that of full_node. symbol(7) is the same text in both
    // modes, while symbol(10) gets the suffix when escaped is set.
    n.id = symbol(i);
    add_node(g, n);
    add_node(g, node("file:" + std::to_string(i)));
  }
  for (int i = 0; i < 800; ++i) {
    GraphEdge e = full_edge();
    // The files run downwards while the symbols run upwards: i = 0 joins file 399 to symbol 0, i =
    // 399 joins file 0 to symbol 399. The writer therefore has to sort.
    e.from = "file:" + std::to_string((799 - i) % 400);
    e.to = symbol(i % 400);
    // i and i + 400 have the same two ends. 0 gives Defines and 400 gives Calls, but 1 and 401
    // both give Calls, so 133 relations are given twice.
    e.kind = i % 3 == 0 ? GraphEdgeKind::Defines : GraphEdgeKind::Calls;
    add_edge(g, e);
  }
  return g;
}

TEST(StoreWriterThreads, BytesDoNotDependOnTheNumberOfWorkers) {
  const RepositoryGraph g = many_records();
  std::map<std::string, std::string> single;
  // One worker must come first: its files fill `single`, which the later rounds compare with.
  for (unsigned workers : {1u, 2u, 3u, 8u, 64u}) {
    TempTree tree;
    auto written = write_durable_graph(tree.root(), g, "f", std::nullopt, std::nullopt, workers);
    ASSERT_TRUE(written.ok()) << workers << ": " << written.error().text();
    EXPECT_EQ(written->node_shards.size(), kShardCount);
    EXPECT_EQ(written->edge_shards.size(), kShardCount);
    auto files = snapshot(zul_dir(tree.root()));
    if (workers == 1)
      single = files;
    else
      EXPECT_EQ(files, single) << workers;
    // Equal bytes alone would also pass if each worker count wrote the same wrong store, so the
    // store is verified on its own as well.
    const auto findings = verify_findings(tree.root());
    EXPECT_TRUE(findings.empty()) << workers << ": " << (findings.empty() ? "" : findings[0].text());
  }
}

// Stored lines carried into a new store as they stand, merged with records
// (some of them the same ones), give the bytes written for all of them as
// records; lines with escapes are kept as lines too.
TEST(StoreWriterThreads, KeptLinesMergeWithRecordsIntoTheBytesOfTheWholeGraph) {
  for (bool escaped : {false, true}) {
    SCOPED_TRACE(escaped ? "with escapes" : "plain");
    const RepositoryGraph whole = many_records(escaped);
    // The key depends only on the ends and the kind, so a relation read back from its line falls
    // in the same part as the record it was written from.
    auto key = [](const GraphEdge& e) { return std::hash<std::string>{}(e.from + " " + e.to + " " + std::string(edge_kind_name(e))); };
    auto as_line = [&](const GraphEdge& e) { return key(e) % 2 == 0; };
    // The two remainders overlap on purpose: key 6 goes in both as line and as record, 4 only as
    // line, 9 only as record, and 7 in neither.
    auto as_record = [&](const GraphEdge& e) { return key(e) % 3 == 0; };
    auto node_as_line = [](std::string_view id) { return std::hash<std::string_view>{}(id) % 2 == 0; };
    auto node_as_record = [](std::string_view id) { return std::hash<std::string_view>{}(id) % 3 == 0; };
    RepositoryGraph wanted = whole;
    // What neither part carries must be missing from the result, so it is taken out of the
    // expected graph too.
    std::erase_if(wanted.edges, [&](const GraphEdge& e) { return !as_line(e) && !as_record(e); });
    std::erase_if(wanted.nodes, [&](const auto& entry) { return !node_as_line(entry.first) && !node_as_record(entry.first); });
    // std::hash differs between libraries, so the overlap is checked here; without it the merge of
    // equal lines and records would go untested.
    ASSERT_TRUE(std::any_of(whole.edges.begin(), whole.edges.end(), [&](const GraphEdge& e) { return as_line(e) && as_record(e); }));
    TempTree expected;
    ASSERT_TRUE(write_durable_graph(expected.root(), wanted, "f", std::nullopt, std::nullopt).ok());
    TempTree stored;
    ASSERT_TRUE(write_durable_graph(stored.root(), whole, "f", std::nullopt, std::nullopt).ok());

    for (unsigned workers : {1u, 3u}) {
      // Done again for each worker count, because the lines are moved out of the result below.
      VerifiedShards verified = verify_keeping_shards(stored.root(), read_manifest(stored.root()), workers);
      ASSERT_TRUE(verified.findings.empty());
      ASSERT_EQ(verified.records.edge_lines.size(), kShardCount);
      // No relation may come back as a record, even with escapes in its id; otherwise the merge
      // would not be working on lines.
      ASSERT_TRUE(verified.records.edges.empty());
      ASSERT_EQ(verified.records.node_lines.size(), kShardCount);
      KeptShardLines lines;
      lines.edges = std::move(verified.records.edge_lines);
      for (EdgeShardLines& shard : lines.edges)
        std::erase_if(shard.lines, [&](const EdgeLineView& l) { return !as_line(*read_graph_edge(l.line)); });
      lines.nodes = std::move(verified.records.node_lines);
      for (NodeShardLines& shard : lines.nodes)
        std::erase_if(shard.lines, [&](const NodeLineView& l) { return !node_as_line(read_graph_node(l.line)->id); });
      RepositoryGraph part = whole;
      std::erase_if(part.edges, [&](const GraphEdge& e) { return !as_record(e); });
      std::erase_if(part.nodes, [&](const auto& entry) { return !node_as_record(entry.first); });

      TempTree tree;
      auto written = write_durable_graph(tree.root(), std::move(part), std::move(lines), "f", std::nullopt, std::nullopt,
                                         workers);
      ASSERT_TRUE(written.ok()) << written.error().text();
      // A relation carried both as line and as record must count once, as it does in `wanted`.
      EXPECT_EQ(written->edge_count, wanted.edges.size());
      EXPECT_EQ(written->node_count, wanted.nodes.size());
      EXPECT_EQ(snapshot(zul_dir(tree.root())), snapshot(zul_dir(expected.root()))) << workers;
    }
  }
}

TEST(StoreWriterThreads, AShardFailingOnAWorkerLeavesThePreviousStore) {
  for (FsStep call : {FsStep::WriteFile, FsStep::SyncFile}) {
    TempTree tree;
    ASSERT_TRUE(write_durable_graph(tree.root(), small_graph(), "f", std::nullopt, std::nullopt).ok());
    const auto before = snapshot(tree.root());
    // Installed after the first store is written, so it can only hit the second write. The file is
    // chosen by suffix because four workers take their steps in no fixed order; the 0 plays no
    // part then.
    FailOne fault(call, 0, EIO, "nodes/shard-0009.jsonl");
    auto written = write_durable_graph(tree.root(), many_records(), "g", std::nullopt, std::nullopt, 4);
    // Shows that the path matched a step; the checks below would mean nothing if no fault had been
    // raised.
    ASSERT_TRUE(fault.fired());
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), durable_error("graph.io", platform::os_error_text(EIO)));
    EXPECT_EQ(snapshot(tree.root()), before);
    EXPECT_TRUE(zul_siblings(tree.root()).empty());
  }
}

}  // namespace
}  // namespace vantorel::graph::store::testing

namespace vantorel::graph::store::testing {
namespace {

TEST(StoreWriterThreads, UnlinkingFilesBelowNeverFollowsALink) {
  TempTree tree;
  tree.write("outside/keep.txt", "keep");
  tree.write("old/edges/shard-0001.jsonl", "x");
  tree.write("old/edges/shard-0002.jsonl", "y");
  tree.write("old/edges/deeper/z.txt", "z");
  tree.write("old/manifest.json", "{}");
  fs::create_symlink(tree.root() / "outside/keep.txt", tree.root() / "old/edges/link.jsonl");
  // Here a directory named in the call is itself a link. Listing through it would reach keep.txt
  // outside the tree being emptied.
  fs::create_directory_symlink(tree.root() / "outside", tree.root() / "old/nodes");
  unlink_files_below(tree.root() / "old", {kNodesDirName, kEdgesDirName}, 4);
  // Regular files of the subdirectories go; links, deeper directories and
  // the top's own files stay for remove_tree.
  auto present = [&](const char* rel) { return fs::exists(fs::symlink_status(tree.root() / rel)); };
  EXPECT_FALSE(present("old/edges/shard-0001.jsonl"));
  EXPECT_FALSE(present("old/edges/shard-0002.jsonl"));
  // is_symlink looks at the link itself, so this holds only if the link was left in place,
  // whatever became of its target.
  EXPECT_TRUE(fs::is_symlink(tree.root() / "old/edges/link.jsonl"));
  EXPECT_TRUE(fs::is_symlink(tree.root() / "old/nodes"));
  EXPECT_TRUE(present("old/edges/deeper/z.txt"));
  EXPECT_TRUE(present("old/manifest.json"));
  // Two links lead to this file, one directly and one through its directory; its content shows
  // that neither was followed.
  EXPECT_EQ(graph::testing::read_file(tree.root() / "outside/keep.txt"), "keep");
  // A missing directory is no error.
  unlink_files_below(tree.root() / "gone", {kNodesDirName}, 2);
}

}  // namespace
}  // namespace vantorel::graph::store::testing
