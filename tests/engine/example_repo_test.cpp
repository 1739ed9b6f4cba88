// The shipped example repository, end to end through the built engine: it
// validates without a single diagnostic and every operation succeeds on it,
// as the README and the example script promise a new user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graph/test_support.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "repository/context.hpp"
#include "repository/governance_loader.hpp"
#include "support/engine_call.hpp"
#include "support/padded_json.hpp"
#include "validation/validation.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;
using testing::Answer;
using testing::call;
using testing::member_text;
using testing::result_of;

// The example copied into a fresh git repository, as scripts/example.sh does.
class ExampleRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(VANTOREL_EXAMPLES_DIR) / "governed-repo", tree.root(), fs::copy_options::recursive);
    graph::testing::git(root(), "init -q");
    graph::testing::git(root(), "add -A");
    graph::testing::git(root(), "commit -q -m example");
  }

  const fs::path& root() const { return tree.root(); }

  // Calls `operation` and expects a successful answer (exit code 0, "ok" true).
  Answer succeed(const std::string& operation, const std::string& params = "null") {
    Answer a = call(operation, root(), params);
    EXPECT_EQ(a.exit_code, 0) << operation << ": " << a.out;
    EXPECT_EQ(member_text(a.response, {"ok"}), "true") << operation << ": " << a.out;
    return a;
  }

  // The "result" of a successful answer.
  json::Value result(const std::string& operation, const std::string& params = "null") {
    return result_of(succeed(operation, params));
  }

  // "validate" answers valid with no diagnostic of any severity.
  void expect_clean() {
    Answer a = succeed("validate");
    EXPECT_EQ(json::write_compact(result_of(a)),
              R"({"valid":true,"error_count":0,"warning_count":0,"diagnostics":[]})");
    EXPECT_EQ(a.response.get("diagnostics"), nullptr) << a.out;
  }

  // A work-item operation applied and validated.
  void expect_applied(const std::string& operation, const std::string& params, const std::string& changed) {
    Answer a = succeed(operation, params);
    const json::Value& r = result_of(a);
    EXPECT_EQ(member_text(r, {"success"}), "true") << operation << ": " << a.out;
    EXPECT_EQ(member_text(r, {"rolled_back"}), "false") << operation;
    EXPECT_EQ(member_text(r, {"changed_paths"}), changed) << operation;
    EXPECT_EQ(member_text(r, {"diagnostics"}), "[]") << operation;
  }

  TempTree tree;
};

TEST_F(ExampleRepository, ValidatesCleanAndAnswersTheGovernanceOperations) {
  // The assurance mapping carries "$schema" and "version", the first members
  // of its record format.
  expect_clean();

  const json::Value snapshot = result("assurance.snapshot", R"({"mapping_id":"change-review"})");
  EXPECT_EQ(member_text(snapshot, {"mapping_digest"}).size(), 64u);
  std::vector<std::string> references;
  for (const json::Value& r : *snapshot.get("references")->as_array()) {
    EXPECT_EQ(member_text(r, {"digest"}).size(), 64u) << json::write_compact(r);  // neither absent nor unresolvable
    references.push_back(member_text(r, {"category"}) + " " + member_text(r, {"kind"}) + " " + member_text(r, {"ref"}));
  }
  EXPECT_EQ(references, (std::vector<std::string>{"control policy POL-001", "control invariant INV-001",
                                                  "control decision ADR-001", "implementation test tests/count.rs",
                                                  "implementation work_item 001", "evidence evidence_run EV-001"}));

  const json::Value analysis = result(
      "analyze", R"({"candidate_id":"002","owner_scope":"core","depends_on":["001"],"candidate_paths":["src/lib.rs"]})");
  const json::Value* findings = analysis.get("findings");
  ASSERT_NE(findings, nullptr);
  ASSERT_FALSE(findings->as_array()->empty());
  EXPECT_EQ(member_text(findings->as_array()->front(), {"message"}), "next available work-item id is 003");

  const json::Value graph = result("graph");
  EXPECT_NE(graph.get("nodes")->as_object()->find("work:002"), nullptr);
}

