/*
 * Checks how a repository graph stores and orders its contents. Nodes live in a map keyed by id,
 * where a second insertion under the same id changes nothing. Edges are appended as they come and
 * reach their final form in canonicalize_edges, which sorts them and drops equal ones. Most tests
 * fill a graph through add_node or add_edge and then inspect the stored containers or the lookups
 * over them. Package id matching is tested apart from any graph.
 */
#include "graph/model/repository_graph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::graph {

// Lets the test library print an edge as JSON when a comparison fails. It has to stay in the
// namespace of GraphEdge, outside the unnamed one, because the library finds it by the argument's
// type.
void PrintTo(const GraphEdge& e, std::ostream* os) { *os << to_json_text(e); }

namespace {

using types::RecordKind;
using types::RecordRef;

// Layer, derivation, location and role keep their defaults, so edges built here differ just in
// what a test sets.
GraphEdge edge(std::string from, std::string to, GraphEdgeKind kind, RecordRef source = {}) {
  GraphEdge e;
  e.from = std::move(from);
  e.to = std::move(to);
  e.kind = kind;
  e.source = std::move(source);
  return e;
}

TEST(RepositoryGraph, FirstInsertionWins) {
  RepositoryGraph g;
  GraphNode a{"scope:core", GraphNodeKind::Scope, "core", GraphLayer::Governance,
              RecordRef(RecordKind::Scope, "A", "a.json"), {}, {}, {}, {}};
  // Same id, different label and source: a merge or an overwrite would show in either field.
  GraphNode b = a;
  b.label = "other";
  b.source = RecordRef(RecordKind::Scope, "B", "b.json");
  add_node(g, a);
  // The returned reference is to the node in the graph, so for a repeated id the caller gets the
  // earlier node and not the one it passed.
  GraphNode& stored = add_node(g, b);
  EXPECT_EQ(stored, a);
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(g.nodes.at("scope:core").source->id, "A");
}

TEST(RepositoryGraph, NodesIterateInIdByteOrder) {
  RepositoryGraph g;
  // Bytes compare unsigned: a non-ASCII id comes after every ASCII one.
  for (const char* id : {"work:b", "dir:src", "Z", "dir:src/a", "\xc3\xa9t\xc3\xa9", "dir:src-x", "repository"})
    add_node(g, GraphNode{id, GraphNodeKind::File, id, GraphLayer::Physical, {}, {}, {}, {}, {}});
  std::vector<std::string> ids;
  for (const auto& [id, node] : g.nodes) ids.push_back(id);
  // By bytes, "Z" (0x5A) precedes lower-case letters, a prefix precedes its extensions, and "-"
  // (0x2D) precedes "/" (0x2F), so "dir:src-x" separates "dir:src" from "dir:src/a".
  const std::vector<std::string> expected = {"Z",          "dir:src", "dir:src-x",          "dir:src/a",
                                             "repository", "work:b",  "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(ids, expected);
}

TEST(RepositoryGraph, CanonicalOrderUsesPositionsAndAbsentFirst) {
  RepositoryGraph g;
  GraphEdge with_role = edge("a", "b", GraphEdgeKind::Calls);
  with_role.relation_role = relation_role_new("tests");
  GraphEdge with_location = edge("a", "b", GraphEdgeKind::Calls);
  // A location of zeros is still a present location and must not compare equal to an absent one.
  with_location.location = GraphSourceLocation{0, 0, 0, 0, 0, 0};
  GraphEdge contains = edge("x", "y", GraphEdgeKind::Contains);
  GraphEdge reverse = edge("x", "y", GraphEdgeKind::ReverseDependency);
  // This edge and by_source each differ from contains in one field. The expected order puts
  // by_source first, which shows that layer is compared before source.
  GraphEdge by_layer = edge("x", "y", GraphEdgeKind::Contains);
  by_layer.layer = GraphLayer::Physical;
  GraphEdge by_source = edge("x", "y", GraphEdgeKind::Contains, RecordRef(RecordKind::WorkItem, "", ""));
  GraphEdge plain = edge("a", "b", GraphEdgeKind::Calls);
  GraphEdge upper = edge("B", "b", GraphEdgeKind::Calls);
  GraphEdge accented = edge("\xc3\xa9", "b", GraphEdgeKind::DependsOn);

  for (const GraphEdge& e : {with_role, accented, by_source, contains, with_location, plain, by_layer, reverse, plain,
                             upper, plain})
    add_edge(g, e);
  canonicalize_edges(g);

  // The location decides before the role: both absent-location relations come first.
  const std::vector<GraphEdge> expected = {upper,   plain,    with_role, with_location,
                                           reverse, contains, by_source, by_layer, accented};
  EXPECT_EQ(g.edges, expected);
  // Strictly less for each neighbouring pair means sorted and free of duplicates, and ties the
  // comparison function to the order the sort produced.
  for (std::size_t i = 1; i < g.edges.size(); ++i) EXPECT_TRUE(graph_edge_cmp(g.edges[i - 1], g.edges[i]) < 0);
}

TEST(RepositoryGraph, CanonicalisationIsIndependentOfInsertionOrder) {
  // Thirty distinct edges: the pair of i % 7 and i % 5 repeats only after 35 steps. The cast stays
  // in range because there are 23 edge kinds, numbered from 0.
  std::vector<GraphEdge> edges;
  for (int i = 0; i < 30; ++i)
    edges.push_back(edge("n" + std::to_string(i % 7), "m" + std::to_string(i % 5),
                         static_cast<GraphEdgeKind>(i % 23), RecordRef(RecordKind::File, std::to_string(i % 3), "")));
  RepositoryGraph forward;
  RepositoryGraph backward;
  for (const GraphEdge& e : edges) add_edge(forward, e);
  for (auto it = edges.rbegin(); it != edges.rend(); ++it) add_edge(backward, *it);
  canonicalize_edges(forward);
  canonicalize_edges(backward);
  EXPECT_EQ(forward.edges, backward.edges);

  RepositoryGraph empty;
  canonicalize_edges(empty);
  EXPECT_TRUE(empty.edges.empty());
}

TEST(RepositoryGraph, Lookups) {
  RepositoryGraph g;
  add_edge(g, edge("work:A", "work:B", GraphEdgeKind::DependsOn));
  add_edge(g, edge("work:B", "work:A", GraphEdgeKind::ReverseDependency));
  add_edge(g, edge("work:A", "scope:core", GraphEdgeKind::OwnedBy));
  // Shares the prefix "work:A" with the item looked up, so a lookup by prefix instead of by whole
  // id would return one edge too many.
  add_edge(g, edge("work:AB", "work:C", GraphEdgeKind::DependsOn));
  canonicalize_edges(g);

  // Takes the bare item id, while outgoing_edges takes the full node id with "work:". Of the two
  // edges that leave "work:A", just the DependsOn one counts here.
  auto deps = work_item_dependency_edges(g, "A");
  ASSERT_EQ(deps.size(), 1u);
  EXPECT_EQ(deps[0]->to, "work:B");
  EXPECT_EQ(outgoing_edges(g, "work:A").size(), 2u);
  EXPECT_TRUE(outgoing_edges(g, "nowhere").empty());
  // A relation whose ends have no node stays.
  EXPECT_EQ(g.edges.size(), 4u);
  EXPECT_TRUE(g.nodes.empty());
}

TEST(RepositoryGraph, PackageIdMatches) {
  // The manifest kind decides the prefix, and the rest of the id must equal the name as a whole:
  // "too" does not match "tool", while an empty name matches a bare "cargo:". A TypeScript
  // configuration or an absent kind gives no match even for a well-formed npm id.
  EXPECT_TRUE(package_id_matches(ManifestKind::NodePackage, "npm:left-pad", "left-pad"));
  EXPECT_FALSE(package_id_matches(ManifestKind::NodePackage, "cargo:left-pad", "left-pad"));
  EXPECT_TRUE(package_id_matches(ManifestKind::CargoPackage, "cargo:", ""));
  EXPECT_TRUE(package_id_matches(ManifestKind::PythonProject, "python-project:tool", "tool"));
  EXPECT_FALSE(package_id_matches(ManifestKind::PythonProject, "python-project:tool", "too"));
  EXPECT_FALSE(package_id_matches(ManifestKind::TypeScriptConfig, "npm:x", "x"));
  EXPECT_FALSE(package_id_matches(std::nullopt, "npm:x", "x"));
}

}  // namespace
}  // namespace vantorel::graph
