// The graph index, the relation helpers, paging and "graph.neighbors" on
// graphs built in memory, and the written form of the answer records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/query/engine.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::graph::query {
namespace {

// The id doubles as the label. A path becomes both the id and the path of a File source record,
// whatever the node's kind; without one the source stays unset and is left out of the written
// record.
GraphNode node(const std::string& id, GraphNodeKind kind = GraphNodeKind::File,
               std::optional<std::string> path = std::nullopt) {
  GraphNode n;
  n.id = id;
  n.kind = kind;
  n.label = id;
  n.layer = GraphLayer::Physical;
  if (path) n.source = types::RecordRef(types::RecordKind::File, *path, *path);
  return n;
}

// Endpoints are plain ids and need no node in the graph, which the tests use to build dangling
// edges. The source is the same root directory record for each edge.
GraphEdge edge(const std::string& from, const std::string& to, GraphEdgeKind kind = GraphEdgeKind::Contains,
               GraphLayer layer = GraphLayer::Physical) {
  GraphEdge e;
  e.from = from;
  e.to = to;
  e.kind = kind;
  e.layer = layer;
  e.derivation = DerivationClass::Filesystem;
  e.source = types::RecordRef(types::RecordKind::Directory, "<root>", "<root>");
  return e;
}

// The defaults, Fresh and Complete on a durable basis, add no status warnings, and tests that
// expect an empty or exact warning list rely on that. The fingerprint "fp" is also the one that
// hand-made cursors must carry to be accepted.
QueryGraphMetadata metadata(store::DurableFreshness freshness = store::DurableFreshness::Fresh,
                            store::GraphCoverageState coverage = store::GraphCoverageState::Complete) {
  QueryGraphMetadata m;
  m.graph_fingerprint = "fp";
  m.graph_schema_version = 3;
  m.status.basis = store::GraphBasis::Durable;
  m.status.durable_freshness = freshness;
  m.status.coverage = coverage;
  m.status.baseline_fingerprint = "fp";
  m.status.effective_fingerprint = "fp";
  return m;
}

// Goes through the written text instead of the struct, so that tests can check key order and which
// keys are left out.
template <class R>
json::Value as_value(const QueryEnvelope<R>& e) {
  auto text = envelope_text(e);
  EXPECT_TRUE(text.ok());
  return *json::parse(*text);
}

// Lists the keys in written order. The value must be an object, since the pointer is not checked.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const json::Member& m : *v.as_object()) out.push_back(m.key);
  return out;
}

// "hub" with `count` outgoing contains edges to h0000... and nodes for them.
RepositoryGraph hub_graph(int count) {
  RepositoryGraph g;
  add_node(g, node("hub"));
  for (int i = 0; i < count; ++i) {
    char id[16];
    // Zero padding makes byte order equal to number order, h0009 before h0010, so the expected
    // first and last ids of a page can be read off its positions.
    std::snprintf(id, sizeof id, "h%04d", i);
    add_node(g, node(id));
    add_edge(g, edge("hub", id));
  }
  // Sorting comes after the last edge is added, because positions, pages and cursors all count in
  // this stable order.
  canonicalize_edges(g);
  return g;
}

