// "analyze" on repositories written to disk: all nine checks in one sorted
// answer through the built engine, its parameter failures, a repository left
// untouched, and the governance-only graph giving the findings of a full
// projection.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "graph/projection/projection.hpp"
#include "graph/test_support.hpp"
#include "json/writer.hpp"
#include "protocol/version.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/engine_runner.hpp"

namespace vantorel::analysis {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

// Puts one work-item document together as text. The id, status and owner land between quotes as
// they are, so they must hold nothing JSON would escape, while affected, depends and criteria are
// pasted in raw and have to be complete JSON arrays already, such as "[]".
std::string work_item(const std::string& id, const std::string& status, const std::string& owner,
                      const std::string& affected, const std::string& depends, const std::string& criteria) {
  return R"({"id":")" + id + R"(","title":"Item )" + id + R"(","status":")" + status + R"(","owner_scope":")" +
         owner + R"(","affected_scopes":)" + affected + R"(,"depends_on":)" + depends +
         R"(,"acceptance_criteria":)" + criteria + R"(,"created":"2026-01-01","updated":"2026-01-02"})";
}

// A governed repository on which every one of the nine checks reports.
void write_governed_repository(const TempTree& tree) {
  // This item feeds several checks at once: AC-1 is pending, AC-2 is satisfied with an empty
  // evidence list, the affected scope "docs" makes it overlap and relate to the query, and its
  // edge to 002 is the middle link of the expected cycle.
  tree.write("work/active/001-core/work-item.json",
             work_item("001", "active", "core", R"(["docs"])", R"(["002"])",
                       R"([{"id":"AC-1","text":"a","state":"pending"},)"
                       R"({"id":"AC-2","text":"b","state":"satisfied","evidence":[]}])"));
  tree.write("work/active/001-core/README.md", "# 001\n");
  // The dependency on "candidate" names the id that a query without candidate_id goes by. It
  // closes the loop candidate -> 001 -> 002 -> candidate and also yields the reverse-dependency
  // fact.
  tree.write("work/proposed/002-docs/work-item.json",
             work_item("002", "proposed", "docs", "[]", R"(["candidate"])",
                       R"([{"id":"AC-1","text":"a","state":"pending"}])"));
  // Number 004 leaves a gap, so 003 is the next free id rather than 005. Being completed keeps
  // this item out of the overlap findings although its owner scope is the candidate's, and its
  // evidenced criterion adds no finding.
  tree.write("work/completed/004-old/work-item.json",
             work_item("004", "completed", "core", "[]", "[]",
                       R"([{"id":"AC-1","text":"a","state":"satisfied","evidence":["EV-1"]}])"));
  // Declaring only these two scopes is what makes "ghost" in the query unknown.
  tree.write("governance/owners.json", R"({"scopes":[{"id":"core"},{"id":"docs"}]})");
  tree.write("governance/frozen-surface.json", R"({"protected":[{"glob":"src/*","reason":"engine core"}]})");
  // AF-1 lies below the scope "core" and is open, so it counts for a candidate owned by "core".
  // AF-2 names the scope itself but is resolved, so the expected answer has no entry for it.
  tree.write("audits/findings/AF-1.json", R"({"id":"AF-1","scope":"core/engine","state":"open"})");
  tree.write("audits/findings/AF-2.json", R"({"id":"AF-2","scope":"core","state":"resolved"})");
  // The root contract covers both candidate paths and the one under src covers a single path,
  // which gives three contract findings in all.
  tree.write("AGENTS.md", "# Contract\n");
  tree.write("src/AGENTS.md", "# Source contract\n");
  tree.write("src/engine.rs", "pub fn run() {}\n");
}

// A bare JSON object, because one test prefixes it with the "params" member name and another
// parses it directly. It has no candidate_id. The id 003 is both an unknown dependency and the
// next free number, and "completed" with "provisional" brings out both provenance findings.
const char* const kQuery =
    R"({"title":"New","owner_scope":"core","affected_scopes":["docs","ghost"],"depends_on":["001","003"],)"
    R"("status":"completed","provenance":"provisional","candidate_paths":["src/engine.rs","docs/x.md"]})";

// Writes a record reference in the member order and without the spaces the engine prints. Answers
// are compared as text, so a changed order here fails the tests even when the JSON means the same.
std::string ref(const std::string& kind, const std::string& id, const std::string& path) {
  return R"({"kind":")" + kind + R"(","id":")" + id + R"(","path":")" + path + R"("})";
}
const std::string kItem1 = ref("work_item", "001", "work/active/001-core/work-item.json");
const std::string kItem2 = ref("work_item", "002", "work/proposed/002-docs/work-item.json");
const std::string kItem4 = ref("work_item", "004", "work/completed/004-old/work-item.json");
// The candidate is not a record on disk, so findings that rest on it alone carry a placeholder
// instead of a path.
const std::string kCandidate = ref("work_item", "candidate", "<candidate>");

// The basis is one or more finished references joined by commas, without the brackets. The tail
// follows the closing bracket and must bring its own leading comma; left empty, the finding ends
// with its basis.
std::string finding(const std::string& kind, const std::string& classification, const std::string& code,
                    const std::string& message, const std::string& basis, const std::string& tail = "") {
  return R"({"kind":")" + kind + R"(","classification":")" + classification + R"(","code":")" + code +
         R"(","message":")" + message + R"(","basis":[)" + basis + "]" + tail + "}";
}
// Starts with a comma because it is passed as the tail of a finding.
std::string remedy(const std::string& text) { return R"(,"remediation":")" + text + "\""; }

// The whole answer, in final order. The two "criteria.pending" findings are
// equal in kind, classification, code and message and keep emission order
// (item 002 is loaded before item 001).
std::string expected_findings() {
  // Kinds follow the order of the checks, not the alphabet. Within a kind, facts precede
  // constraints, then code and message decide: "dependency.reverse" stands before
  // "dependency.cycle" for that reason, and the contract finding for docs/x.md comes first
  // although the query lists src/engine.rs first. The basis of the next-id finding stays in load
  // order: 002, 001, 004.
  const std::vector<std::string> findings = {
      finding("next_work_id", "fact", "next-work-id", "next available work-item id is 003",
              kItem2 + "," + kItem1 + "," + kItem4),
      finding("scope", "constraint", "scope.overlap",
              "candidate overlaps non-terminal work item '001' in declared scopes", kItem1,
              remedy("review the affected scope boundary before activation")),
      finding("scope", "constraint", "scope.overlap",
              "candidate overlaps non-terminal work item '002' in declared scopes", kItem2,
              remedy("review the affected scope boundary before activation")),
      finding("scope", "constraint", "scope.unknown", "candidate references unknown owner/affected scope 'ghost'",
              ref("scope", "governance/owners.json", "governance/owners.json"),
              remedy("select a scope declared in governance/owners.json")),
      finding("dependency", "fact", "dependency.candidate", "candidate depends on work item '001'", kItem1),
      finding("dependency", "fact", "dependency.reverse", "work item '002' depends on candidate", kItem2),
      finding("dependency", "constraint", "dependency.cycle", "candidate dependency would create a dependency cycle",
              kItem1, remedy("remove the candidate edge or choose a non-dependent item")),
      finding("dependency", "constraint", "dependency.unknown", "candidate depends on unknown work item '003'",
              kCandidate, remedy("use an existing work-item id")),
      finding("evidence", "constraint", "criteria.evidence-missing", "satisfied criterion 'AC-2' has no evidence",
              kItem1, remedy("link a concrete evidence run")),
      finding("evidence", "constraint", "criteria.pending", "acceptance criterion 'AC-1' is pending", kItem2,
              remedy("satisfy or explicitly waive the criterion with evidence")),
      finding("evidence", "constraint", "criteria.pending", "acceptance criterion 'AC-1' is pending", kItem1,
              remedy("satisfy or explicitly waive the criterion with evidence")),
      finding("finding", "constraint", "finding.unresolved",
              "unresolved audit finding 'AF-1' is relevant to the candidate scope",
              ref("audit_finding", "AF-1", "audits/findings/AF-1.json"),
              remedy("resolve or explicitly account for the finding before completion")),
      finding("contract", "fact", "contract.applicable", "contract 'AGENTS.md' applies to candidate path 'docs/x.md'",
              ref("contract", "AGENTS.md", "AGENTS.md")),
      finding("contract", "fact", "contract.applicable",
              "contract 'AGENTS.md' applies to candidate path 'src/engine.rs'", ref("contract", "AGENTS.md", "AGENTS.md")),
      finding("contract", "fact", "contract.applicable",
              "contract 'src/AGENTS.md' applies to candidate path 'src/engine.rs'",
              ref("contract", "src/AGENTS.md", "src/AGENTS.md")),
      finding("frozen_surface", "constraint", "frozen.intersection",
              "candidate path 'src/engine.rs' intersects frozen surface 'src/*': engine core",
              ref("frozen_surface", "governance/frozen-surface.json", "governance/frozen-surface.json"),
              remedy("obtain governed operator approval before apply")),
      finding("provenance", "fact", "provenance.completion",
              "completion requires post-state validation and complete evidence", kCandidate),
      finding("provenance", "constraint", "provenance.completed", "completed work must use concrete provenance",
              kCandidate, remedy("ratchet provenance before completing the work item")),
      finding("related_work", "suggestion", "related.explicit-scope",
              "work item '001' is structurally related through an explicit scope", kItem1,
              R"(,"related_records":["001"])"),
      finding("related_work", "suggestion", "related.explicit-scope",
              "work item '002' is structurally related through an explicit scope", kItem2,
              R"(,"related_records":["002"])"),
  };
  std::string out = R"({"findings":[)";
  // The separator goes in front of each entry but the first, so the array has no trailing comma.
  for (std::size_t i = 0; i < findings.size(); ++i) out += (i ? "," : "") + findings[i];
  return out + "]}";
}

// An empty params_member sends a request with no "params" at all, which differs from sending null
// or an empty object. The root is written unescaped, so the temporary path must be free of quotes
// and backslashes.
std::string analyze_request(const fs::path& root, const std::string& params_member) {
  std::string extra = R"("root":")" + root.string() + "\"";
  if (!params_member.empty()) extra += "," + params_member;
  return vantorel::testing::request("analyze", extra);
}

// The envelope is left open after "ok", and each caller adds the result and the closing brace.
// Taking the version from the protocol constant keeps these expectations valid when the engine's
// version changes.
const std::string kResponseHead =
    R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"t-1","engine_version":")" +
    std::string(protocol::ENGINE_VERSION) + R"(","ok":true,)";

// Every entry below the root with its content (files) or a marker (directories).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A sorted map makes two snapshots comparable whatever order the directory iterator returns.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    // Directories get an entry too, so a new empty directory would show up as a difference, just
    // as an added, removed or altered file would.
    out[relative] = entry.is_regular_file() ? graph::testing::read_file(entry.path()) : std::string("<dir>");
  }
  return out;
}

TEST(AnalyzeOperation, AllNineChecksSortedAndNothingWritten) {
  TempTree tree;
  write_governed_repository(tree);
  // Taken after the repository is written and before the engine runs, so any difference later
  // comes from the run.
  const auto before = snapshot(tree.root());
  const auto run = vantorel::testing::run_engine(analyze_request(tree.root(), std::string(R"("params":)") + kQuery));
  EXPECT_EQ(run.exit_code, 0);
  // The comparison is byte for byte and includes the final newline, so order, spacing and member
  // names are all part of what is tested.
  EXPECT_EQ(run.out, kResponseHead + R"("result":)" + expected_findings() + "}\n");
  EXPECT_EQ(snapshot(tree.root()), before);
}

TEST(AnalyzeOperation, ParameterFailures) {
  TempTree tree;
  // Bad parameters are a result of the operation, not a failure of the protocol: "ok" stays true
  // and the same diagnostic appears inside the result and again beside it. The message is pasted
  // into JSON text, so quotes in it must arrive already escaped, as in the "string" case.
  auto domain_failure = [](const std::string& message) {
    const std::string d = R"({"code":"analysis.invalid-parameters","severity":"error","message":")" + message + "\"}";
    return kResponseHead + R"("result":{"success":false,"diagnostics":[)" + d + R"(]},"diagnostics":[)" + d + "]}\n";
  };
  struct Case {
    const char* name;
    std::string params;
    std::string output;
  };
  // Parameters may be an object or a list read by position. Six values are too few for the eight
  // fields and nine too many, but seven pass, so the last field can be left out. An absent list is
  // accepted, as the empty object shows, while an explicit null in its place is not. With no work
  // items, the next id is 001 and its basis is the repository itself.
  const Case cases[] = {
      {"no params", "", domain_failure("invalid type: null, expected struct AnalysisQuery")},
      {"string", R"("params":"x")", domain_failure(R"(invalid type: string \"x\", expected struct AnalysisQuery)")},
      {"null list", R"("params":{"depends_on":null})", domain_failure("invalid type: null, expected a sequence")},
      {"six values", R"("params":[null,null,null,[],[],null])",
       domain_failure("invalid length 6, expected struct AnalysisQuery with 8 elements")},
      {"nine values", R"("params":[null,null,null,[],[],null,null,[],1])",
       domain_failure("invalid length 9, expected fewer elements in array")},
      {"empty object", R"("params":{})",
       kResponseHead + R"("result":{"findings":[)" +
           finding("next_work_id", "fact", "next-work-id", "next available work-item id is 001",
                   ref("repository", "repository", "<root>")) +
           "]}}\n"},
      {"seven values", R"("params":["7",null,null,[],[],null,null])",
       kResponseHead + R"("result":{"findings":[)" +
           finding("next_work_id", "fact", "next-work-id", "next available work-item id is 001",
                   ref("repository", "repository", "<root>")) +
           "]}}\n"},
  };
  // All cases share one empty tree, so the outputs differ by parameters alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = vantorel::testing::run_engine(analyze_request(tree.root(), c.params));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.output);
  }

  // The root is required before the parameters are read.
  const auto no_root = vantorel::testing::run_engine(vantorel::testing::request("analyze", R"("params":null)"));
  // A missing root does fail the process, unlike the parameter errors above, which exit with 0.
  EXPECT_EQ(no_root.exit_code, 1);
  EXPECT_NE(no_root.out.find(R"("code":"repository.root-required")"), std::string::npos) << no_root.out;
}

// The governance layer alone gives the dependency relations of a full
// projection, so the findings are the same on a tree with sources and manifests.
TEST(AnalyzeOperation, GovernanceGraphAnswersLikeTheFullProjection) {
  TempTree tree;
  write_governed_repository(tree);
  // Listing 001 twice lets the end of the test show that a repeated dependency gives a single
  // forward edge.
  tree.write("work/active/005-five/work-item.json",
             work_item("005", "active", "core", "[]", R"(["001","001","002"])", "[]"));
  tree.write("src/lib.rs", "use std::fmt;\npub struct S;\npub fn f() -> S { S }\n");
  tree.write("tools/run.py", "import os\n\ndef main():\n    return os.getcwd()\n");
  tree.write("package.json", R"({"name":"web","dependencies":{"left-pad":"1.0.0"}})");
  tree.write("Cargo.toml", "[package]\nname = \"engine\"\nversion = \"0.1.0\"\n");
  tree.write("web/index.ts", "import { x } from './x';\nexport const y = x;\n");

  const repository::RepositoryContext context =
      repository::load_repository(repository::open_repository_handle(tree.root()));
  const graph::RepositoryGraph full = graph::project_repository_graph(context);
  const graph::RepositoryGraph governance = dependency_graph(context);
  // Guards the comparison below: if the full graph had no extra nodes, equal findings would prove
  // nothing about the smaller graph.
  ASSERT_GT(full.nodes.size(), governance.nodes.size());
  // The parsed items point back at the records they came from, so the context has to outlive them.
  const std::vector<ParsedWorkItem> items = parsed_work_items(context.records());

  // 005 is stored with forward edges, 001 and 002 lie on the dependency loop, and "candidate"
  // stands for a query without an id.
  for (const char* id : {"005", "001", "002", "candidate"}) {
    SCOPED_TRACE(id);
    auto query = query_from_value(json::parse(kQuery).value());
    ASSERT_TRUE(query.ok());
    // For "candidate" the field stays unset, so the fallback to that name is exercised rather than
    // an id given explicitly.
    if (std::string_view(id) != "candidate") query->candidate_id = id;
    // Both sides run the same checks on the same query. This side is handed the full graph, while
    // analyze() receives only the context.
    const AnalysisReport from_full = run_analysis_checks(AnalysisContext{full, context, items}, *query);
    const AnalysisReport from_governance = analyze(*query, context);
    EXPECT_EQ(from_full, from_governance);
  }
  // Equal reports could both lack forward edges, so this part checks that the edges are really
  // there.
  auto query = query_from_value(json::parse(R"({"candidate_id":"005"})").value());
  std::vector<std::string> forward;
  for (const AnalysisFinding& f : analyze(*query, context).findings)
    if (f.code == "dependency.forward") forward.push_back(f.message + " " + f.basis.at(0).id);
  // The last word of each line is the id of the first basis record, the item that declares the
  // edge. Three listed dependencies give two lines.
  EXPECT_EQ(forward, (std::vector<std::string>{"dependency edge work:005 -> work:001 is source-backed 005",
                                               "dependency edge work:005 -> work:002 is source-backed 005"}));
}

}  // namespace
}  // namespace vantorel::analysis
