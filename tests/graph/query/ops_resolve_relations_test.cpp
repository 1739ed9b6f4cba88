// Selectors and "graph.resolve"; dependents, dependencies and governance;
// "graph.path"; on the governed fixture graph.
#include <gtest/gtest.h>

#include "graph/query/ops_fixture.hpp"
#include "graph/query/path.hpp"
#include "graph/query/relations.hpp"
#include "graph/query/resolve.hpp"
#include "graph/query/search.hpp"

namespace vantorel::graph::query {
namespace {

using testing::fact_ids;
using testing::relation_texts;
using V = std::vector<std::string>;

// Puts resolve, dependents, dependencies, governance and path to one engine over a graph built
// anew for each test. Answers are reduced to short texts such as "exact work:001" or
// "a>b:depends_on", so that one comparison covers content and order. Most tests then check the
// envelope around the result: warnings, the truncated flag, the cursor and the counts of nodes and
// edges. Paging tests feed the cursor of one answer into the next call, and then into calls that
// must refuse it.
class Ops : public ::testing::Test {
 protected:
  RepositoryGraph graph = testing::governed_graph();
  // Members are initialised in the order they are declared and the engine is built from the graph,
  // so it has to stay below it.
  QueryEngine engine{graph, testing::fixture_metadata()};
};

NodeSelector text_selector(SelectorKind kind, std::string value) {
  // The symbol part keeps its default, so a failure message can print both the value and the
  // symbol name whatever the selector kind.
  NodeSelector s;
  s.kind = kind;
  s.value = std::move(value);
  return s;
}

NodeSelector symbol_selector(std::string name, std::optional<std::string> path = std::nullopt,
                             std::optional<SymbolKind> kind = std::nullopt,
                             std::optional<std::string> container = std::nullopt) {
  NodeSelector s;
  s.kind = SelectorKind::Symbol;
  // Filled by position: name, path, kind, container. An absent part does not narrow the match,
  // which is why "net" alone finds both the module and the function.
  s.symbol = {std::move(name), std::move(path), kind, std::move(container)};
  return s;
}

// "exact id", "ambiguous id id ..." or "not_found".
std::string outcome_text(const ResolutionOutcome& o) {
  // Fact and candidates are appended independently. A result that wrongly filled both would show
  // as extra ids and fail the comparison.
  std::string out(json::enum_name(o.outcome));
  if (o.fact) out += " " + o.fact->id;
  for (const FactRef& f : o.candidates) out += " " + f.id;
  return out;
}

TEST_F(Ops, ResolveEachSelectorKind) {
  using S = SelectorKind;
  // Matching is by exact bytes: "WORK:001", "42" for "042" and "Parser" find nothing. A path may
  // end in one slash, but dot segments, doubled slashes, backslashes, a leading slash and a drive
  // letter are not normalised away and give not_found.
  const struct {
    NodeSelector selector;
    std::string expected;
  } cases[] = {
      {text_selector(S::NodeId, "work:001"), "exact work:001"},
      {text_selector(S::NodeId, "WORK:001"), "not_found"},
      {text_selector(S::WorkItemId, "042"), "exact work:042"},
      {text_selector(S::WorkItemId, "42"), "not_found"},
      {text_selector(S::RepositoryPath, "src/lib.rs"), "exact file:src/lib.rs"},
      {text_selector(S::RepositoryPath, "src/lib.rs/"), "exact file:src/lib.rs"},
      {text_selector(S::RepositoryPath, "./src/lib.rs"), "not_found"},
      {text_selector(S::RepositoryPath, "src/../src/lib.rs"), "not_found"},
      {text_selector(S::RepositoryPath, "src//lib.rs"), "not_found"},
      {text_selector(S::RepositoryPath, "src\\lib.rs"), "not_found"},
      {text_selector(S::RepositoryPath, "/src/lib.rs"), "not_found"},
      {text_selector(S::RepositoryPath, "C:/src/lib.rs"), "not_found"},
      {text_selector(S::RepositoryPath, ""), "not_found"},
      // Only file nodes: a directory and a manifest file are named by id.
      {text_selector(S::RepositoryPath, "src"), "not_found"},
      {text_selector(S::RepositoryPath, "Cargo.toml"), "not_found"},
      {text_selector(S::Package, "parser"), "ambiguous manifest:Cargo.toml manifest:web/package.json"},
      {text_selector(S::Package, "tool"), "exact manifest:pyproject.toml"},
      {text_selector(S::Package, "cargo:parser"), "not_found"},
      {text_selector(S::Package, "Parser"), "not_found"},
      {text_selector(S::Module, "net"), "exact symbol:src/lib.rs:module:net"},
      {text_selector(S::Module, "run"), "not_found"},
      {symbol_selector("net"), "ambiguous symbol:src/lib.rs:function:net symbol:src/lib.rs:module:net"},
      {symbol_selector("net", std::nullopt, SymbolKind::Function), "exact symbol:src/lib.rs:function:net"},
      {symbol_selector("net", "/src/lib.rs"), "not_found"},
      {symbol_selector("net", "src/lib.rs/"), "ambiguous symbol:src/lib.rs:function:net symbol:src/lib.rs:module:net"},
      {symbol_selector("run", "src/x.rs"), "exact symbol:src/x.rs:run:Foo"},
      {symbol_selector("run"), "ambiguous symbol:src/lib.rs:Foo:run symbol:src/x.rs:run:Foo"},
      // ":Foo:" inside the id, not a trailing ":Foo".
      {symbol_selector("run", std::nullopt, std::nullopt, "Foo"), "exact symbol:src/lib.rs:Foo:run"},
      {symbol_selector("Run"), "not_found"},
  };
  for (const auto& c : cases) {
    auto answer = resolve(engine, c.selector, QueryBounds{});
    // "not_found" is an outcome inside a result and not a missing result, so this holds for every
    // row and makes the dereference below valid.
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(outcome_text(*answer.result), c.expected) << c.selector.value << c.selector.symbol.name;
    EXPECT_TRUE(answer.warnings.empty());
    EXPECT_FALSE(answer.truncated);
    const auto kind = answer.result->outcome;
    // An exact match counts one node and an ambiguous one counts its candidates. The default
    // bounds are wide enough here that no candidate is cut.
    EXPECT_EQ(answer.returned_nodes, kind == ResolutionKind::Exact       ? 1u
                                     : kind == ResolutionKind::Ambiguous ? answer.result->candidates.size()
                                                                         : 0u);
    EXPECT_EQ(answer.returned_edges, 0u);
  }
}

TEST_F(Ops, ResolveCapsAmbiguousCandidates) {
  // Zero is a bound like the others and does not mean "no limit": it leaves no candidates, and the
  // outcome is told by the warning.
  for (std::uint64_t cap : {1u, 0u}) {
    QueryBounds bounds;
    bounds.max_nodes = cap;
    auto answer = resolve(engine, text_selector(SelectorKind::Package, "parser"), bounds);
    const std::string n = std::to_string(cap);
    EXPECT_EQ(answer.warnings, V{"ambiguous candidate list exceeds max_nodes bound (" + n + "); showing the first " +
                                 n + " in stable order"});
    EXPECT_EQ(answer.result->candidates.size(), cap);
    EXPECT_EQ(answer.returned_nodes, cap);
    // Candidates have no further pages, so the cut shows in the warning while the flag stays
    // false.
    EXPECT_FALSE(answer.truncated);
  }
  // Orient's resolution keeps every candidate.
  auto all = resolve_for_orient(engine, text_selector(SelectorKind::Package, "parser"));
  // Must hold before std::get, which throws when the variant holds the other alternative.
  ASSERT_TRUE(std::holds_alternative<ResolutionOutcome>(all));
  EXPECT_EQ(std::get<ResolutionOutcome>(all).candidates.size(), 2u);
}

TEST_F(Ops, DependentsOrderProvenanceAndCap) {
  // "work:001" has both edges to "work:002": its own depends_on and the stored reverse one, which
  // is reported with its ends turned so that the dependent comes first. "work:006" has only the
  // forward edge, so its relation is marked as derived by the query.
  auto of_002 = dependents(engine, "work:002", QueryBounds{});
  // Known through both edges: the stored reverse edge wins.
  EXPECT_EQ(relation_texts(of_002.result->dependents), (V{"work:001>work:002:reverse_dependency", "work:006>work:002:depends_on:inverse"}));
  EXPECT_EQ(fact_ids(of_002.result->nodes), (V{"work:001", "work:006"}));
  EXPECT_EQ(of_002.returned_nodes, 2u);
  EXPECT_EQ(of_002.returned_edges, 2u);

  // Byte order of the dependent ids: 10 before 9.
  auto of_003 = dependents(engine, "work:003", QueryBounds{});
  EXPECT_EQ(fact_ids(of_003.result->nodes), (V{"work:002", "work:10", "work:9"}));
  EXPECT_TRUE(of_003.warnings.empty());

  QueryBounds capped;
  // Two limits work in turn. Of the three dependents max_edges keeps "work:002" and "work:10", and
  // page_size then splits those two over two pages.
  capped.max_edges = 2;
  capped.page_size = 1;
  auto first = dependents(engine, "work:003", capped);
  EXPECT_EQ(first.warnings,
            V{"dependent count exceeds max_edges bound (2); only the first 2 in stable order are considered"});
  EXPECT_EQ(fact_ids(first.result->nodes), V{"work:002"});
  // Truncated goes with a next page. On the second page it is false although "work:9" was cut,
  // because that cut is told by the max_edges warning.
  EXPECT_TRUE(first.truncated);
  ASSERT_TRUE(first.next_cursor);
  capped.cursor = first.next_cursor;
  // The cursor binds the node only: other bounds may change.
  capped.relation_kinds = std::vector<GraphEdgeKind>{GraphEdgeKind::Contains};
  auto second = dependents(engine, "work:003", capped);
  EXPECT_EQ(fact_ids(second.result->nodes), V{"work:10"});
  EXPECT_FALSE(second.truncated);
  EXPECT_FALSE(second.next_cursor);

  // The cursor minted for "work:003" is refused as a whole: there is no result, not even a first
  // page.
  auto other_node = dependents(engine, "work:002", capped);
  EXPECT_FALSE(other_node.result);
  EXPECT_EQ(other_node.warnings, V{"invalid cursor: cursor was minted for a different selector/filter request"});
  // The same foreign cursor is still set, yet the unknown node is the only warning, so the node is
  // checked before the cursor.
  auto unknown = dependents(engine, "work:777", capped);
  EXPECT_EQ(unknown.warnings, V{"node not found: work:777"});
  EXPECT_EQ(unknown.returned_nodes, 0u);
}

TEST_F(Ops, DependenciesDirectAndWalkLimits) {
  // False asks for the direct dependencies only, which means edges that start at the node.
  auto direct = dependencies(engine, "work:006", false, QueryBounds{});
  // Two relations to one node (two records) give one node.
  EXPECT_EQ(relation_texts(direct.result->dependencies),
            (V{"work:006>work:001:depends_on", "work:006>work:001:depends_on", "work:006>work:002:depends_on"}));
  // The two relations have equal texts, so the source path shows that the second record is kept
  // and not the first one repeated.
  EXPECT_EQ(direct.result->dependencies[1].source.path, "governance/again");
  EXPECT_EQ(fact_ids(direct.result->nodes), (V{"work:001", "work:002"}));
  EXPECT_FALSE(direct.result->transitive);

  // A warning is due only when something was left unvisited: at depth 0 "work:001" warns because
  // it has a dependency, while "work:042" has none and does not. With max_nodes 1, "work:006"
  // records its edge to "work:001" and stops there, before the second record of that edge.
  const struct {
    std::string node;
    std::uint64_t max_depth, max_nodes, max_edges;
    V relations;
    V nodes;
    bool warned;
  } cases[] = {
      // The cycle: the edge back to the start is recorded, no node added.
      {"work:001", 6, 200, 400, {"work:001>work:002:depends_on", "work:002>work:003:depends_on", "work:003>work:001:depends_on"},
       {"work:002", "work:003"}, false},
      {"work:001", 0, 200, 400, {}, {}, true},
      {"work:001", 1, 200, 400, {"work:001>work:002:depends_on"}, {"work:002"}, true},
      {"work:042", 0, 200, 400, {}, {}, false},
      {"work:006", 6, 1, 400, {"work:006>work:001:depends_on"}, {"work:001"}, true},
      {"work:006", 6, 200, 0, {}, {}, true},
      {"work:004", 6, 200, 400, {"work:004>work:004:depends_on"}, {}, false},
      // The item without a record is walked through but has no fact.
      {"work:005", 6, 200, 400, {"work:005>work:777:depends_on", "work:777>work:042:depends_on"}, {"work:042"}, false},
  };
  for (const auto& c : cases) {
    QueryBounds bounds;
    bounds.max_depth = c.max_depth;
    bounds.max_nodes = c.max_nodes;
    bounds.max_edges = c.max_edges;
    bounds.relation_kinds = std::vector<GraphEdgeKind>{GraphEdgeKind::Contains};  // not read
    auto answer = dependencies(engine, c.node, true, bounds);
    ASSERT_TRUE(answer.result) << c.node;
    EXPECT_EQ(relation_texts(answer.result->dependencies), c.relations) << c.node << " " << c.max_depth;
    EXPECT_EQ(fact_ids(answer.result->nodes), c.nodes) << c.node;
    EXPECT_TRUE(answer.result->transitive);
    // Stopping at max_edges gives this same text, which names only depth and nodes; the row with
    // max_edges 0 expects it.
    const std::string warning = "transitive dependency search stopped at max_depth (" + std::to_string(c.max_depth) +
                                ") or max_nodes (" + std::to_string(c.max_nodes) + ") before exhausting the graph";
    // An empty list is compared too, so an unexpected warning fails the row just as a missing one
    // does.
    EXPECT_EQ(answer.warnings, c.warned ? V{warning} : V{}) << c.node << " " << c.max_depth;
  }
}

TEST_F(Ops, DependenciesPagesKeepTheirNodes) {
  QueryBounds bounds;
  // Paging applies to the relations alone. The walk finds three of them, one for each page, while
  // the node list covers the whole walk and is the same on both pages.
  bounds.page_size = 1;
  auto first = dependencies(engine, "work:001", true, bounds);
  EXPECT_EQ(relation_texts(first.result->dependencies), V{"work:001>work:002:depends_on"});
  EXPECT_EQ(fact_ids(first.result->nodes), (V{"work:002", "work:003"}));
  ASSERT_TRUE(first.next_cursor);
  bounds.cursor = first.next_cursor;
  bounds.layers = std::vector<GraphLayer>{};  // not bound by the cursor, not read
  auto second = dependencies(engine, "work:001", true, bounds);
  EXPECT_EQ(relation_texts(second.result->dependencies), V{"work:002>work:003:depends_on"});
  EXPECT_EQ(fact_ids(second.result->nodes), (V{"work:002", "work:003"}));
  // Node and cursor are unchanged and only the transitive flag differs, so that flag is part of
  // what the cursor binds.
  auto direct = dependencies(engine, "work:001", false, bounds);
  EXPECT_FALSE(direct.result);
  EXPECT_EQ(direct.warnings, V{"invalid cursor: cursor was minted for a different selector/filter request"});
  // A cursor from another operation is refused with its own text, apart from the one for a changed
  // request.
  auto wrong_operation = dependents(engine, "work:001", bounds);
  EXPECT_EQ(wrong_operation.warnings, V{"invalid cursor: cursor was minted for a different operation"});
}

TEST_F(Ops, GovernanceKindsAndCap) {
  // Both of the item's dependency edges and the reverse one are left out, because the list takes
  // governance kinds only.
  auto answer = governance(engine, "work:001", QueryBounds{});
  // The relation to an item without a record is listed; its fact is not.
  EXPECT_EQ(relation_texts(answer.result->relations),
            (V{"work:001>decision:404:concerns", "work:001>role:dev:owned_by", "work:001>scope:core:affects"}));
  EXPECT_EQ(fact_ids(answer.result->facts), (V{"role:dev", "scope:core"}));
  // The queried node is counted with the two facts. The edge count covers all three relations, the
  // one to "decision:404" included.
  EXPECT_EQ(answer.returned_nodes, 3u);
  EXPECT_EQ(answer.returned_edges, 3u);

  QueryBounds bounds;
  bounds.max_edges = 1;
  // A page size of zero has no effect here: one relation is still listed, so the length is set by
  // max_edges alone.
  bounds.page_size = 0;
  auto capped = governance(engine, "scope:core", bounds);
  // Three governance edges meet at "scope:core", two coming in and one going out. Sorted by their
  // first end, the one from "role:dev" leads and is the one kept.
  EXPECT_EQ(relation_texts(capped.result->relations), V{"role:dev>scope:core:allows"});
  EXPECT_EQ(fact_ids(capped.result->facts), V{"role:dev"});
  EXPECT_EQ(capped.warnings, V{"governance relations exceed max_edges bound (1)"});
  EXPECT_FALSE(capped.truncated);
  // Contains is not a governance kind.
  EXPECT_TRUE(governance(engine, "dir:src", bounds).result->relations.size() == 1);
}

TEST_F(Ops, PathOutcomes) {
  // Used for the expected outcome in the table and again below to pick the rows that must carry a
  // warning.
  const std::string truncated = "search_truncated_before_proof";
  // Edges are followed forwards only. An empty layer list allows no layer, unlike an absent one,
  // which sets no filter. A start equal to the target is found even at depth 0, while 001 to 003
  // needs two steps and is cut at depth 1.
  const struct {
    std::string from, to;
    std::uint64_t max_depth = 6, max_nodes = 200, max_edges = 400;
    std::optional<std::vector<GraphLayer>> layers;
    std::optional<std::vector<GraphEdgeKind>> kinds;
    std::string outcome;
    V nodes;
  } cases[] = {
      {"work:001", "work:001", 0, 200, 400, {}, {}, "found", {"work:001"}},
      {"work:001", "work:003", 6, 200, 400, {}, {}, "found", {"work:001", "work:002", "work:003"}},
      {"work:001", "work:003", 1, 200, 400, {}, {}, truncated, {}},
      // The direct edge wins over the longer way.
      {"work:006", "work:002", 6, 200, 400, {}, {}, "found", {"work:006", "work:002"}},
      {"file:tests/api.rs", "work:001", 6, 200, 400, {}, {}, "no_path", {}},
      // Only an incoming edge joins them.
      {"file:src/main.rs", "manifest:Cargo.toml", 6, 200, 400, {}, {}, "no_path", {}},
      {"work:001", "work:002", 6, 200, 400, std::vector<GraphLayer>{}, {}, "no_path", {}},
      {"work:001", "work:002", 0, 200, 400, std::vector<GraphLayer>{}, {}, truncated, {}},
      // The first allowed edge leads to decision:404; the second hits the cut.
      {"work:001", "work:002", 6, 200, 1, {}, {}, truncated, {}},
      {"work:001", "work:002", 6, 1, 400, {}, {}, truncated, {}},
      {"repository", "file:src/lib.rs", 6, 200, 400, {}, std::vector<GraphEdgeKind>{GraphEdgeKind::Contains},
       "found", {"repository", "dir:src", "file:src/lib.rs"}},
      {"work:001", "file:src/lib.rs", 6, 200, 400, {}, std::vector<GraphEdgeKind>{GraphEdgeKind::DependsOn}, "no_path",
       {}},
  };
  for (const auto& c : cases) {
    QueryBounds bounds;
    bounds.max_depth = c.max_depth;
    bounds.max_nodes = c.max_nodes;
    bounds.max_edges = c.max_edges;
    bounds.layers = c.layers;
    bounds.relation_kinds = c.kinds;
    auto answer = path(engine, c.from, c.to, bounds);
    ASSERT_TRUE(answer.result) << c.from << " " << c.to;
    EXPECT_EQ(json::enum_name(answer.result->path.outcome), c.outcome) << c.from << " " << c.to << " " << c.max_depth;
    EXPECT_EQ(fact_ids(answer.result->path.nodes), c.nodes) << c.from << " " << c.to;
    // False even when the search gave up, since a path has no pages. The outcome and the warning
    // carry that fact.
    EXPECT_FALSE(answer.truncated);
    if (c.outcome == truncated) {
      EXPECT_EQ(answer.warnings, V{"path search stopped at max_depth (" + std::to_string(c.max_depth) +
                                   ") / max_nodes (" + std::to_string(c.max_nodes) + ") / max_edges (" +
                                   std::to_string(c.max_edges) + ") before proving connectivity either way"});
    } else {
      EXPECT_TRUE(answer.warnings.empty());
    }
    EXPECT_EQ(answer.returned_nodes, c.nodes.size());
    // A path of n nodes has n - 1 edges, so the path from a node to itself has none. This holds
    // for these rows because every node on their paths has a record.
    EXPECT_EQ(answer.returned_edges, c.outcome == "found" ? c.nodes.size() - 1 : 0u);
  }
  auto found = path(engine, "work:001", "work:003", QueryBounds{});
  EXPECT_EQ(relation_texts(found.result->path.edges),
            (V{"work:001>work:002:depends_on", "work:002>work:003:depends_on"}));
  // The start is checked first.
  EXPECT_EQ(path(engine, "nope", "gone", QueryBounds{}).warnings, V{"node not found: nope"});
  // The start exists here, so the check reaches the target.
  EXPECT_EQ(path(engine, "work:001", "gone", QueryBounds{}).warnings, V{"node not found: gone"});
}

TEST_F(Ops, PathThroughAnEndpointWithoutRecord) {
  // work:777 has no node: the target check refuses it, but a path passes it.
  EXPECT_EQ(path(engine, "work:005", "work:777", QueryBounds{}).warnings, V{"node not found: work:777"});
  // The walk follows edges and not node records, so it can pass an id that has no node.
  auto through = path(engine, "work:005", "work:042", QueryBounds{});
  EXPECT_EQ(json::enum_name(through.result->path.outcome), "found");
  EXPECT_EQ(relation_texts(through.result->path.edges),
            (V{"work:005>work:777:depends_on", "work:777>work:042:depends_on"}));
  // The middle id has no fact and is left out, which gives two nodes for two edges where a path
  // with full records would have three.
  EXPECT_EQ(fact_ids(through.result->path.nodes), (V{"work:005", "work:042"}));
  EXPECT_EQ(through.returned_nodes, 2u);
  EXPECT_EQ(through.returned_edges, 2u);
}

}  // namespace
}  // namespace vantorel::graph::query