TEST_F(ExampleRepository, WorkItemOperationsApplyAndLeaveItClean) {
  expect_applied("work.create", R"({"title":"Count characters","date":"2026-12-01"})",
                 R"(["audits/reports/dashboard.md","work/active/003-count-characters/README.md",)"
                 R"("work/active/003-count-characters/work-item.json"])");
  expect_applied("work.propose", R"({"title":"Count sentences","date":"2026-12-02"})",
                 R"(["audits/reports/dashboard.md","work/proposed/004-count-sentences/README.md",)"
                 R"("work/proposed/004-count-sentences/work-item.json"])");
  expect_applied("work.amend_proposal", R"({"id":"002","title":"Count lines and paragraphs","date":"2026-12-03"})",
                 R"(["audits/reports/dashboard.md","work/proposed/002-count-lines/work-item.json"])");
  expect_clean();
}

TEST_F(ExampleRepository, GraphLifecycleAndEveryQueryOnARealNode) {
  EXPECT_NE(member_text(result("graph.build"), {"node_count"}), "0");
  for (const char* operation : {"graph.status", "graph.verify"}) {
    const json::Value status = result(operation);
    EXPECT_EQ(member_text(status, {"freshness"}), "fresh") << operation;
    EXPECT_EQ(member_text(status, {"diagnostics"}), "[]") << operation;
  }

  // Each query names a node of the example; the answer is about that node.
  const struct {
    const char* operation;
    const char* params;
    std::vector<const char*> answered;
    const char* node;
  } queries[] = {
      {"graph.resolve", R"({"selector":{"type":"repository_path","value":"src/lib.rs"}})", {"fact", "id"},
       "file:src/lib.rs"},
      {"graph.search", R"({"text":"count_words"})", {"query"}, "count_words"},
      {"graph.context", R"({"node_id":"file:src/lib.rs"})", {"identity", "id"}, "file:src/lib.rs"},
      {"graph.neighbors", R"({"node_id":"file:src/count.rs"})", {"node", "id"}, "file:src/count.rs"},
      {"graph.path", R"({"from":"dir:src","to":"symbol:rust:src/count.rs:function:count_words"})", {"to", "id"},
       "symbol:rust:src/count.rs:function:count_words"},
      {"graph.dependencies", R"({"node_id":"work:002"})", {"node", "id"}, "work:002"},
      {"graph.dependents", R"({"node_id":"work:001"})", {"node", "id"}, "work:001"},
      {"graph.tests", R"({"node_id":"manifest:Cargo.toml"})", {"node", "id"}, "manifest:Cargo.toml"},
      {"graph.governance", R"({"node_id":"work:001"})", {"node", "id"}, "work:001"},
      {"graph.impact", R"({"node_id":"file:src/lib.rs"})", {"target", "id"}, "file:src/lib.rs"},
      {"graph.orient", R"({"selector":["repository_path","src/count.rs"]})", {"identity", "id"}, "file:src/count.rs"},
  };
  for (const auto& q : queries) {
    const json::Value envelope = result(q.operation, q.params);
    const json::Value* answer = envelope.get("result");
    ASSERT_NE(answer, nullptr) << q.operation;
    EXPECT_EQ(member_text(*answer, q.answered), q.node) << q.operation;
    EXPECT_NE(member_text(envelope, {"returned_nodes"}), "0") << q.operation;
    EXPECT_EQ(member_text(envelope, {"status", "durable_freshness"}), "fresh") << q.operation;
  }

  // A change makes the store stale; an update brings it back.
  expect_applied("work.create", R"({"title":"Count characters","date":"2026-12-01"})",
                 R"(["audits/reports/dashboard.md","work/active/003-count-characters/README.md",)"
                 R"("work/active/003-count-characters/work-item.json"])");
  EXPECT_EQ(member_text(result("graph.status"), {"freshness"}), "stale");
  EXPECT_EQ(member_text(result("graph.update"), {"freshness"}), "fresh");
  EXPECT_EQ(json::write_compact(result("graph.reconcile-merge")), R"({"outcome":"nothing_to_reconcile"})");
  expect_clean();

  EXPECT_EQ(json::write_compact(result("graph.disable")), R"({"disabled":true})");
  EXPECT_FALSE(fs::exists(root() / "zul"));
  EXPECT_EQ(member_text(result("graph.status"), {"capability_state"}), "explicit_disabled");
  expect_clean();
}

