/*
 * Checks how governance records on disk become nodes and relations of a RepositoryGraph. Most
 * tests write a small tree into a GovernedTree, load it with load_repository and pass
 * context.records() to add_governance_layer; those that compare relations then call
 * canonicalize_edges. Nodes and relations are turned into text lines, so one golden list covers
 * id, kind, label and source. Later tests add the physical layer through project_governance, or
 * run the built engine as a process through graph_response.
 */
#include "graph/projection/governance.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "repository/context.hpp"
#include "repository/governance_fixture.hpp"

namespace vantorel::graph {
namespace {

namespace fs = std::filesystem;
using testing::GovernedTree;
using types::RecordKind;
using types::RecordRef;

std::string ref_text(const RecordRef& r) {
  return std::string(json::enum_name(r.kind)) + "(" + r.id + "|" + r.path + ")";
}

// One line per node: id, kind, label, source.
std::vector<std::string> node_lines(const RepositoryGraph& g) {
  std::vector<std::string> out;
  // Lines follow the iteration order of g.nodes and are not sorted here, so golden lists are
  // written in id order.
  for (const auto& [id, n] : g.nodes)
    out.push_back(id + " " + std::string(json::enum_name(n.kind)) + " '" + n.label + "' " +
                  (n.source ? ref_text(*n.source) : std::string("-")));
  return out;
}

// One line per relation: from -kind-> to, source.
std::vector<std::string> edge_lines(const RepositoryGraph& g) {
  std::vector<std::string> out;
  // Relations come out as stored, so the tests that compare this list call canonicalize_edges
  // first to get a fixed order.
  for (const GraphEdge& e : g.edges)
    out.push_back(e.from + " -" + std::string(json::enum_name(e.kind)) + "-> " + e.to + " " + ref_text(e.source));
  return out;
}

// Builds a work item with fixed status and dates. The extra text is spliced in just before the
// closing brace, so it has to begin with a comma. Callers pass acceptance_criteria through it even
// when the list is empty.
std::string item(std::string_view id, std::string_view title, std::string_view owner, std::string_view extra) {
  return R"({"id":")" + std::string(id) + R"(","title":")" + std::string(title) +
         R"(","status":"active","owner_scope":")" + std::string(owner) +
         R"(","created":"2024-01-01","updated":"2024-01-02")" + std::string(extra) + "}";
}

