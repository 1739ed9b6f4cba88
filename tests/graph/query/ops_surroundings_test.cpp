// "graph.search", "graph.context", "graph.tests", "graph.impact" and
// "graph.orient" on the governed fixture graph.
#include <gtest/gtest.h>

#include "graph/query/context.hpp"
#include "graph/query/impact.hpp"
#include "graph/query/ops_fixture.hpp"
#include "graph/query/orient.hpp"
#include "graph/query/relations.hpp"
#include "graph/query/search.hpp"
#include "graph/query/tests_query.hpp"
#include "graph/store/loaded_graph.hpp"
#include "graph/store/writer.hpp"
#include "graph/test_support.hpp"

namespace vantorel::graph::query {
namespace {

using testing::fact_ids;
using testing::relation_texts;
using V = std::vector<std::string>;

// Puts search, context, tests, impact and orient to the governed graph and compares ids, order,
// warnings and counts. One search test also writes a graph to a temporary store and reads it back
// as lines, to show that both forms give the same envelope. The orient tests come last and draw on
// the others: they expect relations, governance and tests gathered in one answer and then ranked
// as hints. Warnings are compared whole, so the texts defined here must match the queries word for
// word.
const std::string kNoTest =
    "no direct test relation found for this target at the current extraction tier -- absence here does not prove "
    "no tests exist";
// Begins like kNoTest but lacks the clause on what absence proves. The impact query uses this
// shorter text and the tests query the longer one, so they cannot share a constant.
const std::string kImpactNoTest = "no direct test relation found for this target at the current extraction tier";
const std::string kSemantics =
    "impact_semantics = structural_only: this reflects graph structure, not proven runtime behavior or test outcome";

class Surroundings : public ::testing::Test {
 protected:
  RepositoryGraph graph = testing::governed_graph();
  // Initialised from the graph, so it has to be declared after it.
  QueryEngine engine{graph, testing::fixture_metadata()};
};

// "id rank field" of each match.
V match_texts(const SearchResult& r) {
  // The order of the matches is kept, so a comparison checks the ranking as well as the matches.
  V out;
  for (const SearchMatch& m : r.matches)
    out.push_back(m.node.id + " " + std::string(json::enum_name(m.rank)) + " " +
                  std::string(json::enum_name(m.matched_field)));
  return out;
}

TEST(SearchText, TrimAndLowering) {
  EXPECT_EQ(trim_unicode_whitespace("  Foo  "), "Foo");
  // Each of these spaces takes two or three bytes and has to be removed as a unit. The literal is
  // split because "F" is a hex digit and would be read into the escape.
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80" "Foo\xC2\xA0\t\n"), "Foo");  // ideographic space, no-break space
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83"), "");                       // em space
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  // A letter of two bytes at the edge stays whole: its bytes must not be taken for white space one
  // at a time.
  EXPECT_EQ(trim_unicode_whitespace("\xC3\x89"), "\xC3\x89");
  // Bytes outside ASCII pass through unchanged, so the length of the text stays the same too.
  EXPECT_EQ(ascii_lowercase("AbC\xC3\x89"), "abc\xC3\x89");
}

// Over the store's lines, a search passes over every node whose line cannot
// hold the text (in any case) without reading its fields; the answers are
// those over the graph in memory, for nodes whose lines hold escapes too.
TEST(SearchText, StoredLinesAnswerAsTheGraphInMemory) {
  // A graph of its own, since nodes are added and edges removed below.
  RepositoryGraph graph = testing::governed_graph();
  add_node(graph, testing::make_node("lbl:quoted", GraphNodeKind::Decision, "say \"Foo\" twice", GraphLayer::Governance));
  add_node(graph, testing::make_node("lbl:slash", GraphNodeKind::Decision, "back\\slash FOO", GraphLayer::Governance));
  add_node(graph, testing::make_node("lbl:tab", GraphNodeKind::Decision, "tab\tfoo", GraphLayer::Governance));
  // Near misses before the match, within eight bytes of it.
  add_node(graph, testing::make_node("lbl:near", GraphNodeKind::Decision, "qXqXqXqXQz", GraphLayer::Governance));
  // A store holds no relation at a node it lacks but a dependency's on an
  // item without a record: verification would find the fixture's others
  // dangling (the one from such an item, the concern about a decision that
  // is not recorded).
  std::erase_if(graph.edges, [&](const GraphEdge& e) {
    // This drops 777 -> 042, whose start has no node, and 001 -> "decision:404", whose target has
    // none. The dependency 005 -> 777 stays.
    return !graph.nodes.contains(e.from) || (!graph.nodes.contains(e.to) && e.kind != GraphEdgeKind::DependsOn);
  });
  graph::testing::TempTree tree;
  // Stops the test when the write fails, since everything after it reads the store back.
  ASSERT_TRUE(store::write_durable_graph(tree.root(), graph, "f", std::nullopt, std::nullopt).ok());
  store::VerifiedShards kept = store::verify_keeping_lines(tree.root());
  ASSERT_TRUE(kept.findings.empty());
  // The records are moved out, so nothing may read them from "kept" afterwards. The loaded graph
  // is named and declared before the engine built on it, and so outlives it.
  const store::LoadedGraph lines = store::LoadedGraph::of_lines(std::move(kept.records));
  const QueryEngine from_lines(lines, testing::fixture_metadata());
  // Built after the edges were removed, so both engines stand for the same nodes and relations.
  // The metadata is the same too, or the envelopes would differ.
  const QueryEngine in_memory(graph, testing::fixture_metadata());
  // The texts cover mixed case, characters that a stored line may hold escaped (quote, backslash,
  // tab), letters outside ASCII and a text that matches nothing. For "qz" the label "qXqXqXqXQz"
  // offers four false starts at offsets 0, 2, 4 and 6 before the match at 8.
  for (const char* text : {"foo", "FOO", "\"foo\"", "h FOO", "\\slash", "b\tf", "Bar", "repository", "crit",
                           "\xC3\x89" "CRIT", "nothing like it", "qz", "-QZ"}) {
    SCOPED_TRACE(text);
    // The whole envelope is compared as text, so counts, warnings and order have to agree and not
    // just the matches.
    const auto expected = envelope_text(search(in_memory, text, QueryBounds{}));
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(envelope_text(search(from_lines, text, QueryBounds{})).value(), *expected);
  }
  // Two empty answers would also be equal. These two checks show that matches are really found in
  // the stored lines.
  EXPECT_FALSE(search(from_lines, "\"foo\"", QueryBounds{}).result->matches.empty());
  EXPECT_FALSE(search(from_lines, "qz", QueryBounds{}).result->matches.empty());
}

TEST_F(Surroundings, SearchRanksFieldsAndOrder) {
  auto answer = search(engine, "  Foo  ", QueryBounds{});
  // The answer gives the text as searched, without the white space around it.
  EXPECT_EQ(answer.result->query, "Foo");
  // Better ranks come first and equal ranks follow id order. The two symbols match through their
  // ids, since their label is "run".
  EXPECT_EQ(match_texts(*answer.result),
            (V{"lbl:1 exact label", "lbl:2 exact_normalized label", "lbl:3 prefix label", "lbl:4 substring label",
               "symbol:src/lib.rs:Foo:run substring stable_id", "symbol:src/x.rs:run:Foo substring stable_id"}));
  EXPECT_TRUE(answer.warnings.empty());
  EXPECT_EQ(answer.returned_nodes, 6u);

  // Id and label both exact: the earlier field.
  EXPECT_EQ(match_texts(*search(engine, "Bar", QueryBounds{}).result), V{"Bar exact stable_id"});
  // A path matches before the label; the role is the last field.
  EXPECT_EQ(match_texts(*search(engine, "tests/api.rs", QueryBounds{}).result),
            (V{"file:tests/api.rs exact repository_relative_path"}));
  EXPECT_EQ(match_texts(*search(engine, "test_target", QueryBounds{}).result), (V{"file:tests/api.rs exact node_role"}));
  // Only ASCII letters are lowered.
  EXPECT_EQ(match_texts(*search(engine, "\xC3\x89" "crit", QueryBounds{}).result), V{"lbl:5 exact label"});
  // "CRIT" is lowered to match "crit", which makes the rank exact_normalized. The accented capital
  // keeps its own bytes, so "lbl:6" with the small letter does not match.
  EXPECT_EQ(match_texts(*search(engine, "\xC3\x89" "CRIT", QueryBounds{}).result), V{"lbl:5 exact_normalized label"});

  QueryBounds physical;
  physical.layers = std::vector<GraphLayer>{GraphLayer::Physical};
  // The text also occurs inside the id and the path, but only as a substring. The better rank on
  // the label wins, and field order decides only between equal ranks.
  EXPECT_EQ(match_texts(*search(engine, "main", physical).result),
            (V{"file:src/main.rs prefix label"}));
}

TEST_F(Surroundings, SearchEmptyCapPagingAndCursor) {
  auto empty = search(engine, " \xE3\x80\x80 ", QueryBounds{});
  // A text of white space alone is answered with an empty result and a warning; the result itself
  // is not missing.
  ASSERT_TRUE(empty.result);
  EXPECT_EQ(empty.result->query, "");
  EXPECT_EQ(empty.warnings, V{"empty search text matches nothing"});

  QueryBounds bounds;
  // Six nodes match "foo". The cap leaves five, which pages of two split into 2, 2 and 1, so the
  // sixth is not on any page.
  bounds.max_nodes = 5;
  bounds.page_size = 2;
  V seen;
  for (int page = 0; page < 3; ++page) {
    auto answer = search(engine, "foo", bounds);
    ASSERT_TRUE(answer.result);
    // The warning about the cap is repeated on every page, the last included.
    EXPECT_EQ(answer.warnings, V{"search matched more than max_nodes bound (5); results are paginated from the same "
                                 "deterministic order"});
    for (const SearchMatch& m : answer.result->matches) seen.push_back(m.node.id);
    EXPECT_EQ(answer.truncated, page < 2);
    EXPECT_EQ(answer.next_cursor.has_value(), page < 2);
    // The last page has no cursor, so this line clears it. The loop ends there, as another call
    // would start again at the first page.
    bounds.cursor = answer.next_cursor;
    if (page == 0) {
      // The cursor binds the text and the layers.
      QueryBounds other = bounds;
      other.layers = std::vector<GraphLayer>{GraphLayer::Semantic};
      auto refused = search(engine, "foo", other);
      // Unlike a dependents query, a refused search still has a result, with the text and no
      // matches.
      ASSERT_TRUE(refused.result);
      EXPECT_EQ(refused.result->query, "foo");
      EXPECT_TRUE(refused.result->matches.empty());
      EXPECT_EQ(refused.warnings, V{"invalid cursor: cursor was minted for a different selector/filter request"});
      EXPECT_EQ(search(engine, " foo ", bounds).result->matches.size(), 2u);  // same trimmed text
      // The empty text is noticed before the cursor is checked, so there is no complaint about the
      // cursor.
      EXPECT_TRUE(search(engine, "", bounds).warnings == V{"empty search text matches nothing"});
    }
  }
  // "lbl:2" leads here because "foo" is its exact label, while "lbl:1" matches only after
  // lowering; a search for "Foo" orders them the other way round.
  EXPECT_EQ(seen, (V{"lbl:2", "lbl:1", "lbl:3", "lbl:4", "symbol:src/lib.rs:Foo:run"}));
}

TEST_F(Surroundings, ContextContainmentBothWaysAndCaps) {
  // Edges are taken in both directions: the directory contains two files and is itself contained
  // in the repository. The list is sorted by the first end, so the parent comes last.
  auto answer = context(engine, "dir:src", QueryBounds{});
  EXPECT_EQ(relation_texts(answer.result->containment),
            (V{"dir:src>file:src/lib.rs:contains", "dir:src>file:src/main.rs:contains", "repository>dir:src:contains"}));
  EXPECT_EQ(relation_texts(answer.result->direct_relations), V{"scope:core>dir:src:applies_to"});
  EXPECT_EQ(fact_ids(answer.result->related_nodes),
            (V{"file:src/lib.rs", "file:src/main.rs", "repository", "scope:core"}));
  // The directory itself plus its four related nodes; the edges are three of containment and one
  // direct.
  EXPECT_EQ(answer.returned_nodes, 5u);
  EXPECT_EQ(answer.returned_edges, 4u);
  EXPECT_FALSE(answer.truncated);

  QueryBounds contains;
  contains.relation_kinds = std::vector<GraphEdgeKind>{GraphEdgeKind::Contains};
  EXPECT_TRUE(context(engine, "dir:src", contains).result->direct_relations.empty());
  QueryBounds governance_only;
  // The filter looks at the layer of the edge. The Contains edges here are Physical and drop out,
  // while applies_to is a Governance edge and stays.
  governance_only.layers = std::vector<GraphLayer>{GraphLayer::Governance};
  auto governed = context(engine, "dir:src", governance_only);
  EXPECT_TRUE(governed.result->containment.empty());
  EXPECT_EQ(governed.result->direct_relations.size(), 1u);

  QueryBounds capped;
  capped.max_edges = 0;
  auto cut = context(engine, "dir:src", capped);
  // The cap is applied to each list by itself, and each list has its own warning.
  EXPECT_EQ(cut.warnings, (V{"containment facts exceed max_edges bound (0)", "direct relation facts exceed max_edges bound (0)"}));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.returned_edges, 0u);
  // Together the lists hold four edges, but the longer one has three, so a cap of three cuts
  // neither.
  capped.max_edges = 3;
  auto one_cut = context(engine, "dir:src", capped);
  EXPECT_TRUE(one_cut.warnings.empty());