// The mistake that the example script shows: a record edited by hand leaves
// the generated dashboard behind, and regenerating it is the fix.
TEST_F(ExampleRepository, HandEditedWorkItemNeedsTheDashboardRegenerated) {
  expect_applied("work.create", R"({"title":"Count characters","date":"2026-12-01"})",
                 R"(["audits/reports/dashboard.md","work/active/003-count-characters/README.md",)"
                 R"("work/active/003-count-characters/work-item.json"])");
  const fs::path record = root() / "work/active/003-count-characters/work-item.json";
  std::string content = graph::testing::read_file(record);
  const std::string title = "\"title\": \"Count characters\"";
  ASSERT_NE(content.find(title), std::string::npos) << content;
  content.replace(content.find(title), title.size(), "\"title\": \"Count characters and bytes\"");
  tree.write("work/active/003-count-characters/work-item.json", content);

  const json::Value invalid = result("validate");
  EXPECT_EQ(json::write_compact(invalid),
            R"({"valid":false,"error_count":1,"warning_count":0,"diagnostics":[{"code":"dashboard.stale",)"
            R"("severity":"error","message":"generated dashboard is stale; run `vantorel dashboard --root .` and )"
            R"(commit the result","path":"audits/reports/dashboard.md"}]})");

  EXPECT_EQ(json::write_compact(result("dashboard.write")), R"({"path":"audits/reports/dashboard.md"})");
  expect_clean();
}

// A list of `count` zeros: raw samples, a short text whose parsed value holds
// many times its size (a 40 MiB one passes the 1 GiB a load may hold).
std::string zeros(std::size_t count) { return testing::zero_list(count); }

// A valid evidence run of the example's work item 001 carrying `samples`.
std::string run_with_samples(const std::string& id, const std::string& samples) {
  return R"({"id":")" + id +
         R"(","timestamp":"2026-11-20T10:15:00Z","work_item":"001","result":"passed","commands":[],)"
         R"("artifacts":[],"environment":{},"samples":)" +
         samples + "}";
}

// The raw samples of the field beside the example: a record that could not
// be judged leaves the repository not valid, so a work item's creation,
// which judges the repository afterwards, is rolled back until the samples
// leave the records (the answers at a small total are checked below, at
// less cost).
TEST_F(ExampleRepository, ARunPastTheLoadBoundKeepsWritesBackUntilItIsMoved) {
  const fs::path run = root() / "evidence/runs/EV-002.json";
  std::ofstream(run, std::ios::binary) << zeros((std::size_t{40} << 20) / 2);
  const std::string create = R"({"title":"Count characters","date":"2026-12-01"})";
  const std::string dashboard = graph::testing::read_file(root() / "audits/reports/dashboard.md");
  const json::Value refused = result("work.create", create);
  EXPECT_EQ(member_text(refused, {"success"}), "false");
  EXPECT_EQ(member_text(refused, {"rolled_back"}), "true");
  EXPECT_EQ(member_text(refused, {"diagnostics"}),
            R"([{"code":"mutation.apply-failed","message":"post-state validation failed: not read: one load holds )"
            R"(at most 1 GiB of such files and of what they parse to, and this file would pass it; nothing in it )"
            R"(was checked","path":null,"blocking":true}])");
  EXPECT_FALSE(fs::exists(root() / "work/active/003-count-characters"));
  EXPECT_EQ(graph::testing::read_file(root() / "audits/reports/dashboard.md"), dashboard);

  // Kept beside the records (an artifact the run could name), the samples
  // are no record: the same creation is applied.
  fs::create_directories(root() / "artifacts");
  fs::rename(run, root() / "artifacts/samples.json");
  expect_applied("work.create", create,
                 R"(["audits/reports/dashboard.md","work/active/003-count-characters/README.md",)"
                 R"("work/active/003-count-characters/work-item.json"])");
}

