// What a request that takes the repository's lock does or keeps on behalf of
// a process that ended before it was done is said in its answer, whatever
// the operation: the rest of a killed "graph.disable" (the store removed),
// a disable that could not be finished (kept, for the next request), and a
// copy of an ended planner kept because git cannot say whether it tracks it.
// A store under "disabled" is removed only where a disable left its mark. A
// disable whose mark cannot be made says so too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/repository_writes.hpp"
#include "graph/store/capability.hpp"
#include "graph/test_support.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "mutation/repository_lock.hpp"
#include "mutation/scratch.hpp"
#include "platform/fault_injection.hpp"
#include "support/engine_answer.hpp"
#include "support/engine_in_process.hpp"
#include "support/git_fixture.hpp"
#include "support/scoped_environment.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

const std::string kFinished =
    "the store zul/ was removed: a \"graph.disable\" whose process ended before it was done had declared the graph "
    "disabled in governance/zul-capability.json, and this request finished it; commit the removal, or run "
    "\"graph.build\" to enable the graph again";

json::Value respond(const fs::path& root, std::string_view operation, std::string_view params = "null") {
  return vantorel::testing::respond_in_process(vantorel::testing::request_on(operation, root, params));
}

std::string text_of(const json::Value& value) { return json::write_compact(value); }

using vantorel::testing::warned;

const std::string kAmend = R"({"id":"404","title":"t","date":"2026-04-01"})";

// The example repository, committed, with a store.
void make_repository(const TempTree& tree) {
  fs::copy(fs::path(VANTOREL_EXAMPLES_DIR) / "governed-repo", tree.root(), fs::copy_options::recursive);
  graph::testing::git(tree.root(), "init -q");
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -q -m example");
  ASSERT_EQ(text_of(*respond(tree.root(), "graph.build").get("ok")), "true");
}

fs::path mark_of(const fs::path& root) {
  return root / ".git" / disable_mark_name(mutation::kJournalFileName);
}

// The state a "graph.disable" killed between declaring and moving the store
// aside leaves: the declaration says "disabled" over the store, and, unless
// `marked` is false (a merge or a hand brought the state about), the mark.
void leave_unfinished_disable(const fs::path& root, bool marked) {
  ASSERT_TRUE(graph::store::write_capability_disabled(root).ok());
  if (marked) std::ofstream(mark_of(root), std::ios::binary);
}

TEST(RecoverySaid, EveryRequestThatFinishesAKilledDisableSaysSo) {
  TempTree origin;
  make_repository(origin);
  struct Case {
    std::string_view operation;
    std::string params;
    bool marked;
    bool store_after;  // "graph.build" and "graph.update" write a new one
  };
  const std::vector<Case> cases = {
      {"dashboard.write", "null", true, false},
      {"work.amend_proposal", kAmend, true, false},
      {"work.create", R"({"title":"Next","date":"2026-04-01"})", true, false},
      {"graph.disable", "null", true, false},
      {"graph.reconcile-merge", "null", true, false},
      {"graph.build", "null", true, true},
      {"graph.update", "null", true, true},
      // No mark: no disable was under way, and the store stays under
      // "disabled", warned of, for a person to settle.
      {"dashboard.write", "null", false, true},
      {"work.amend_proposal", kAmend, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + (c.marked ? ", marked" : ", no mark"));
    TempTree tree;
    fs::copy(origin.root(), tree.root(), fs::copy_options::recursive);
    leave_unfinished_disable(tree.root(), c.marked);
    const json::Value answer = respond(tree.root(), c.operation, c.params);
    EXPECT_EQ(text_of(*answer.get("ok")), "true") << text_of(answer);
    if (c.marked) {
      EXPECT_EQ(warned(answer, kDisableFinishedCode),
                (std::vector<std::pair<std::string, std::string>>{{"zul", kFinished}}));
    } else {
      EXPECT_TRUE(warned(answer, kDisableFinishedCode).empty()) << text_of(answer);
      EXPECT_EQ(warned(respond(tree.root(), "validate"), "graph.disable-unfinished").size(), 1u);
    }
    EXPECT_EQ(fs::exists(tree.root() / "zul/manifest.json"), c.store_after);
    EXPECT_FALSE(fs::exists(mark_of(tree.root())));
    // Said once: the next request finds nothing to finish.
    EXPECT_TRUE(warned(respond(tree.root(), "work.amend_proposal", kAmend), kDisableFinishedCode).empty());
  }
}