// Pairs good records with defective ones, so the golden lists prove what is left out as well as
// what is made. A change here has to be carried over to the lists in GoldenNodesAndRelations.
void write_governed_fixture(const GovernedTree& t) {
  // core has an owner and gives a scope, a role and an allows relation; docs has none and gives a
  // scope alone. The entry with the number 7 as its id gives nothing, not even role:x.
  t.write("governance/owners.json",
          R"({"scopes":[{"id":"core","owner":"maintainers"},{"id":"docs"},{"id":7,"owner":"x"}]})");
  // A missing id and a numeric id both fall back to unknown, so three entries end as two nodes.
  t.write("governance/invariants.json", R"({"invariants":[{"id":"INV-1"},{"title":"no id"},{"id":3}]})");
  t.write("governance/frozen-surface.json", R"({"protected":[{"glob":"api/**"},{"glob":"api/**"},{}]})");
  t.write("decisions/ADR-1.md", "---\nid: ADR-1\n---\n# One\n");
  t.write("decisions/ADR-2.md", "---\nid: ADR-2\nsupersedes: ADR-1\n---\n");
  t.write("decisions/README.md", "---\nid: README\n---\n");
  // A policy may supersede decisions: both entries lead to decision: ids, the quotes around ADR-2
  // are dropped, and ADR-0 keeps its relation though it has no record.
  t.write("governance/policies/POL-1.md", "---\nid: POL-1\nsupersedes: [ADR-0, 'ADR-2']\n---\n");
  // Without front matter the id comes from the file name, and the supersedes text in the body
  // makes no relation.
  t.write("governance/policies/POL-2.md", "no front matter, so no supersedes: ADR-1\n");
  t.write("evidence/runs/EV-1.json", R"({"id":"EV-1","work_item":"WI-1"})");
  t.write("evidence/runs/EV-2.json", R"({"id":"EV-2","work_item":"WI-404"})");
  // A numeric work_item keeps this run out altogether: neither evidence:EV-3 nor a relation is
  // expected.
  t.write("evidence/runs/EV-3.json", R"({"id":"EV-3","work_item":3})");
  // Covers several cases at once: ui is missing from the owners file, WI-1 depends on itself, EV-1
  // is listed twice but gives one supported_by relation, and EV-9 has no run and gives neither
  // node nor relation.
  t.write("work/active/WI-1/work-item.json",
          item("WI-1", "First", "core",
               R"(,"affected_scopes":["docs","ui"],"depends_on":["WI-2","WI-1"],"acceptance_criteria":[)"
               R"({"id":"AC-1","text":"Works","state":"satisfied","evidence":["EV-1","EV-1","EV-9"]}])"));
  t.write("work/active/WI-1/README.md", "# WI-1\n");
  // This owner scope is not in owners.json, yet scope:newscope is made with that registry as its
  // source.
  t.write("work/proposed/WI-2/work-item.json", item("WI-2", "Second", "newscope", R"(,"acceptance_criteria":[])"));
  // This item and the broken WI-4 give no node, whereas the unreadable finding F-4 still gets one,
  // named after its file.
  t.write("work/active/WI-3/work-item.json", R"({"id":"WI-3","title":"lacks required fields"})");
  t.write("work/blocked/WI-4/work-item.json", "{broken");
  t.write("AGENTS.md", "# Root contract\n");
  // Binds only items below work/proposed, so WI-2 has two contracts and WI-1 just the root one.
  t.write("work/proposed/AGENTS.md", "# Proposed work contract\n");
  t.write("audits/findings/F-1.json", R"({"id":"F-1","scope":"core"})");
  // With no scope member the path stands in and gives scope:lib, whose source is the finding
  // itself and not the owners registry.
  t.write("audits/findings/F-2.json", R"({"id":"F-2","path":"lib"})");
  // A scope that is present but not a string does not fall back to path: the finding has a node
  // but no concerns relation.
  t.write("audits/findings/F-3.json", R"({"id":"F-3","scope":5,"path":"x"})");
  t.write("audits/findings/F-4.json", "not json");
  t.write("api/v1.txt", "frozen file\n");
}

TEST(GovernanceLayer, GoldenNodesAndRelations) {
  GovernedTree t;
  write_governed_fixture(t);
  repository::RepositoryContext context = repository::load_repository(repository::open_repository_handle(t.root()));
  RepositoryGraph g;
  FrozenSurfaceList frozen = add_governance_layer(g, context.records());
  // Orders relations by from, then to, then kind, as in the list below: both relations from WI-1
  // to itself come before its depends_on relation to WI-2.
  canonicalize_edges(g);

  const std::string owners = "scope(governance/owners.json|governance/owners.json)";
  const std::string inv = "invariant(governance/invariants.json|governance/invariants.json)";
  const std::string fro = "frozen_surface(governance/frozen-surface.json|governance/frozen-surface.json)";
  const std::string wi1 = "work_item(WI-1|work/active/WI-1/work-item.json)";
  const std::string wi2 = "work_item(WI-2|work/proposed/WI-2/work-item.json)";
  const std::string ac1 = "acceptance_criterion(WI-1:AC-1|work/active/WI-1/work-item.json)";
  const std::string root_contract = "contract(AGENTS.md|AGENTS.md)";
  const std::string proposed_contract = "contract(work/proposed/AGENTS.md|work/proposed/AGENTS.md)";
  EXPECT_EQ(node_lines(g), (std::vector<std::string>{
                               "contract:AGENTS.md contract 'AGENTS.md' " + root_contract,
                               "contract:work/proposed/AGENTS.md contract 'work/proposed/AGENTS.md' " + proposed_contract,
                               "criterion:WI-1:AC-1 acceptance_criterion 'Works' " + ac1,
                               "decision:ADR-1 decision 'ADR-1' decision(ADR-1|decisions/ADR-1.md)",
                               "decision:ADR-2 decision 'ADR-2' decision(ADR-2|decisions/ADR-2.md)",
                               "evidence:EV-1 evidence_run 'EV-1' evidence_run(EV-1|evidence/runs/EV-1.json)",
                               "evidence:EV-2 evidence_run 'EV-2' evidence_run(EV-2|evidence/runs/EV-2.json)",
                               "finding:F-1 audit_finding 'F-1' audit_finding(F-1|audits/findings/F-1.json)",
                               "finding:F-2 audit_finding 'F-2' audit_finding(F-2|audits/findings/F-2.json)",
                               "finding:F-3 audit_finding 'F-3' audit_finding(F-3|audits/findings/F-3.json)",
                               "finding:F-4 audit_finding 'F-4' audit_finding(F-4|audits/findings/F-4.json)",
                               "frozen:0:api/** frozen_surface 'api/**' " + fro,
                               "frozen:1:api/** frozen_surface 'api/**' " + fro,
                               "frozen:2:unknown frozen_surface 'unknown' " + fro,
                               "invariant:INV-1 invariant 'INV-1' " + inv,
                               "invariant:unknown invariant 'unknown' " + inv,
                               "policy:POL-1 policy 'POL-1' policy(POL-1|governance/policies/POL-1.md)",
                               "policy:POL-2 policy 'POL-2' policy(POL-2|governance/policies/POL-2.md)",
                               "repository repository 'Vantorel repository' repository(repository|<root>)",
                               "role:maintainers role 'maintainers' " + owners,
                               "scope:core scope 'core' " + owners,
                               "scope:docs scope 'docs' " + owners,
                               "scope:lib scope 'lib' audit_finding(F-2|audits/findings/F-2.json)",
                               "scope:newscope scope 'newscope' " + owners,
                               "scope:ui scope 'ui' " + owners,
                               "work:WI-1 work_item 'First' " + wi1,
                               "work:WI-2 work_item 'Second' " + wi2,
                           }));
  // A reverse_dependency carries the source of the item that declared the dependency: the one from
  // WI-2 to WI-1 shows wi1, since WI-2 itself says nothing about WI-1. Relations to a contract
  // carry the contract as source, not the work item.
  EXPECT_EQ(edge_lines(g),
            (std::vector<std::string>{
                "criterion:WI-1:AC-1 -supported_by-> evidence:EV-1 " + ac1,
                "decision:ADR-2 -supersedes-> decision:ADR-1 decision(ADR-2|decisions/ADR-2.md)",
                "evidence:EV-1 -supports_work_item-> work:WI-1 evidence_run(EV-1|evidence/runs/EV-1.json)",
                "evidence:EV-2 -supports_work_item-> work:WI-404 evidence_run(EV-2|evidence/runs/EV-2.json)",
                "finding:F-1 -concerns-> scope:core audit_finding(F-1|audits/findings/F-1.json)",
                "finding:F-2 -concerns-> scope:lib audit_finding(F-2|audits/findings/F-2.json)",
                "policy:POL-1 -supersedes-> decision:ADR-0 policy(POL-1|governance/policies/POL-1.md)",
                "policy:POL-1 -supersedes-> decision:ADR-2 policy(POL-1|governance/policies/POL-1.md)",
                "repository -constrained_by-> frozen:0:api/** " + fro,
                "repository -constrained_by-> frozen:1:api/** " + fro,
                "repository -constrained_by-> frozen:2:unknown " + fro,
                "repository -constrained_by-> invariant:INV-1 " + inv,
                "repository -constrained_by-> invariant:unknown " + inv,
                "role:maintainers -allows-> scope:core " + owners,
                "work:WI-1 -constrained_by-> contract:AGENTS.md " + root_contract,
                "work:WI-1 -contains-> criterion:WI-1:AC-1 " + wi1,
                "work:WI-1 -owned_by-> scope:core " + wi1,
                "work:WI-1 -affects-> scope:docs " + wi1,
                "work:WI-1 -affects-> scope:ui " + wi1,
                "work:WI-1 -depends_on-> work:WI-1 " + wi1,
                "work:WI-1 -reverse_dependency-> work:WI-1 " + wi1,
                "work:WI-1 -depends_on-> work:WI-2 " + wi1,
                "work:WI-2 -constrained_by-> contract:AGENTS.md " + root_contract,
                "work:WI-2 -constrained_by-> contract:work/proposed/AGENTS.md " + proposed_contract,
                "work:WI-2 -owned_by-> scope:newscope " + wi2,
                "work:WI-2 -reverse_dependency-> work:WI-1 " + wi1,
            }));

  // Every fact is a governance fact drawn from a canonical record, with no
  // semantic extras.
  for (const auto& [id, n] : g.nodes) {
    EXPECT_EQ(n.layer, GraphLayer::Governance) << id;
    EXPECT_FALSE(n.symbol_kind || n.location || n.manifest_kind || n.node_role) << id;
  }
  for (const GraphEdge& e : g.edges) {
    EXPECT_EQ(e.layer, GraphLayer::Governance);
    EXPECT_EQ(e.derivation, DerivationClass::CanonicalRecord);
    EXPECT_FALSE(e.location || e.relation_role);
  }
  EXPECT_EQ(json::write_compact(to_value(g.nodes.at("work:WI-2"))),
            R"({"id":"work:WI-2","kind":"work_item","label":"Second","layer":"governance","source":)"
            R"({"kind":"work_item","id":"WI-2","path":"work/proposed/WI-2/work-item.json"}})");

  // The lines below index the list, so the test stops here if the count is off. The list keeps
  // repeated globs and the order of the entries.
  ASSERT_EQ(frozen.size(), 3u);
  EXPECT_EQ(frozen[0].node_id, "frozen:0:api/**");
  EXPECT_EQ(frozen[1].node_id, "frozen:1:api/**");
  EXPECT_EQ(frozen[2].glob, "unknown");
}

// A scope named by several records needs one source. WI-A is expected although work/active/WI-B
// sorts before work/proposed/WI-A as a path, and the finding that also names core does not win
// over a work item.
TEST(GovernanceLayer, ScopeSourceWithoutOwnersRegistryIsTheFirstWorkItem) {
  GovernedTree t;
  t.write("work/proposed/WI-A/work-item.json", item("WI-A", "A", "core", R"(,"acceptance_criteria":[])"));
  t.write("work/active/WI-B/work-item.json", item("WI-B", "B", "core", R"(,"acceptance_criteria":[])"));
  t.write("audits/findings/F.json", R"({"scope":"core"})");
  repository::RepositoryContext context = repository::load_repository(repository::open_repository_handle(t.root()));
  RepositoryGraph g;
  add_governance_layer(g, context.records());
  ASSERT_TRUE(g.nodes.at("scope:core").source);
  EXPECT_EQ(*g.nodes.at("scope:core").source,
            RecordRef(RecordKind::WorkItem, "WI-A", "work/proposed/WI-A/work-item.json"));

  // An owners registry whose JSON does not read still serves as the source.
  t.write("governance/owners.json", "{");
  // The first context was loaded before owners.json existed, so the tree is loaded again. A fresh
  // graph keeps the earlier source of scope:core out of the comparison.
  context = repository::load_repository(repository::open_repository_handle(t.root()));
  RepositoryGraph g2;
  add_governance_layer(g2, context.records());
  EXPECT_EQ(*g2.nodes.at("scope:core").source,
            RecordRef(RecordKind::Scope, "governance/owners.json", "governance/owners.json"));
}

// Two run files share one id. The criterion leads to the first, A.json, while supports_work_item
// has B.json as its source because only that run names a work item. Both relations still meet at
// the one node evidence:EV-X.
TEST(GovernanceLayer, EvidenceIdsResolveToTheFirstRunCarryingThem) {
  GovernedTree t;
  t.write("evidence/runs/A.json", R"({"id":"EV-X"})");
  t.write("evidence/runs/B.json", R"({"id":"EV-X","work_item":"WI-1"})");
  t.write("work/active/WI-1/work-item.json",
          item("WI-1", "One", "core", R"(,"acceptance_criteria":[{"id":"AC","text":"t","state":"pending",)"
                                      R"("evidence":["EV-X","B"]}])"));
  repository::RepositoryContext context = repository::load_repository(repository::open_repository_handle(t.root()));
  RepositoryGraph g;
  add_governance_layer(g, context.records());
  canonicalize_edges(g);
  // The criterion's step comes first, so its node (the first run's) is kept;
  // an id is matched against record ids, never against file stems.
  ASSERT_TRUE(g.nodes.count("evidence:EV-X"));
  EXPECT_EQ(*g.nodes.at("evidence:EV-X").source, RecordRef(RecordKind::EvidenceRun, "EV-X", "evidence/runs/A.json"));
  EXPECT_FALSE(g.nodes.count("evidence:B"));
  const std::string a = "evidence_run(EV-X|evidence/runs/A.json)";
  const std::string b = "evidence_run(EV-X|evidence/runs/B.json)";
  const std::string ac = "acceptance_criterion(WI-1:AC|work/active/WI-1/work-item.json)";
  const std::string wi = "work_item(WI-1|work/active/WI-1/work-item.json)";
  EXPECT_EQ(edge_lines(g), (std::vector<std::string>{"criterion:WI-1:AC -supported_by-> evidence:EV-X " + ac,
                                                     "evidence:EV-X -supports_work_item-> work:WI-1 " + b,
                                                     "work:WI-1 -contains-> criterion:WI-1:AC " + wi,
                                                     "work:WI-1 -owned_by-> scope:core " + wi}));
}

// The builders join their parts with colons and escape nothing: the space in WI 1 and the colon in
// AC:1 stay, and an empty id leaves the bare prefix policy:.
TEST(GovernanceLayer, IdBuildersAndHelpers) {
  EXPECT_EQ(work_node_id("WI 1"), "work:WI 1");
  EXPECT_EQ(criterion_node_id("WI-1", "AC:1"), "criterion:WI-1:AC:1");
  EXPECT_EQ(record_node_id(RecordKind::Decision, "ADR-1"), "decision:ADR-1");
  EXPECT_EQ(record_node_id(RecordKind::Policy, ""), "policy:");
  EXPECT_EQ(frozen_node_id(12, "a/**"), "frozen:12:a/**");

  // Strings are kept in order and other values are skipped, so a, 1, b, null gives a and b. A lone
  // string counts as a list of one, and a null pointer gives an empty list.
  json::Value mixed(json::Array{json::Value("a"), json::Value(1), json::Value("b"), json::Value(nullptr)});
  EXPECT_EQ(superseded_ids(&mixed), (std::vector<std::string>{"a", "b"}));
  json::Value one("x");
  EXPECT_EQ(superseded_ids(&one), (std::vector<std::string>{"x"}));
  for (const json::Value& v : {json::Value(3), json::Value(nullptr), json::Value(json::Object{})})
    EXPECT_TRUE(superseded_ids(&v).empty());
  EXPECT_TRUE(superseded_ids(nullptr).empty());

  // Matching goes by whole path parts: /r/work/a covers itself and what lies below it, but not
  // /r/work/ab, which merely starts with the same characters. A trailing slash on the directory
  // changes nothing, and case counts.
  EXPECT_TRUE(contract_applies_to("/r/work/a/work-item.json", "/r"));
  EXPECT_TRUE(contract_applies_to("/r/work/a", "/r/work/a"));
  EXPECT_TRUE(contract_applies_to("/r/work/a/x.json", "/r/work/a/"));
  EXPECT_FALSE(contract_applies_to("/r/work/ab/work-item.json", "/r/work/a"));
  EXPECT_FALSE(contract_applies_to("/r/work", "/r/work/a"));
  EXPECT_FALSE(contract_applies_to("/r/Work/a/x.json", "/r/work"));
}

// The governance layer alone makes no file nodes, so links between files and frozen entries need
// project_governance, which takes the sources projected beforehand from the same context.
TEST(GovernanceLayer, ProjectionHandsFrozenSurfacesToThePhysicalLayer) {
  GovernedTree t;
  t.write("governance/frozen-surface.json", R"({"protected":[{"glob":"api/**"},{"glob":"api/**"}]})");
  t.write("api/v1.txt", "frozen file\n");
  repository::RepositoryContext context = repository::load_repository(repository::open_repository_handle(t.root()));
  SourceProjection sources = project_sources(context.repository(), context.git());
  RepositoryGraph g = project_governance(context, sources);

  // The governance root node wins over the physical layer's root directory.
  EXPECT_EQ(g.nodes.at("repository").label, "Vantorel repository");
  EXPECT_EQ(g.nodes.at("repository").layer, GraphLayer::Governance);
  ASSERT_TRUE(g.nodes.count("file:api/v1.txt"));
  // Either direction is accepted, so the test fixes the number of links and not which end is the
  // file. Two are expected because the entries with equal globs are separate nodes.
  int frozen_links = 0;
  for (const GraphEdge& e : g.edges)
    if ((e.from == "file:api/v1.txt" && e.to.rfind("frozen:", 0) == 0) ||
        (e.to == "file:api/v1.txt" && e.from.rfind("frozen:", 0) == 0))
      ++frozen_links;
  EXPECT_EQ(frozen_links, 2);
}

// The root node needs no record on disk: its source is the fixed pair of repository and <root>.
TEST(GovernanceLayer, EmptyRepositoryHasOnlyTheRootNode) {
  GovernedTree t;
  repository::RepositoryContext context = repository::load_repository(repository::open_repository_handle(t.root()));
  RepositoryGraph g;
  EXPECT_TRUE(add_governance_layer(g, context.records()).empty());
  EXPECT_EQ(node_lines(g), (std::vector<std::string>{
                               "repository repository 'Vantorel repository' repository(repository|<root>)"}));
  EXPECT_TRUE(g.edges.empty());
}

// Runs the built engine's "graph" operation on `root` and returns the parsed response.
json::Value graph_response(const fs::path& root) {
  // The request goes into a tree of its own, so writing it does not change the repository being
  // read. The scratch tree has to outlive the command that reads the file.
  GovernedTree scratch;
  fs::path request = GovernedTree::write_at(
      scratch.outside() / "request.json",
      R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"g","operation":"graph","root":")" +
          root.string() + R"("})");
  std::string command = std::string("'") + VANTOREL_ENGINE_PATH + "' < '" + request.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // Output may be longer than the buffer, so chunks are appended until fread returns 0. Passing
    // n keeps a short last chunk from adding stale bytes.
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  auto parsed = json::parse(out);
  EXPECT_TRUE(parsed.ok()) << out;
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

TEST(GovernanceLayer, GraphOperationAnswersGovernanceBeforePhysicalAndNeverEchoesOutsideFiles) {
  GovernedTree t;
  const std::string secret = "SECRET-OUTSIDE-SCOPE";
  GovernedTree::write_at(t.outside() / "owners.json", R"({"scopes":[{"id":")" + secret + R"(","owner":"x"}]})");
  t.link("governance/owners.json", t.outside() / "owners.json");
  t.write("work/active/WI-1/work-item.json",
          item("WI-1", "First", "core", R"(,"depends_on":["WI-GONE"],"acceptance_criteria":[])"));
  json::Value response = graph_response(t.root());
  ASSERT_TRUE(response.get("ok") && *response.get("ok")->as_bool());
  const json::Value* nodes = response.get("result") ? response.get("result")->get("nodes") : nullptr;
  ASSERT_NE(nodes, nullptr);
  ASSERT_NE(nodes->get("work:WI-1"), nullptr);
  EXPECT_EQ(*nodes->get("work:WI-1")->get("layer")->as_string(), "governance");
  // The governance root node wins over the physical root directory.
  EXPECT_EQ(*nodes->get("repository")->get("label")->as_string(), "Vantorel repository");
  // The owners file leads outside the root: it counts as absent, so the scope
  // takes the work item as its source.
  EXPECT_EQ(*nodes->get("scope:core")->get("source")->get("kind")->as_string(), "work_item");
  // The whole response is searched, not just the nodes, so the text would also be found in a
  // relation or a message.
  EXPECT_EQ(json::write_compact(response).find(secret), std::string::npos);
  // A relation to a work item without a record stays as made.
  bool dangling = false;
  for (const json::Value& e : *response.get("result")->get("edges")->as_array())
    if (*e.get("from")->as_string() == "work:WI-1" && *e.get("to")->as_string() == "work:WI-GONE") dangling = true;
  EXPECT_TRUE(dangling);
  // The missing target gets no node of its own, so whoever follows relations has to expect ids
  // that are absent from nodes.
  EXPECT_EQ(nodes->get("work:WI-GONE"), nullptr);
}

}  // namespace
}  // namespace vantorel::graph