// The same at a small total (the product's is 1 GiB) and, with
// `fixed_share`, a small share for each fixed file (the product's is
// 256 MiB): validation of the records one load reads within them, with the
// dashboard made from them when it can be (it is not judged otherwise).
struct BoundedValidation {
  std::string answer;
  std::uint64_t parsed_bytes;
};
BoundedValidation validate_within(const fs::path& root, std::uint64_t limit,
                                  std::uint64_t fixed_share = repository::kFixedFileShare) {
  auto load = [&](repository::ReadBudget& budget) {
    const repository::RepositoryHandle handle = repository::open_repository_handle(root);
    repository::GitFacts git = repository::load_git_facts(handle);
    repository::GovernanceRecords records = repository::load_governance_records(handle, git, budget);
    return repository::RepositoryContext(handle, std::move(git), std::move(records), {});
  };
  repository::ReadBudget first(limit, fixed_share);
  const Result<std::string, std::string> page = validation::render_dashboard(load(first));
  std::string answer = page ? "[" : "(no dashboard: " + page.error() + ") [";
  const std::size_t opened = answer.size();
  if (page) std::ofstream(root / "audits/reports/dashboard.md", std::ios::binary) << *page;
  repository::ReadBudget budget(limit, fixed_share);
  const std::vector<types::Diagnostic> findings = validation::validate_repository(load(budget)).listed();
  for (const types::Diagnostic& finding : findings) {
    if (answer.size() > opened) answer += ",";
    answer += finding.code + " " + std::string(types::severity_text(finding.severity)) + " " +
              finding.path.value_or("") + ": " + finding.message;
  }
  return {answer + "]", budget.parsed_bytes()};
}

TEST_F(ExampleRepository, DocumentsPastTheLoadBoundLeaveEveryOtherRecordWhole) {
  constexpr std::uint64_t kLimit = 256 << 10;
  const std::string big = zeros(6000);  // its parse holds more than the limit
  const std::string half = run_with_samples("EV-003", zeros(3000));
  const BoundedValidation bare = validate_within(root(), kLimit);
  ASSERT_EQ(bare.answer, "[]");
  const std::string finding =
      ": not read: one load holds at most 1 GiB of such files and of what they parse to, and this file would pass "
      "it; nothing in it was checked";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> runs;  // file name, content
    std::vector<std::string> links;                         // hard links to the first run
    std::string answer;
    std::uint64_t parsed_beyond_bare;
  };
  const std::vector<Case> cases = {
      {"one run past the bound, listed before the small records",
       {{"EV-000.json", big}},
       {},
       "[load.bound-met error evidence/runs/EV-000.json" + finding + "]",
       big.size()},
      {"two runs, the second past what the first left",
       {{"EV-003.json", half}, {"EV-004.json", run_with_samples("EV-004", zeros(3000))}},
       {},
       "[load.bound-met error evidence/runs/EV-004.json" + finding + "]",
       2 * half.size()},
      {"hard links to a run past the bound, parsed once",
       {{"EV-000.json", big}},
       {"EV-005.json", "EV-006.json"},
       "[load.bound-met error evidence/runs/EV-000.json" + finding +
           ",load.bound-met error evidence/runs/EV-005.json" + finding +
           ",load.bound-met error evidence/runs/EV-006.json" + finding + "]",
       big.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path runs = root() / "evidence/runs";
    for (const auto& [name, content] : c.runs) std::ofstream(runs / name, std::ios::binary) << content;
    for (const std::string& link : c.links) fs::create_hard_link(runs / c.runs.front().first, runs / link);
    const BoundedValidation bounded = validate_within(root(), kLimit);
    EXPECT_EQ(bounded.answer, c.answer);
    EXPECT_EQ(bounded.parsed_bytes, bare.parsed_bytes + c.parsed_beyond_bare);
    for (const auto& [name, content] : c.runs) fs::remove(runs / name);
    for (const std::string& link : c.links) fs::remove(runs / link);
  }
}