  QueryBounds few_nodes;
  few_nodes.max_nodes = 1;
  auto few = context(engine, "dir:src", few_nodes);
  EXPECT_EQ(fact_ids(few.result->related_nodes), V{"file:src/lib.rs"});
  // Cutting the related nodes is silent, unlike cutting edges, which sets the flag above. Only the
  // shorter list and the node count show it.
  EXPECT_FALSE(few.truncated);
  EXPECT_EQ(few.returned_nodes, 2u);

  EXPECT_EQ(context(engine, "nope", QueryBounds{}).warnings, V{"node not found: nope"});
}

TEST_F(Surroundings, TestsEitherDirectionAndNotes) {
  // The stored edge runs from the manifest to the test file. Asked from the file, the query
  // reports the far end, so the manifest is listed as the target.
  auto of_file = tests(engine, "file:tests/api.rs", QueryBounds{});
  EXPECT_EQ(fact_ids(of_file.result->test_targets), V{"manifest:Cargo.toml"});
  EXPECT_EQ(relation_texts(of_file.result->relations), V{"manifest:Cargo.toml>file:tests/api.rs:depends_on"});
  EXPECT_EQ(of_file.warnings, V{std::string(kFixtureNote)});
  EXPECT_EQ(of_file.returned_nodes, 2u);
  EXPECT_EQ(of_file.returned_edges, 1u);

  // The same edge seen from its start gives the file.
  auto of_manifest = tests(engine, "manifest:Cargo.toml", QueryBounds{});
  EXPECT_EQ(fact_ids(of_manifest.result->test_targets), V{"file:tests/api.rs"});

  QueryBounds capped;
  capped.max_edges = 0;  // cut silently, so the no-test note follows
  auto cut = tests(engine, "manifest:Cargo.toml", capped);
  EXPECT_TRUE(cut.result->relations.empty());
  EXPECT_EQ(cut.warnings, (V{std::string(kFixtureNote), kNoTest}));

  auto none = tests(engine, "work:001", QueryBounds{});
  // The fixture note comes first in every answer here, whether or not a test was found. The node
  // count of one is the item itself.
  EXPECT_EQ(none.warnings, (V{std::string(kFixtureNote), kNoTest}));
  EXPECT_EQ(none.returned_nodes, 1u);
}

TEST_F(Surroundings, ImpactListsAndSilentCuts) {
  auto manifest = impact(engine, "manifest:Cargo.toml", QueryBounds{});
  const ImpactResult& r = *manifest.result;
  EXPECT_EQ(r.impact_semantics, "structural_only");
  EXPECT_TRUE(r.dependents.empty());
  EXPECT_EQ(fact_ids(r.test_targets), V{"file:tests/api.rs"});
  // The surfaces come from edges in either direction: the configuration file points at the
  // manifest, and the manifest points at its entry point. The test file is kept to its own list.
  EXPECT_EQ(fact_ids(r.build_package_runtime_surfaces), (V{"config:Cargo.toml", "file:src/main.rs"}));
  EXPECT_EQ(manifest.warnings, (V{kSemantics, std::string(kFixtureNote)}));
  // The manifest, one test target and two surfaces. The answer lists nodes and no relations, so
  // its edge count is zero.
  EXPECT_EQ(manifest.returned_nodes, 4u);
  EXPECT_EQ(manifest.returned_edges, 0u);

  QueryBounds bounds;
  // Three items depend on "work:003"; in byte order the third is "work:9", and it is the one
  // dropped.
  bounds.max_nodes = 2;
  bounds.layers = std::vector<GraphLayer>{};  // not read
  auto work = impact(engine, "work:003", bounds);
  // Dependents from the forward edges too, each once, cut silently.
  EXPECT_EQ(fact_ids(work.result->dependents), (V{"work:002", "work:10"}));
  EXPECT_EQ(work.warnings, (V{kSemantics, std::string(kFixtureNote), kImpactNoTest}));

  auto governed = impact(engine, "work:001", QueryBounds{});
  // "decision:404" is not listed, since it has no node to make a fact from.
  EXPECT_EQ(fact_ids(governed.result->applicable_governance), (V{"role:dev", "scope:core"}));
  // "work:006" depends on "work:001" through two records and still appears once.
  EXPECT_EQ(fact_ids(governed.result->dependents), (V{"work:003", "work:006"}));

  // The one edge that reaches "work:042" starts at an id without a record, so no dependent can be
  // listed and only the item itself is counted.
  auto lonely = impact(engine, "work:042", QueryBounds{});
  EXPECT_EQ(lonely.warnings, (V{kSemantics, std::string(kFixtureNote), kImpactNoTest}));
  EXPECT_EQ(lonely.returned_nodes, 1u);
}

NodeSelector selector(SelectorKind kind, std::string value) {
  NodeSelector s;
  s.kind = kind;
  s.value = std::move(value);
  return s;
}

V hint_texts(const OrientResult& r) {
  // The rank is printed as stored in the hint and not counted here, so a gap or a repeated rank
  // would fail a comparison.
  V out;
  for (const NavigationHint& h : r.navigation_hints)
    out.push_back(std::to_string(h.rank) + " " + std::string(json::enum_name(h.reason)) + " " + h.subject.id);
  return out;
}

TEST_F(Surroundings, OrientFileHintsAndSurfaces) {
  auto answer = orient(engine, selector(SelectorKind::RepositoryPath, "src/main.rs"), QueryBounds{});
  // Must hold before the resolved part is read, because an ambiguous or unknown selector does not
  // resolve.
  ASSERT_EQ(answer.result->outcome, OrientKind::Resolved);
  const OrientResult& r = *answer.result->resolved;
  EXPECT_EQ(r.identity.id, "file:src/main.rs");
  // Containment goes by the kind of the edge, so the manifest's Runtime edge is listed next to the
  // directory's Physical one.
  EXPECT_EQ(relation_texts(r.containment),
            (V{"dir:src>file:src/main.rs:contains", "manifest:Cargo.toml>file:src/main.rs:contains"}));
  EXPECT_EQ(fact_ids(r.runtime_entrypoints), V{"manifest:Cargo.toml"});
  // The manifest appears under two reasons. Repeats are dropped within a reason, not across
  // reasons.
  EXPECT_EQ(hint_texts(r), (V{"1 target_source file:src/main.rs", "2 owning_manifest manifest:Cargo.toml",
                              "3 runtime_entrypoint manifest:Cargo.toml"}));
  EXPECT_EQ(answer.warnings, V{std::string(kFixtureNote)});
  // The file and its entry point manifest. The directory shows up only as an end of a relation and
  // is not counted.
  EXPECT_EQ(answer.returned_nodes, 2u);
  EXPECT_EQ(answer.returned_edges, 2u);

  // Build and package surfaces are listed without hints.
  auto manifest = orient(engine, selector(SelectorKind::NodeId, "manifest:Cargo.toml"), QueryBounds{});
  const OrientResult& m = *manifest.result->resolved;
  EXPECT_EQ(fact_ids(m.build_surfaces), V{"config:Cargo.toml"});
  EXPECT_EQ(fact_ids(m.runtime_entrypoints), V{"file:src/main.rs"});
  EXPECT_EQ(fact_ids(m.relevant_tests), V{"file:tests/api.rs"});
  // The test target is also a direct dependency: one hint per reason.
  EXPECT_EQ(hint_texts(m), (V{"1 target_source manifest:Cargo.toml", "2 direct_dependency file:tests/api.rs",
                              "3 relevant_test file:tests/api.rs", "4 runtime_entrypoint file:src/main.rs"}));
  // The manifest itself, plus one build surface, one entry point and one test.
  EXPECT_EQ(manifest.returned_nodes, 4u);
}

TEST_F(Surroundings, OrientWorkItemHintsOrderRepeatsAndCap) {
  auto answer = orient(engine, selector(SelectorKind::WorkItemId, "001"), QueryBounds{});
  const OrientResult& r = *answer.result->resolved;
  EXPECT_EQ(relation_texts(r.direct_dependencies), V{"work:001>work:002:depends_on"});
  // One relation for each dependent, although "work:006" is recorded twice. The direct
  // dependencies of an item do keep such repeats, as the case of "work:006" below shows.
  EXPECT_EQ(relation_texts(r.direct_dependents),
            (V{"work:003>work:001:depends_on:inverse", "work:006>work:001:depends_on:inverse"}));
  EXPECT_EQ(fact_ids(r.applicable_governance), (V{"role:dev", "scope:core"}));
  // Hints follow a fixed order of reasons, with dependencies first, then dependents, then
  // governance. The ranks run on across them.
  EXPECT_EQ(hint_texts(r), (V{"1 direct_dependency work:002", "2 direct_dependent work:003",
                              "3 direct_dependent work:006", "4 applicable_governance role:dev",
                              "5 applicable_governance scope:core"}));
  // One dependency and two dependents make the edges. The nodes are the item and its two
  // governance facts, so the ends of those relations are not counted.
  EXPECT_EQ(answer.returned_edges, 3u);
  EXPECT_EQ(answer.returned_nodes, 3u);

  // Dependents in id order, whichever edge they come from.
  auto of_002 = orient(engine, selector(SelectorKind::NodeId, "work:002"), QueryBounds{});
  EXPECT_EQ(hint_texts(*of_002.result->resolved),
            (V{"1 direct_dependency work:003", "2 direct_dependent work:001", "3 direct_dependent work:006"}));

  // The same subject twice under one reason gives one hint.
  auto of_006 = orient(engine, selector(SelectorKind::NodeId, "work:006"), QueryBounds{});
  // Three relations, two of them to "work:001", give two hints, and the ranks stay consecutive.
  EXPECT_EQ(of_006.result->resolved->direct_dependencies.size(), 3u);
  EXPECT_EQ(hint_texts(*of_006.result->resolved), (V{"1 direct_dependency work:001", "2 direct_dependency work:002"}));

  QueryBounds two;
  // The cap applies to the five hints as ranked, so the later reasons are the first to go and
  // governance gets no hint.
  two.max_nodes = 2;
  auto cut = orient(engine, selector(SelectorKind::WorkItemId, "001"), two);
  EXPECT_EQ(hint_texts(*cut.result->resolved), (V{"1 direct_dependency work:002", "2 direct_dependent work:003"}));
}

TEST_F(Surroundings, OrientUnresolvedSelectors) {
  QueryBounds one;
  // The bound would cut the two candidates in a plain resolve. Orient keeps both and gives no
  // warning.
  one.max_nodes = 1;
  auto ambiguous = orient(engine, selector(SelectorKind::Package, "parser"), one);
  EXPECT_EQ(ambiguous.result->outcome, OrientKind::Ambiguous);
  EXPECT_EQ(fact_ids(ambiguous.result->candidates), (V{"manifest:Cargo.toml", "manifest:web/package.json"}));
  EXPECT_EQ(ambiguous.returned_nodes, 2u);
  EXPECT_TRUE(ambiguous.warnings.empty());

  auto missing = orient(engine, selector(SelectorKind::NodeId, "nope"), QueryBounds{});
  EXPECT_EQ(missing.result->outcome, OrientKind::NotFound);
  // An unknown selector is told by the outcome alone, with no warning and no node counted.
  EXPECT_EQ(missing.returned_nodes, 0u);
  EXPECT_TRUE(missing.warnings.empty());
  auto value = envelope_text(missing);
  ASSERT_TRUE(value.ok());
  // The closing brace right after the outcome is part of the check: a not_found result is written
  // without any other member.
  EXPECT_NE(value->find(R"("result":{"outcome":"not_found"})"), std::string::npos);
}

TEST_F(Surroundings, OrientForeignCursorAndStaleWarnings) {
  QueryBounds search_bounds;
  // A page of one leaves matches over, so that the search has a cursor to give.
  search_bounds.page_size = 1;
  auto minted = search(engine, "foo", search_bounds);
  ASSERT_TRUE(minted.next_cursor);
  QueryBounds bounds;
  bounds.cursor = minted.next_cursor;
  auto answer = orient(engine, selector(SelectorKind::WorkItemId, "001"), bounds);
  const OrientResult& r = *answer.result->resolved;
  // Orient hands the cursor to both dependency parts, and both refuse it and come back empty.
  // Governance does not read it and is still filled.
  EXPECT_TRUE(r.direct_dependencies.empty());
  EXPECT_TRUE(r.direct_dependents.empty());
  EXPECT_EQ(fact_ids(r.applicable_governance), (V{"role:dev", "scope:core"}));
  // Two parts refused the cursor for the same reason, and the warning is expected once.
  EXPECT_EQ(answer.warnings,
            (V{"invalid cursor: cursor was minted for a different operation", std::string(kFixtureNote)}));

  // A dependencies cursor of the same request moves the direct dependencies
  // only; the dependents refuse it.
  QueryBounds paged;
  // The first page takes both records of the dependency on "work:001", so the cursor points at the
  // third relation, the one on "work:002".
  paged.page_size = 2;
  auto direct = dependencies(engine, "work:006", false, paged);
  ASSERT_TRUE(direct.next_cursor);
  paged.cursor = direct.next_cursor;
  auto moved = orient(engine, selector(SelectorKind::WorkItemId, "006"), paged);
  EXPECT_EQ(relation_texts(moved.result->resolved->direct_dependencies), V{"work:006>work:002:depends_on"});
  // This warning comes from the dependents, for which a dependencies cursor belongs to another
  // operation.
  EXPECT_EQ(moved.warnings,
            (V{"invalid cursor: cursor was minted for a different operation", std::string(kFixtureNote)}));

  // Over the same graph and different only in freshness, so the added warnings can have no other
  // cause.
  const QueryEngine stale(graph, testing::fixture_metadata(store::DurableFreshness::Stale));
  auto stale_answer = orient(stale, selector(SelectorKind::WorkItemId, "001"), QueryBounds{});
  // The stale warning is expected at both ends of the list, around the fixture note.
  EXPECT_EQ(stale_answer.warnings, (V{"stale durable graph", std::string(kFixtureNote), "stale durable graph"}));
}

}  // namespace
}  // namespace vantorel::graph::query