// The store that cannot be moved aside stays under "disabled", with the
// mark, and the answer says the disable could not be finished and why; the
// next request that can finishes it.
TEST(RecoverySaid, ADisableThatCannotBeFinishedIsSaidAndTriedAgain) {
  TempTree tree;
  make_repository(tree);
  leave_unfinished_disable(tree.root(), true);
  struct RefuseTheStoresMove : platform::FsFaults {
    std::optional<platform::OsError> before(platform::FsStep step, const fs::path& path) override {
      if (step == platform::FsStep::Rename && path.filename() == "zul") return platform::OsError{EBUSY};
      return std::nullopt;
    }
  } refuse;
  platform::FsFaults* previous = platform::install_fs_faults(&refuse);
  const json::Value refused = respond(tree.root(), "dashboard.write");
  platform::install_fs_faults(previous);
  EXPECT_EQ(text_of(*refused.get("result")), R"({"path":"audits/reports/dashboard.md"})");
  const std::vector<std::pair<std::string, std::string>> unfinished = warned(refused, "graph.disable-unfinished");
  ASSERT_EQ(unfinished.size(), 1u) << text_of(refused);
  EXPECT_EQ(unfinished[0].first, "governance/zul-capability.json");
  EXPECT_EQ(unfinished[0].second,
            "a \"graph.disable\" whose process ended before it was done left governance/zul-capability.json saying "
            "\"disabled\" while the store zul/ is still in place, and finishing it failed (graph.io: " +
                platform::os_error_text(EBUSY) +
                "): the next request that takes the lock tries again; or run \"graph.build\" to enable the graph "
                "again");
  EXPECT_TRUE(fs::exists(tree.root() / "zul/manifest.json"));
  EXPECT_TRUE(fs::exists(mark_of(tree.root())));

  const json::Value finished = respond(tree.root(), "dashboard.write");
  EXPECT_EQ(warned(finished, kDisableFinishedCode),
            (std::vector<std::pair<std::string, std::string>>{{"zul", kFinished}}));
  EXPECT_FALSE(fs::exists(tree.root() / "zul"));
}

// A mark that cannot be made (a directory stands at its name) lets the
// disable go on, and the answer says what that leaves unguarded.
TEST(RecoverySaid, ADisableWhoseMarkCannotBeMadeSaysSo) {
  TempTree tree;
  make_repository(tree);
  fs::create_directory(mark_of(tree.root()));
  const json::Value disabled = respond(tree.root(), "graph.disable");
  EXPECT_EQ(text_of(*disabled.get("result")), R"({"disabled":true})");
  EXPECT_EQ(warned(disabled, kDisableUnmarkedCode),
            (std::vector<std::pair<std::string, std::string>>{
                {"",
                 "the mark of this disable could not be made beside the repository's lock (" +
                     mark_of(tree.root()).string() + ": " + platform::os_error_text(EISDIR) +
                     "): it went on without it, so had it been cut short between declaring the graph disabled and "
                     "moving the store aside, no request would have finished it (\"validate\" would warn "
                     "\"graph.disable-unfinished\"; send \"graph.disable\" again)"}}));
  EXPECT_FALSE(fs::exists(tree.root() / "zul"));
  // With the mark in place, nothing is said of it.
  fs::remove(mark_of(tree.root()));
  EXPECT_TRUE(warned(respond(tree.root(), "graph.disable"), kDisableUnmarkedCode).empty());
}