TEST(GraphIndex, Lookups) {
  RepositoryGraph g;
  add_node(g, node("a", GraphNodeKind::File, "src/a.rs"));
  add_node(g, node("b", GraphNodeKind::Directory, "src"));
  add_node(g, node("c", GraphNodeKind::File, "src/a.rs"));
  add_node(g, node("r", GraphNodeKind::Repository));
  add_edge(g, edge("b", "a"));
  add_edge(g, edge("a", "a", GraphEdgeKind::References));
  add_edge(g, edge("b", "c"));
  // "ghost" and "zombie" appear only as edge endpoints, one as a target and one as a source, and
  // neither gets a node.
  add_edge(g, edge("a", "ghost", GraphEdgeKind::DependsOn));
  add_edge(g, edge("zombie", "a", GraphEdgeKind::DependsOn));
  canonicalize_edges(g);
  const store::LoadedGraph loaded = store::LoadedGraph::viewing(g);
  const GraphIndex index(loaded);
  // Canonical order: a->a, a->ghost, b->a, b->c, zombie->a.
  EXPECT_EQ(index.outgoing("a").to_vector(), (std::vector<std::uint32_t>{0, 1}));
  // The numbers are positions in the sorted edge list. The self-loop at 0 is both an outgoing and
  // an incoming edge of "a".
  EXPECT_EQ(index.incoming("a").to_vector(), (std::vector<std::uint32_t>{0, 2, 4}));
  EXPECT_EQ(index.incoming("ghost").to_vector(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(index.outgoing("zombie").to_vector(), (std::vector<std::uint32_t>{4}));
  EXPECT_TRUE(index.outgoing("c").empty());
  // Ids match by exact bytes, so "A" finds nothing and gives an empty list, as does an id that is
  // not in the graph.
  EXPECT_TRUE(index.outgoing("A").empty());
  EXPECT_TRUE(index.incoming("nope").empty());
  // Endpoints without nodes get their place in byte order.
  ASSERT_EQ(index.id_count(), 6u);
  EXPECT_EQ(index.id_text(index.dense_id("ghost")), "ghost");
  // The six ids sort as a, b, c, ghost, r, zombie, and dense ids follow that order. Comparing two
  // dense ids therefore compares their texts.
  EXPECT_LT(index.dense_id("c"), index.dense_id("ghost"));
  EXPECT_LT(index.dense_id("ghost"), index.dense_id("r"));
  EXPECT_EQ(index.node_of(index.dense_id("ghost")), nullptr);
  EXPECT_EQ(index.node_of(index.dense_id("a"))->id, "a");

  // Turns dense ids back into text, so the expectations below do not depend on the numbering.
  auto texts = [&](std::span<const GraphIndex::DenseId> ids) {
    std::vector<std::string> out;
    for (auto id : ids) out.emplace_back(index.id_text(id));
    return out;
  };
  // Two nodes may share a source path; both come back, in id order.
  EXPECT_EQ(texts(index.by_source_path("src/a.rs")), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(texts(index.by_source_path("src")), (std::vector<std::string>{"b"}));
  // A path lookup is exact: "src" does not bring in the files below it, and a trailing slash
  // matches nothing.
  EXPECT_TRUE(index.by_source_path("src/").empty());
  EXPECT_EQ(texts(index.by_kind(GraphNodeKind::File)), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(texts(index.by_kind(GraphNodeKind::Repository)), (std::vector<std::string>{"r"}));
  EXPECT_TRUE(index.by_kind(GraphNodeKind::Symbol).empty());

  const QueryEngine engine(g, metadata());
  // Joins outgoing {0, 1} with incoming {0, 2, 4}; the self-loop at 0 is listed once and the
  // result stays sorted.
  EXPECT_EQ(engine.incident_edges("a"), (std::vector<std::uint32_t>{0, 1, 2, 4}));
  EXPECT_FALSE(engine.node("A"));
  EXPECT_EQ(engine.node("a")->id, "a");
}

TEST(Neighbors, DirectionsSelfLoopAndMissingEndpoint) {
  RepositoryGraph g;
  add_node(g, node("a"));
  add_node(g, node("b"));
  add_node(g, node("n"));
  add_edge(g, edge("n", "a"));
  add_edge(g, edge("n", "a", GraphEdgeKind::References));
  add_edge(g, edge("b", "n"));
  add_edge(g, edge("n", "n", GraphEdgeKind::References));
  add_edge(g, edge("n", "ghost", GraphEdgeKind::DependsOn, GraphLayer::Governance));
  canonicalize_edges(g);
  const QueryEngine engine(g, metadata());

  // Reads the result unchecked, so it is only for answers that have one. The kind is part of the
  // text because two edges can join the same pair of nodes.
  auto rels = [](const QueryEnvelope<NeighborsResult>& e) {
    std::vector<std::string> out;
    for (const RelationFact& r : e.result->relations)
      out.push_back(r.from + ">" + r.to + ":" + std::string(json::enum_name(r.kind)));
    return out;
  };
  auto ids = [](const std::vector<FactRef>& facts) {
    std::vector<std::string> out;
    for (const FactRef& f : facts) out.push_back(f.id);
    return out;
  };
  const QueryBounds bounds;
  auto both = engine.neighbors("n", Direction::Both, bounds);
  EXPECT_EQ(rels(both), (std::vector<std::string>{"b>n:contains", "n>a:contains", "n>a:references",
                                                  "n>ghost:depends_on", "n>n:references"}));
  // Two edges to "a" give one neighbour; "ghost" has no node; the self-loop
  // lists the node itself.
  EXPECT_EQ(ids(both.result->neighbors), (std::vector<std::string>{"b", "a", "n"}));
  // Counts the queried node alone, not the three neighbours. For an id without a node the count is
  // 0.
  EXPECT_EQ(both.returned_nodes, 1u);
  EXPECT_EQ(both.returned_edges, 5u);
  EXPECT_FALSE(both.truncated);
  EXPECT_TRUE(both.warnings.empty());
  EXPECT_FALSE(both.next_cursor);

  EXPECT_EQ(rels(engine.neighbors("n", Direction::Outgoing, bounds)),
            (std::vector<std::string>{"n>a:contains", "n>a:references", "n>ghost:depends_on", "n>n:references"}));
  // The self-loop passes both one-way filters, yet Both above lists it only once.
  EXPECT_EQ(rels(engine.neighbors("n", Direction::Incoming, bounds)),
            (std::vector<std::string>{"b>n:contains", "n>n:references"}));

  QueryBounds kinds;
  // Filters drop relations before neighbours are gathered
  kinds.relation_kinds = std::vector<GraphEdgeKind>{GraphEdgeKind::Contains};
  EXPECT_EQ(rels(engine.neighbors("n", Direction::Both, kinds)),
            (std::vector<std::string>{"b>n:contains", "n>a:contains"}));
  QueryBounds layers;
  layers.layers = std::vector<GraphLayer>{GraphLayer::Governance};
  EXPECT_EQ(rels(engine.neighbors("n", Direction::Both, layers)), (std::vector<std::string>{"n>ghost:depends_on"}));
  // An empty list is a filter that matches nothing, unlike an unset one, which lets everything
  // through.
  layers.layers = std::vector<GraphLayer>{};
  auto none = engine.neighbors("n", Direction::Both, layers);
  EXPECT_TRUE(none.result->relations.empty());
  EXPECT_TRUE(none.result->neighbors.empty());

  // "ghost" has an incoming edge, but without a node of its own it is reported as not found.
  auto lonely = engine.neighbors("ghost", Direction::Both, bounds);
  EXPECT_FALSE(lonely.result);
  EXPECT_EQ(lonely.warnings, std::vector<std::string>{"node not found: ghost"});
}

TEST(Neighbors, NodeWithoutRelationsAndUnknownNode) {
  RepositoryGraph g;
  add_node(g, node("n"));
  const QueryEngine engine(g, metadata());
  const json::Value v = as_value(engine.neighbors("n", Direction::Both, QueryBounds{}));
  EXPECT_EQ(json::write_compact(*v.get("result")),
            R"({"node":{"id":"n","kind":"file","label":"n","layer":"physical"},"relations":[],"neighbors":[]})");
  // There is no "next_cursor" key here: it is left out when there is no further page, whereas
  // "result" is written as null when it is missing.
  EXPECT_EQ(keys(v), (std::vector<std::string>{"query_contract_version", "graph_schema_version", "graph_fingerprint",
                                               "status", "warnings", "truncated", "returned_nodes",
                                               "returned_edges", "result"}));

  QueryBounds garbage;
  // This cursor could never decode, yet the answer below warns only about the unknown node. The
  // node is looked up first, and the cursor is not reported.
  garbage.cursor = "%%%";
  const json::Value missing = as_value(engine.neighbors("N", Direction::Both, garbage));
  EXPECT_EQ(json::write_compact(missing),
            R"({"query_contract_version":1,"graph_schema_version":3,"graph_fingerprint":"fp","status":{"basis":)"
            R"("durable","durable_freshness":"fresh","coverage":"complete","baseline_fingerprint":"fp",)"
            R"("effective_fingerprint":"fp","changed_path_count":0,"overlay_generation":0},"warnings":)"
            R"(["node not found: N"],"truncated":false,"returned_nodes":0,"returned_edges":0,"result":null})");
}

TEST(Neighbors, PagingThroughCursors) {
  const RepositoryGraph g = hub_graph(120);
  const QueryEngine engine(g, metadata());
  QueryBounds bounds;
  std::vector<std::size_t> sizes;
  std::vector<std::string> seen;
  // Follows the cursors as a client would, until an answer carries none. 120 relations at the
  // default page size of 50 give pages of 50, 50 and 20.
  for (;;) {
    auto page = engine.neighbors("hub", Direction::Both, bounds);
    ASSERT_TRUE(page.result);
    sizes.push_back(page.result->relations.size());
    for (const RelationFact& r : page.result->relations) seen.push_back(r.to);
    EXPECT_EQ(page.truncated, page.next_cursor.has_value());
    EXPECT_EQ(page.returned_edges, page.result->relations.size());
    // Holds here because each hub edge leads to a different node; parallel edges would give fewer
    // neighbours than relations.
    EXPECT_EQ(page.result->neighbors.size(), page.result->relations.size());
    if (!page.next_cursor) break;
    // The nine keys of a last page plus "next_cursor".
    EXPECT_EQ(as_value(page).as_object()->size(), 10u);
    bounds.cursor = *page.next_cursor;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  // Together with the first and last ids, the total shows that pages neither skip nor repeat at
  // their borders.
  ASSERT_EQ(seen.size(), 120u);
  EXPECT_EQ(seen.front(), "h0000");
  EXPECT_EQ(seen.back(), "h0119");

  // page_size 0 acts as 1; page_size and max_edges may change between pages.
  QueryBounds one;
  one.page_size = 0;
  auto first = engine.neighbors("hub", Direction::Both, one);
  ASSERT_EQ(first.result->relations.size(), 1u);
  // The first page held one relation, so its cursor stands at position 1 and the larger page
  // begins with h0001.
  one.cursor = first.next_cursor;
  one.page_size = 3;
  one.max_edges = 1000;
  auto next = engine.neighbors("hub", Direction::Both, one);
  ASSERT_EQ(next.result->relations.size(), 3u);
  EXPECT_EQ(next.result->relations[0].to, "h0001");

  // Another direction or filter invalidates the cursor.
  auto other = engine.neighbors("hub", Direction::Outgoing, one);
  EXPECT_FALSE(other.result);
  EXPECT_EQ(other.warnings,
            std::vector<std::string>{"invalid cursor: cursor was minted for a different selector/filter request"});
  // A refused cursor ends the query with no result and no new cursor. It does not fall back to the
  // first page, which a client could mistake for a continuation.
  EXPECT_FALSE(other.next_cursor);
  EXPECT_EQ(other.returned_edges, 0u);
}

TEST(Neighbors, CarriedBoundsChangeNoAnswer) {
  const RepositoryGraph g = hub_graph(60);
  const QueryEngine engine(g, metadata());
  QueryBounds carried;
  // None of these fields may alter a neighbors answer, not even one byte of output budget or a
  // node limit of zero.
  carried.compact = true;
  carried.max_output_bytes = 1;
  carried.estimated_token_budget = 10;
  carried.max_nodes = 0;
  carried.max_depth = 0;
  carried.allow_stale = true;
  // 60 relations overflow the first page, so both texts contain a cursor. Equal texts therefore
  // also prove that the carried fields stay out of the request digest.
  EXPECT_EQ(*envelope_text(engine.neighbors("hub", Direction::Both, carried)),
            *envelope_text(engine.neighbors("hub", Direction::Both, QueryBounds{})));
}

TEST(Neighbors, CapWarningOnEveryPage) {
  const RepositoryGraph g = hub_graph(450);
  const QueryEngine engine(g, metadata());
  const std::string warning =
      "relation count exceeds max_edges bound (400); only the first 400 in stable order are considered";
  QueryBounds bounds;
  int pages = 0;
  std::string last;
  for (;;) {
    auto page = engine.neighbors("hub", Direction::Both, bounds);
    ++pages;
    // The cap is applied anew for each page, so the warning comes with every one and a client that
    // joins late still sees it.
    EXPECT_EQ(page.warnings, std::vector<std::string>{warning});
    last = page.result->relations.back().to;
    if (!page.next_cursor) {
      // The last page is not marked truncated although 50 relations lie beyond the cap; only the
      // warning tells of them.
      EXPECT_FALSE(page.truncated);
      break;
    }
    bounds.cursor = *page.next_cursor;
  }
  // 400 relations within the cap at 50 a page make 8 pages, and the last one considered is h0399.
  EXPECT_EQ(pages, 8);
  EXPECT_EQ(last, "h0399");

  QueryBounds exact;
  // A cap equal to the count cuts nothing off, so there is no warning; it takes one relation more
  // than the cap.
  exact.max_edges = 450;
  exact.page_size = 1000;
  auto all = engine.neighbors("hub", Direction::Both, exact);
  EXPECT_TRUE(all.warnings.empty());
  EXPECT_EQ(all.returned_edges, 450u);
  // The largest cap must act as no limit, without overflowing.
  exact.max_edges = UINT64_MAX;
  EXPECT_EQ(engine.neighbors("hub", Direction::Both, exact).returned_edges, 450u);
}

TEST(Neighbors, ForgedPositionsGiveOnlyPagesOfTheList) {
  const RepositoryGraph g = hub_graph(10);
  const QueryEngine engine(g, metadata());
  QueryBounds bounds;
  bounds.page_size = 4;
  // The real digest lets the hand-made cursors pass each check, so the position itself reaches the
  // paging code. The page size is not part of the tuple.
  const std::string digest = request_digest(neighbors_request_tuple("hub", Direction::Both, bounds));
  // Ten relations, four to a page. Position 7 leaves three and no further page; 10 and beyond give
  // an empty page, not a refusal. UINT64_MAX - 3 plus a page of 4 would wrap to 0, so the end of a
  // page must not be found by a plain sum.
  const struct {
    std::uint64_t pos;
    std::size_t size;
    bool more;
  } cases[] = {{0, 4, true},     {7, 3, false},         {9, 1, false},          {10, 0, false},
               {11, 0, false},   {UINT64_MAX - 3, 0, false}, {UINT64_MAX - 1, 0, false}, {UINT64_MAX, 0, false}};
  for (const auto& c : cases) {
    bounds.cursor = encode_cursor(1, "fp", "graph.neighbors", digest, c.pos);
    auto page = engine.neighbors("hub", Direction::Both, bounds);
    ASSERT_TRUE(page.result) << c.pos;
    EXPECT_EQ(page.result->relations.size(), c.size) << c.pos;
    EXPECT_EQ(page.truncated, c.more) << c.pos;
    EXPECT_EQ(page.next_cursor.has_value(), c.more) << c.pos;
  }
  // The same from the other side: 5 plus the largest page size would wrap to 4, but relations 5 to
  // 9 must still come back.
  bounds.page_size = UINT64_MAX;
  bounds.cursor = encode_cursor(1, "fp", "graph.neighbors", digest, 5);
  EXPECT_EQ(engine.neighbors("hub", Direction::Both, bounds).result->relations.size(), 5u);

  // The digest still matches, so the operation name alone is what keeps a cursor from being used
  // across operations.
  bounds.cursor = encode_cursor(1, "fp", "graph.dependencies", digest, 0);
  EXPECT_EQ(engine.neighbors("hub", Direction::Both, bounds).warnings,
            std::vector<std::string>{"invalid cursor: cursor was minted for a different operation"});
  bounds.cursor = encode_cursor(1, "other", "graph.neighbors", digest, 0);
  EXPECT_EQ(engine.neighbors("hub", Direction::Both, bounds).warnings,
            std::vector<std::string>{"invalid cursor: cursor was minted against a different graph fingerprint"});
}

TEST(RequestTuples, DigestsOfEachPagedOperation) {
  QueryBounds bounds;
  // The tuple holds id, direction, layers and relation kinds, with null for an unset filter. Any
  // change to this text invalidates the cursors that clients already hold.
  EXPECT_EQ(neighbors_request_tuple("file:a", Direction::Both, bounds), R"(["file:a","both",null,null])");
  EXPECT_EQ(request_digest(neighbors_request_tuple("file:a", Direction::Both, bounds)),
            "b30f71980516b02ab8d55dbf1dcc040224f5c3870fb98cbe5408e149851007df");
  // The repeated layer is kept as given, neither sorted nor merged, so filters that select the
  // same relations can still have different digests.
  bounds.layers = std::vector<GraphLayer>{GraphLayer::Semantic, GraphLayer::Semantic, GraphLayer::Physical};
  bounds.relation_kinds = std::vector<GraphEdgeKind>{GraphEdgeKind::Contains};
  EXPECT_EQ(request_digest(neighbors_request_tuple("n", Direction::Outgoing, bounds)),
            "15881661b0e85a81be2a217f1af8e9fe6de6314ec8c77e9d83844c0877e6f2fb");
  // Takes the id alone, so no bounds can invalidate a dependents cursor.
  EXPECT_EQ(request_digest(dependents_request_tuple("file:a")),
            "0c23d7a85d1da26605a2b0b759ac213f04e2e88463d19a7313f4b25788d2d0a3");
  QueryBounds deps;
  deps.relation_kinds = std::vector<GraphEdgeKind>{GraphEdgeKind::DependsOn, GraphEdgeKind::DependsOn};
  EXPECT_EQ(request_digest(dependencies_request_tuple("file:a", true, deps)),
            "142b7b28321ead16a7b7a2cb7fe012eca55e6d2de44ec8b973c508b9cba7ac37");
  deps.relation_kinds.reset();
  deps.max_depth = 0;
  EXPECT_EQ(request_digest(dependencies_request_tuple("file:a", false, deps)),
            "f51a21ef88c61343ba51909316ed45f8f3d671b95ece416d9a6248bb57e960de");
  QueryBounds search;
  search.layers = std::vector<GraphLayer>{GraphLayer::Semantic};
  // The query is written as a JSON string with its quotes escaped, so its text cannot run into the
  // filter that follows.
  EXPECT_EQ(search_request_tuple("lib \"x\"", search), R"(["lib \"x\"",["semantic"]])");
  EXPECT_EQ(request_digest(search_request_tuple("lib \"x\"", search)),
            "3f1ad38d43eaa43288df634f54d5a7cba79e67abab025091238daece58b13b1a");
  EXPECT_EQ(request_digest(search_request_tuple("", QueryBounds{})),
            "c3a310bc2a4f31ef2a14e578090bcd65fc95dc82c1eed42ac8c1b35d37dd7789");
}

TEST(Envelope, StatusWarningsFollowTheOperationsOwn) {
  const RepositoryGraph g = hub_graph(3);
  QueryBounds bounds;
  // A cap of 1 on three edges makes the operation raise a warning of its own, which must come
  // before the two status warnings.
  bounds.max_edges = 1;
  const QueryEngine stale(g, metadata(store::DurableFreshness::Stale, store::GraphCoverageState::Partial));
  const auto e = stale.neighbors("hub", Direction::Both, bounds);
  EXPECT_EQ(e.warnings, (std::vector<std::string>{
                            "relation count exceeds max_edges bound (1); only the first 1 in stable order are "
                            "considered",
                            "stale durable graph",
                            "partial semantic coverage: some supported files were not fully processed"}));
  // An answer without a result carries the status warnings too, since a stale or partial graph may
  // be why the node is missing.
  EXPECT_EQ(stale.neighbors("x", Direction::Both, bounds).warnings,
            (std::vector<std::string>{"node not found: x", "stale durable graph",
                                      "partial semantic coverage: some supported files were not fully processed"}));

  QueryGraphMetadata overlay = metadata();
  overlay.status.basis = store::GraphBasis::WorkingOverlay;
  const QueryEngine on_overlay(g, overlay);
  // The metadata stays Fresh, so this text comes from the caller alone, and the status adds just
  // the overlay warning after it.
  std::vector<std::string> own{"stale durable graph"};
  const auto o = build_envelope<NeighborsResult>(on_overlay, std::nullopt, own, false, 0, 0, std::nullopt);
  // Never deduplicated.
  EXPECT_EQ(o.warnings, (std::vector<std::string>{"stale durable graph",
                                                  "basis is working_overlay: uncommitted working-tree changes "
                                                  "contribute to this answer"}));
  // The refusal is given as a warning with the prefix "invalid cursor: " and stands ahead of the
  // status warnings.
  EXPECT_EQ(invalid_cursor_envelope<NeighborsResult>(on_overlay, CursorError::TooLong).warnings.front(),
            "invalid cursor: cursor exceeds the maximum allowed length");
}

TEST(Records, KeyOrders) {
  GraphNode n = node("symbol:x", GraphNodeKind::Symbol, "src/a.rs");
  n.node_role = NodeRole::from_stored("entry");
  n.symbol_kind = SymbolKind::Function;
  n.manifest_kind = ManifestKind::CargoPackage;
  // Six different numbers, so that two swapped fields would show in the text.
  n.location = GraphSourceLocation{1, 2, 3, 4, 5, 6};
  // Each call uses a fresh writer, because finish consumes it. The result is read unchecked, so
  // the record must be writable.
  auto text = [](const auto& record) {
    json::Writer w;
    write(w, record);
    return *std::move(w).finish();
  };
  EXPECT_EQ(text(FactRef::from_node(n)),
            R"({"id":"symbol:x","kind":"symbol","label":"symbol:x","layer":"physical","role":"entry",)"
            R"("symbol_kind":"function","manifest_kind":"cargo_package","source":{"kind":"file","id":"src/a.rs",)"
            R"("path":"src/a.rs"},"location":{"start_byte":1,"end_byte":2,"start_row":3,"start_column":4,)"
            R"("end_row":5,"end_column":6}})");
  // Unset fields lose their keys altogether instead of being written as null.
  n.symbol_kind.reset();
  n.manifest_kind.reset();
  n.location.reset();
  EXPECT_EQ(text(FactRef::from_node(n)),
            R"({"id":"symbol:x","kind":"symbol","label":"symbol:x","layer":"physical","role":"entry",)"
            R"("source":{"kind":"file","id":"src/a.rs","path":"src/a.rs"}})");

  GraphEdge e = edge("a", "b");
  // The provenance is not stored in the edge; the caller supplies it.
  EXPECT_EQ(text(RelationFact::from_edge(e, RelationProvenance::Persisted)),
            R"({"from":"a","to":"b","kind":"contains","layer":"physical","derivation":"filesystem",)"
            R"("source":{"kind":"directory","id":"<root>","path":"<root>"},"provenance":"persisted"})");
  e.relation_role = RelationRole::from_stored("dev");
  // An all-zero location is still written, because what counts is whether it is set, not its
  // values.
  e.location = GraphSourceLocation{};
  // Only the endpoints are replaced. Kind, role, source and location still come from the stored
  // edge, so an inverse relation keeps its evidence.
  EXPECT_EQ(text(RelationFact::with_endpoints(e, "x", "y", RelationProvenance::QueryDerivedInverse)),
            R"({"from":"x","to":"y","kind":"contains","layer":"physical","role":"dev","derivation":"filesystem",)"
            R"("source":{"kind":"directory","id":"<root>","path":"<root>"},"location":{"start_byte":0,)"
            R"("end_byte":0,"start_row":0,"start_column":0,"end_row":0,"end_column":0},)"
            R"("provenance":"query_derived_inverse"})");

  const FactRef f = FactRef::from_node(node("a"));
  // The fact's own text is spliced into the expectations below, so they check only how each record
  // wraps it.
  const std::string fa = text(f);
  ResolutionOutcome exact{ResolutionKind::Exact, f, {}};
  EXPECT_EQ(text(exact), R"({"outcome":"exact","fact":)" + fa + "}");
  // The outcome decides which keys follow: "fact" for exact, "candidates" for ambiguous, and
  // nothing more for not_found.
  EXPECT_EQ(text(ResolutionOutcome{}), R"({"outcome":"not_found"})");
  EXPECT_EQ(text(ResolutionOutcome{ResolutionKind::Ambiguous, std::nullopt, {f}}),
            R"({"outcome":"ambiguous","candidates":[)" + fa + "]}");
  // No "nodes" or "edges" here, while a found path writes both even when one is empty. A reader
  // can thus tell an empty path from no path.
  EXPECT_EQ(text(PathOutcome{PathOutcomeKind::SearchTruncatedBeforeProof, {}, {}}),
            R"({"outcome":"search_truncated_before_proof"})");
  EXPECT_EQ(text(PathOutcome{PathOutcomeKind::Found, {f}, {}}), R"({"outcome":"found","nodes":[)" + fa +
                                                                    R"(],"edges":[]})");
  EXPECT_EQ(text(DependenciesResult{f, {}, {}, false}),
            R"({"node":)" + fa + R"(,"dependencies":[],"nodes":[],"transitive":false})");
  EXPECT_EQ(text(TestsResult{f, {}, {}}), R"({"node":)" + fa + R"(,"test_targets":[],"relations":[]})");
  EXPECT_EQ(text(NavigationHint{f, HintReason::OwningManifest, 3}),
            R"({"subject":)" + fa + R"(,"reason":"owning_manifest","rank":3})");
  // The outer kind and the inner optional must be set together; the identity is then filled in
  // place.
  OrientOutcome resolved{OrientKind::Resolved, OrientResult{}, {}};
  resolved.resolved->identity = f;
  // The fields of the result stand beside "outcome", not in an object of their own, and empty
  // lists are still written.
  EXPECT_EQ(text(resolved), R"({"outcome":"resolved","identity":)" + fa +
                                R"(,"containment":[],"direct_dependencies":[],"direct_dependents":[],)"
                                R"("relevant_tests":[],"build_surfaces":[],"package_surfaces":[],)"
                                R"("runtime_entrypoints":[],"applicable_governance":[],"navigation_hints":[]})");
  EXPECT_EQ(text(SearchResult{"q", {SearchMatch{f, SearchRank::ExactNormalized, SearchField::RepositoryRelativePath}}}),
            R"({"query":"q","matches":[{"node":)" + fa +
                R"(,"rank":"exact_normalized","matched_field":"repository_relative_path"}]})");
  // The semantics text is passed in by the caller and written as it stands, and each of the four
  // lists keeps its key when empty.
  EXPECT_EQ(text(ImpactResult{f, "structural_only", {}, {}, {}, {}}),
            R"({"target":)" + fa +
                R"(,"impact_semantics":"structural_only","dependents":[],"test_targets":[],)"
                R"("build_package_runtime_surfaces":[],"applicable_governance":[]})");
}

}  // namespace
}  // namespace vantorel::graph::query
