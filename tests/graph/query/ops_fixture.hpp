// A small governed graph built in memory for the query operation tests:
// work items with a chain, a cycle, a self-dependency and a dependency on an
// item without a record; owners and scopes; files in directories, a Cargo
// manifest with an entry point and a test target; symbols with containers;
// labels for the search ranks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "graph/query/engine.hpp"
#include "graph/model/repository_graph.hpp"

namespace vantorel::graph::query::testing {

// An empty label stands for the id.
inline GraphNode make_node(const std::string& id, GraphNodeKind kind, const std::string& label = "",
                           GraphLayer layer = GraphLayer::Physical, std::optional<std::string> path = std::nullopt,
                           std::optional<SymbolKind> symbol_kind = std::nullopt,
                           std::optional<ManifestKind> manifest_kind = std::nullopt,
                           std::optional<std::string> role = std::nullopt) {
  // Whatever the caller leaves out stays at its default, so a governance node made without a path
  // has no file source for a path selector or a path search to match.
  GraphNode n;
  n.id = id;
  n.kind = kind;
  n.label = label.empty() ? id : label;
  n.layer = layer;
  // The path fills both text arguments of the reference. The node id is not derived from it, so a
  // caller has to keep the two in step, as in "file:src/lib.rs" with "src/lib.rs".
  if (path) n.source = types::RecordRef(types::RecordKind::File, *path, *path);
  n.symbol_kind = symbol_kind;
  n.manifest_kind = manifest_kind;
  if (role) n.node_role = node_role_new(*role);
  return n;
}

inline GraphEdge make_edge(const std::string& from, const std::string& to, GraphEdgeKind kind,
                           GraphLayer layer = GraphLayer::Governance, std::optional<std::string> role = std::nullopt) {
  GraphEdge e;
  e.from = from;
  e.to = to;
  e.kind = kind;
  e.layer = layer;
  // The layer alone picks the derivation: Governance gives CanonicalRecord and every other layer
  // gives Manifest, the Physical and Semantic edges included.
  e.derivation = layer == GraphLayer::Governance ? DerivationClass::CanonicalRecord : DerivationClass::Manifest;
  // Every edge starts with the same source record. Two calls with equal arguments therefore give
  // equal edges, and a test that needs two records of one relation has to change the source
  // afterwards.
  e.source = types::RecordRef(types::RecordKind::File, "governance", "governance");
  if (role) e.relation_role = relation_role_new(*role);
  return e;
}

inline QueryGraphMetadata fixture_metadata(store::DurableFreshness freshness = store::DurableFreshness::Fresh) {
  // The three fingerprints agree, as they do for a graph opened without an overlay. Freshness is
  // the one choice left to the caller, so a stale engine differs from a fresh one in nothing else.
  QueryGraphMetadata m;
  m.graph_fingerprint = "fp";
  m.graph_schema_version = 3;
  m.status.basis = store::GraphBasis::Durable;
  m.status.durable_freshness = freshness;
  m.status.coverage = store::GraphCoverageState::Complete;
  m.status.baseline_fingerprint = "fp";
  m.status.effective_fingerprint = "fp";
  return m;
}

inline RepositoryGraph governed_graph() {
  using K = GraphNodeKind;
  using E = GraphEdgeKind;
  using L = GraphLayer;
  RepositoryGraph g;
  // "work:9" and "work:10" are not padded, so byte order (10 before 9) differs from number order
  // and a test can tell which is used. "work:777" is missing from this list although edges below
  // name it, which makes it the item without a record.
  for (const char* id : {"work:001", "work:002", "work:003", "work:004", "work:005", "work:006", "work:9",
                         "work:10", "work:042"})
    add_node(g, make_node(id, K::WorkItem, "", L::Governance));
  add_node(g, make_node("role:dev", K::Role, "", L::Governance));
  add_node(g, make_node("scope:core", K::Scope, "", L::Governance));
  add_node(g, make_node("repository", K::Repository));
  add_node(g, make_node("dir:src", K::Directory, "src", L::Physical, "src"));
  add_node(g, make_node("file:src/lib.rs", K::File, "lib.rs", L::Physical, "src/lib.rs"));
  // The two empty braces skip the symbol kind and the manifest kind to reach the role.
  add_node(g, make_node("file:src/main.rs", K::File, "main.rs", L::Physical, "src/main.rs", {}, {},
                         "runtime_entrypoint"));
  add_node(g, make_node("file:tests/api.rs", K::File, "api.rs", L::Physical, "tests/api.rs", {}, {}, "test_target"));
  // This node and the manifest node after it share one path, and neither is of kind File, so a
  // path selector for "Cargo.toml" finds nothing.
  add_node(g, make_node("config:Cargo.toml", K::ConfigurationFile, "Cargo.toml", L::Physical, "Cargo.toml"));
  add_node(g, make_node("manifest:Cargo.toml", K::Manifest, "cargo:parser", L::Package, "Cargo.toml", {},
                         ManifestKind::CargoPackage));
  // The package name is the part of the label after the colon. "parser" is therefore shared with
  // the Cargo manifest and ambiguous, while "tool" below is unique.
  add_node(g, make_node("manifest:web/package.json", K::Manifest, "npm:parser", L::Package, "web/package.json", {},
                         ManifestKind::NodePackage));
  add_node(g, make_node("manifest:pyproject.toml", K::Manifest, "python-project:tool", L::Package,
                         "pyproject.toml", {}, ManifestKind::PythonProject));
  add_node(g, make_node("symbol:src/lib.rs:module:net", K::Symbol, "net", L::Semantic, "src/lib.rs",
                         SymbolKind::Module));
  // Same label and path as the module above. A symbol selector needs the kind to tell them apart,
  // and a module selector has to skip this one.
  add_node(g, make_node("symbol:src/lib.rs:function:net", K::Symbol, "net", L::Semantic, "src/lib.rs",
                         SymbolKind::Function));
  add_node(g, make_node("symbol:src/lib.rs:Foo:run", K::Symbol, "run", L::Semantic, "src/lib.rs",
                         SymbolKind::Method));
  // "Foo" ends this id, whereas it stands between colons in the method's id above, so a container
  // selector for "Foo" must match the method only.
  add_node(g, make_node("symbol:src/x.rs:run:Foo", K::Symbol, "run", L::Semantic, "src/x.rs", SymbolKind::Function));
  // Search ranks.
  add_node(g, make_node("lbl:1", K::Decision, "Foo", L::Governance));
  // Against the text "foo" the first four labels give one match of each rank: "foo" is exact,
  // "Foo" is exact once lowered, "football" is a prefix and "Tofoo" a substring.
  add_node(g, make_node("lbl:2", K::Decision, "foo", L::Governance));
  add_node(g, make_node("lbl:3", K::Decision, "football", L::Governance));
  add_node(g, make_node("lbl:4", K::Decision, "Tofoo", L::Governance));
  // The literal is split because "c" is a hex digit: written in one piece, the escape would run on
  // into the word.
  add_node(g, make_node("lbl:5", K::Decision, "\xC3\x89" "crit", L::Governance));  // Écrit
  add_node(g, make_node("lbl:6", K::Decision, "\xC3\xA9" "crit", L::Governance));  // écrit
  // Id and label are equal, so an exact search hits two fields and has to choose which one to
  // report.
  add_node(g, make_node("Bar", K::Decision, "Bar", L::Governance));

  // A chain 001 -> 002 -> 003 closed back to 001; 004 depends on itself; 005
  // on an item without a record; 006 on 001 and 002; 9 and 10 on 003 by the
  // forward edge only. Only 001 -> 002 has its stored reverse edge.
  add_edge(g, make_edge("work:001", "work:002", E::DependsOn));
  // Stored from the target back to the dependent, so a query for dependents has to turn the two
  // ends round to report it.
  add_edge(g, make_edge("work:002", "work:001", E::ReverseDependency));
  add_edge(g, make_edge("work:002", "work:003", E::DependsOn));
  add_edge(g, make_edge("work:003", "work:001", E::DependsOn));
  add_edge(g, make_edge("work:004", "work:004", E::DependsOn));
  add_edge(g, make_edge("work:005", "work:777", E::DependsOn));
  add_edge(g, make_edge("work:777", "work:042", E::DependsOn));  // from the item without a record
  add_edge(g, make_edge("work:006", "work:001", E::DependsOn));
  add_edge(g, make_edge("work:006", "work:002", E::DependsOn));
  // The same dependency recorded a second time, by another record.
  GraphEdge again = make_edge("work:006", "work:001", E::DependsOn);
  // The different source keeps the two edges apart. The dependency query is expected to list both,
  // with this one second because "governance" sorts before "governance/again".
  again.source = types::RecordRef(types::RecordKind::File, "governance/again", "governance/again");
  add_edge(g, std::move(again));
  add_edge(g, make_edge("work:9", "work:003", E::DependsOn));
  add_edge(g, make_edge("work:10", "work:003", E::DependsOn));
  add_edge(g, make_edge("work:001", "role:dev", E::OwnedBy));
  add_edge(g, make_edge("work:001", "scope:core", E::Affects));
  // "decision:404" has no node: the relation can be listed, but no fact can be given for its
  // target.
  add_edge(g, make_edge("work:001", "decision:404", E::Concerns));
  add_edge(g, make_edge("role:dev", "scope:core", E::Allows));
  add_edge(g, make_edge("scope:core", "dir:src", E::AppliesTo));
  add_edge(g, make_edge("repository", "dir:src", E::Contains, L::Physical));
  add_edge(g, make_edge("dir:src", "file:src/lib.rs", E::Contains, L::Physical));
  add_edge(g, make_edge("dir:src", "file:src/main.rs", E::Contains, L::Physical));
  // A Contains edge in the Runtime layer: the same edge counts as containment of main.rs and as
  // the link to its entry point.
  add_edge(g, make_edge("manifest:Cargo.toml", "file:src/main.rs", E::Contains, L::Runtime, "entry_point_for"));
  // This edge also has two readings, as a direct dependency of the manifest and as its test
  // relation.
  add_edge(g, make_edge("manifest:Cargo.toml", "file:tests/api.rs", E::DependsOn, L::Test, "tests"));
  add_edge(g, make_edge("config:Cargo.toml", "manifest:Cargo.toml", E::ConfiguredBy, L::Build));
  add_edge(g, make_edge("file:src/lib.rs", "symbol:src/lib.rs:module:net", E::Defines, L::Semantic));
  // Edges were added in reading order, and the tests compare lists in canonical order. Keep this
  // step after the last add_edge, or the late edge stays out of place.
  canonicalize_edges(g);
  return g;
}

template <class R>
std::vector<std::string> fact_ids(const std::vector<R>& facts) {
  // Order and repeats are kept, so a comparison with a plain list also checks sorting and that
  // each id appears once.
  std::vector<std::string> out;
  for (const auto& f : facts) out.push_back(f.id);
  return out;
}

// "from>to:kind" plus ":inverse" for a relation derived by the query.
inline std::vector<std::string> relation_texts(const std::vector<RelationFact>& relations) {
  // Layer, role and source record are left out of the text. Two records of one dependency thus
  // read the same, and a test has to look at the source to tell them apart.
  std::vector<std::string> out;
  for (const RelationFact& r : relations)
    out.push_back(r.from + ">" + r.to + ":" + std::string(json::enum_name(r.kind)) +
                  (r.provenance == RelationProvenance::QueryDerivedInverse ? ":inverse" : ""));
  return out;
}

}  // namespace vantorel::graph::query::testing