// Where the temporary directory lies inside the tree and git refuses the
// checkout, an ended planner's copy there is kept, since it may be the
// repository's, and every request that would have removed it says so, once.
TEST(RecoverySaid, APlannersCopyKeptWhereGitCannotSayIsNamed) {
  TempTree tree;
  make_repository(tree);
  const fs::path temp = tree.root() / "tmp";
  const fs::path copy =
      temp / (std::string(mutation::kScratchPrefix) + std::to_string(graph::testing::ended_process_id()) + "-aB3xYz");
  tree.write(fs::relative(copy, tree.root()).string() + "/audits/reports/dashboard.md", "copied\n");
  const vantorel::testing::ScopedTmpdir tmpdir(temp);
  const vantorel::testing::GitRefusesTheCheckout refusing(tree.root());
  const std::string start = "'" + copy.string() +
                            "' is named like the copy of a planner that no longer runs, but whether git tracks it "
                            "cannot be told, so it is kept: git refuses the repository of ";
  for (const auto& [operation, params] : std::vector<std::pair<std::string_view, std::string>>{
           {"dashboard.write", "null"},
           {"work.amend_proposal", kAmend},
           {"work.create", R"({"title":"Next","date":"2026-04-01"})"},
           {"graph.disable", "null"}}) {
    SCOPED_TRACE(operation);
    const json::Value answer = respond(tree.root(), operation, params);
    const auto kept = warned(answer, mutation::kPlannerCopyUnjudgedCode);
    ASSERT_EQ(kept.size(), 1u) << text_of(answer);
    EXPECT_EQ(kept[0].second.rfind(start, 0), 0u) << kept[0].second;
    EXPECT_TRUE(fs::exists(copy / "audits/reports/dashboard.md"));
  }
}

// However many warnings taking the lock gives (one per planner's copy
// kept), they enter the answer's one door with its own findings and a store
// writer's warnings: listed in the order they arose within the bound, the
// failure held before any of them, then how many more there are.
TEST(RecoverySaid, ManyWarningsStayWithinTheAnswersBound) {
  std::vector<types::Diagnostic> kept;
  for (int i = 0; i < 5; ++i)
    kept.push_back(
        types::Diagnostic::warning(std::string(mutation::kPlannerCopyUnjudgedCode), "kept " + std::to_string(i)));
  EngineRequest request;
  request.request_id = "r";
  request.operation = "graph.build";
  const auto listed = [](const std::vector<protocol::ProtocolDiagnostic>& diagnostics) {
    std::vector<std::string> seen;
    for (const protocol::ProtocolDiagnostic& d : diagnostics) seen.push_back(d.severity + " " + d.message);
    return seen;
  };
  const types::ListBounds three{3, types::kMaxListedFindingBytes};

  const EngineResponse failed =
      with_recovery_and_write_warnings(domain_failure_response(request, "graph.io", "cannot write"), kept, {}, three);
  const std::vector<std::string> expected = {"warning kept 0", "warning kept 1", "error cannot write",
                                             "info 3 more diagnostics are not listed: an answer lists at most 3"};
  EXPECT_EQ(listed(failed.diagnostics), expected);
  // The result lists the same.
  std::vector<std::string> in_result;
  for (const json::Value& d : *failed.result->get("diagnostics")->as_array())
    in_result.push_back(*d.get("severity")->as_string() + " " + *d.get("message")->as_string());
  EXPECT_EQ(in_result, expected);

  const std::vector<graph::store::GraphDiagnostic> written = {
      graph::store::durable_error("graph.ignore-unchecked", "written 0")};
  const EngineResponse built =
      with_recovery_and_write_warnings(success_for_request(request, json::Value()), {kept[0], kept[1]}, written, three);
  EXPECT_EQ(listed(built.diagnostics),
            (std::vector<std::string>{"warning kept 0", "warning kept 1", "warning written 0"}));
  const EngineResponse beyond =
      with_recovery_and_write_warnings(success_for_request(request, json::Value()), kept, written, three);
  EXPECT_EQ(listed(beyond.diagnostics),
            (std::vector<std::string>{"warning kept 0", "warning kept 1", "warning kept 2",
                                      "info 3 more diagnostics are not listed: an answer lists at most 3"}));
}

}  // namespace
}  // namespace vantorel::engine