// What the bound leaves unread is present, and unread, for every check: no
// finding rests on it, whether the unread document is a record that others
// name or one that spends the total before the small records are read.
TEST_F(ExampleRepository, WhatTheBoundLeavesUnreadGroundsNoFinding) {
  constexpr std::uint64_t kLimit = 256 << 10;
  const std::string big = zeros(6000);  // its parse holds more than the limit
  const std::string unread =
      ": not read: one load holds at most 1 GiB of such files and of what they parse to, and this file would pass "
      "it; nothing in it was checked";
  auto item_with_samples = [&](const std::string& id) {
    return R"({"id":")" + id +
           R"(","title":"Hold samples","status":"proposed","owner_scope":"core","affected_scopes":[],)"
           R"("depends_on":[],"provenance":"concrete","acceptance_criteria":[],"created":"2026-11-02",)"
           R"("updated":"2026-11-20","samples":)" +
           big + "}";
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"the run that work item 001 and the assurance mapping cite",
       {{"evidence/runs/EV-001.json", run_with_samples("EV-001", big)}},
       "[load.bound-met error evidence/runs/EV-001.json" + unread + "]"},
      {"two work items, larger than the records the checks rest on",
       {{"work/proposed/200-samples/work-item.json", item_with_samples("200")},
        {"work/proposed/201-samples/work-item.json", item_with_samples("201")}},
       "[load.bound-met error work/completed/001-count-words/README.md" + unread +
           ",load.bound-met error work/proposed/002-count-lines/README.md" + unread +
           ",load.bound-met error work/proposed/200-samples/work-item.json" + unread +
           ",load.bound-met error work/proposed/201-samples/work-item.json" + unread + "]"},
  };
  const std::string run = graph::testing::read_file(root() / "evidence/runs/EV-001.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, content] : c.files) {
      fs::create_directories((root() / path).parent_path());
      std::ofstream(root() / path, std::ios::binary) << content;
    }
    EXPECT_EQ(validate_within(root(), kLimit).answer, c.answer);
    for (const auto& [path, content] : c.files) {
      if (path.starts_with("work/"))
        fs::remove_all((root() / path).parent_path());
      else
        fs::remove(root() / path);
    }
    std::ofstream(root() / "evidence/runs/EV-001.json", std::ios::binary) << run;
  }
}

// A fixed file past its share is the one file left unread: it spends
// nothing of what the other files need, and it is an error, whose record
// grounds no other finding. Each padded file here holds more than the whole
// total once parsed, which left every later file unread when the fixed
// files drew from it.
TEST_F(ExampleRepository, AFixedFilePastItsShareIsAnErrorAndLeavesTheRestRead) {
  constexpr std::uint64_t kLimit = 256 << 10;
  constexpr std::uint64_t kShare = 64 << 10;
  const std::string padded = zeros(12000);
  const std::string unread =
      ": not read: a fixed file is read within 256 MiB of its bytes and of what they parse to, and this one would "
      "pass it; nothing in it was checked";
  const std::string no_page = "(no dashboard: unable to render dashboard from repository source records) ";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"the invariants the assurance mapping cites",
       {{"governance/invariants.json", R"({"invariants":)" + padded + "}"}},
       no_page + "[load.bound-met error governance/invariants.json" + unread + "]"},
      {"the owners of the work items' scopes, beside a version and a README that are judged",
       {{"governance/owners.json", R"({"scopes":)" + padded + "}"}, {"VERSION", "one\n"}},
       "[release-surface.version-mismatch error README.md: README advertises release '0.3.0' but VERSION is "
       "'one'; update the release line together with VERSION"
       ",version.invalid error VERSION: VERSION 'one' must be semantic (MAJOR.MINOR.PATCH)"
       ",load.bound-met error governance/owners.json" +
           unread + "]"},
      {"the audit registry, beside a nested contract",
       {{"audits/registry.json", R"({"scopes":)" + padded + "}"}, {"src/AGENTS.md", "# Source contract\n"}},
       no_page + "[load.bound-met error audits/registry.json" + unread + "]"},
      {"the frozen surface", {{"governance/frozen-surface.json", R"({"protected":)" + padded + "}"}},
       no_page + "[load.bound-met error governance/frozen-surface.json" + unread + "]"},
      {"the adopters", {{"governance/adopters.json", R"({"adopters":)" + padded + "}"}},
       "[load.bound-met error governance/adopters.json" + unread + "]"},
      {"the research metadata", {{"research/metadata.json", R"({"version":1,"samples":)" + padded + "}"}},
       "[load.bound-met error research/metadata.json" + unread + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, content] : c.files) {
      fs::create_directories((root() / path).parent_path());
      std::ofstream(root() / path, std::ios::binary) << content;
    }
    EXPECT_EQ(validate_within(root(), kLimit, kShare).answer, c.answer);
    graph::testing::git(root(), "checkout -q -- .");
    graph::testing::git(root(), "clean -q -f -d");
  }
}

}  // namespace
}  // namespace vantorel::engine
