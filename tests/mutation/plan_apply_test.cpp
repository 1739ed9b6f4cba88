// Planning and applying against governed fixtures: the plan's writes, facts
// and refusals, and an apply that succeeds exactly or leaves every byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "mutation/confined_ops.hpp"
#include "mutation/mutation.hpp"
#include "mutation/records.hpp"
#include "mutation_fixture.hpp"
#include "platform/fault_injection.hpp"
#include "repository/fingerprint.hpp"
#include "types/finding_bounds.hpp"
#include "validation/validation.hpp"

namespace vantorel::mutation {
namespace {

using testing::codes;
using testing::PlanningTest;
using testing::tree_picture;
namespace fs = std::filesystem;

TEST_F(PlanningTest, CreateWritesRecordReadmeAndDashboardExactly) {
  const MutationPlan made = plan(create("Audit log"));
  ASSERT_TRUE(made.diagnostics.empty()) << made.diagnostics[0].message;
  ASSERT_EQ(made.operations.size(), 3u);
  EXPECT_EQ(made.operations[0].path, "work/active/001-audit-log/work-item.json");
  EXPECT_EQ(made.operations[1].path, "work/active/001-audit-log/README.md");
  EXPECT_EQ(made.operations[2].path, "audits/reports/dashboard.md");
  EXPECT_EQ(made.operations[0].content,
            canonical_work_item_text(CreateWorkItem("Audit log", "2026-03-04"), "001", "active", root()));
  EXPECT_NE(made.operations[2].content.find("- 001: Audit log (active)\r\n"), std::string::npos);
  // The three new paths are facts, absent for now; the token covers them.
  for (const char* path : {"work/active/001-audit-log", "work/active/001-audit-log/README.md",
                           "work/active/001-audit-log/work-item.json"}) {
    auto fact = std::find_if(made.read_facts.begin(), made.read_facts.end(),
                             [&](const types::ReadFact& f) { return f.path == path; });
    ASSERT_NE(fact, made.read_facts.end()) << path;
    EXPECT_FALSE(fact->fingerprint);
  }
  EXPECT_EQ(made.plan_token, types::plan_token(made.read_facts, made.identity));

  const MutationOutcome outcome = apply_plan(made);
  ASSERT_TRUE(outcome.success) << [&] { std::string all; for (const auto& d : outcome.diagnostics) all += d.code + ": " + d.message + "\n"; return all; }();
  EXPECT_FALSE(outcome.rolled_back);
  EXPECT_EQ(outcome.plan_token, made.plan_token);
  EXPECT_EQ(outcome.changed_paths,
            (std::vector<std::string>{"audits/reports/dashboard.md", "work/active/001-audit-log/README.md",
                                      "work/active/001-audit-log/work-item.json"}));
  for (const PlannedOperation& operation : made.operations)
    EXPECT_EQ(validation::testing::read_file(root() / operation.path), operation.content);
  EXPECT_TRUE(repo_.validate().empty());

  // The next create takes the next number.
  const MutationPlan second = plan(create("Second", "proposed"));
  EXPECT_EQ(second.operations[0].path, "work/proposed/002-second/work-item.json");
}

TEST_F(PlanningTest, AmendRewritesOnlyTheRecordAndTheDashboard) {
  ASSERT_TRUE(apply_plan(plan(create("Draft", "proposed"))).success);
  const fs::path record = root() / "work/proposed/001-draft/work-item.json";
  const MutationPlan made = plan(AmendWorkItem{"001", WorkItemEdits::title_only("Final"), "2026-04-01"});
  ASSERT_TRUE(made.diagnostics.empty());
  ASSERT_EQ(made.operations.size(), 2u);
  EXPECT_EQ(made.operations[0].path, "work/proposed/001-draft/work-item.json");
  const MutationOutcome outcome = apply_plan(made);
  ASSERT_TRUE(outcome.success);
  const std::string text = validation::testing::read_file(record);
  EXPECT_NE(text.find("\"title\": \"Final\""), std::string::npos);
  EXPECT_NE(text.find("\"updated\": \"2026-04-01\"\r\n}\r\n"), std::string::npos);
  EXPECT_EQ(outcome.changed_paths,
            (std::vector<std::string>{"audits/reports/dashboard.md", "work/proposed/001-draft/work-item.json"}));
}

TEST_F(PlanningTest, FailedPlansCarryOneDiagnosticAndTheLoadedFacts) {
  repo_.write("work/proposed/007-bad/work-item.json", "{\"id\": \"007\",");
  repo_.write("work/active/18446744073709551615-max/work-item.json", "{}");
  struct Case {
    MutationRequest request;
    std::string code, message, path;
  } cases[] = {
      {create("x", "Active"), "mutation.status-invalid", "unknown work-item status 'Active'", ""},
      // A status of the request is quoted cut, as every message is.
      {create("x", std::string(3 * types::kMaxMessageBytes, 's')), "mutation.status-invalid",
       types::cut_message("unknown work-item status '" + std::string(3 * types::kMaxMessageBytes, 's') + "'"), ""},
      {create("x"), "mutation.id-exhausted", "no work-item number follows 18446744073709551615", ""},
      {AmendWorkItem{"404", WorkItemEdits::title_only("t"), "d"}, "mutation.work-not-found",
       "unknown work item '404'", ""},
      {AmendWorkItem{"work-item", WorkItemEdits::title_only("t"), "d"}, "mutation.edit-invalid",
       "cannot edit malformed work-item JSON: EOF while parsing a value at line 1 column 13",
       "work/proposed/007-bad/work-item.json"},
  };
  const auto loaded = validation::testing::load(repo_.root());
  for (const Case& c : cases) {
    const MutationPlan made = plan(c.request);
    ASSERT_EQ(made.diagnostics.size(), 1u) << c.code;
    EXPECT_EQ(made.diagnostics[0].code, c.code);
    EXPECT_EQ(made.diagnostics[0].message, c.message);
    EXPECT_EQ(made.diagnostics[0].path.value_or(""), c.path);
    EXPECT_TRUE(made.operations.empty());
    EXPECT_EQ(made.read_facts, loaded.read_facts());
    EXPECT_EQ(made.plan_token, types::plan_token(loaded.read_facts(), loaded.identity()));
    const MutationOutcome outcome = apply_plan(made);
    EXPECT_FALSE(outcome.success);
    EXPECT_FALSE(outcome.rolled_back);
    EXPECT_EQ(outcome.diagnostics, made.diagnostics);
  }
}

TEST_F(PlanningTest, BoundaryRecordsRefuseEveryRequestFirst) {
  repo_.write("governance/adapters", "a plain file does not count");
  repo_.mkdir("governance/admission-policy.json");
  EXPECT_TRUE(plan(create("x")).diagnostics.empty());
  fs::remove(repo_.root() / "governance/adapters");
  repo_.mkdir("governance/adapters");
  for (const MutationRequest& request : {create("x", "Active"), MutationRequest(AmendWorkItem{"9", {}, "d"})}) {
    const MutationPlan made = plan(request);
    EXPECT_EQ(codes(made.diagnostics), std::vector<std::string>{"mutation.unsupported-wi050"});
  }
}

TEST_F(PlanningTest, FrozenSurfaceBlocksTheCompletePlanWithOrderedDiagnostics) {
  repo_.write("governance/frozen-surface.json",
              R"({"version": 1, "protected": [{"glob": "work/*/work-item.json", "reason": "zz"},)"
              R"( {"glob": "audits/reports/dashboard.md"}, {"reason": "no glob"},)"
              R"( {"glob": "work/active/*", "reason": "aa"}, {"glob": "governance/*", "reason": "r"}]})");
  repo_.regenerate_dashboard();
  const auto before = tree_picture(repo_.root());
  const MutationPlan made = plan(create("Locked"));
  EXPECT_EQ(made.operations.size(), 3u);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const MutationDiagnostic& d : made.diagnostics) seen.emplace_back(*d.path, d.message);
  const std::string record = "work/active/001-locked/work-item.json";
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"audits/reports/dashboard.md",
                       "native apply is closed for protected path 'audits/reports/dashboard.md': protected "
                       "frozen-surface path"},
                      {"work/active/001-locked/README.md",
                       "native apply is closed for protected path 'work/active/001-locked/README.md': aa"},
                      {record, "native apply is closed for protected path '" + record + "': aa"},
                      {record, "native apply is closed for protected path '" + record + "': zz"}}));
  EXPECT_FALSE(apply_plan(made).success);
  EXPECT_EQ(tree_picture(repo_.root()), before);

  // Unusable frozen surfaces guard nothing.
  for (const char* text : {"{", R"({"protected": {"glob": "*"}})"}) {
    repo_.write("governance/frozen-surface.json", text);
    EXPECT_TRUE(codes(plan(create("x")).diagnostics).empty() ||
                codes(plan(create("x")).diagnostics) == std::vector<std::string>{"mutation.dashboard-render"});
  }
}

// What the answer says before the plan's findings (what taking the lock did
// or kept: one warning per planner's copy kept, say, however many) enters
// the plan's one list: first, in the order said, within the answer's bound,
// the blocking findings held before any of it.
TEST_F(PlanningTest, WhatTheAnswerSaysFirstEntersThePlansOneList) {
  const auto notice = [](std::size_t i) {
    MutationDiagnostic d = mutation_diagnostic("mutation.planner-copy-unjudged", "kept copy " + std::to_string(i));
    d.blocking = false;
    return d;
  };
  repo_.write("governance/frozen-surface.json",
              R"({"version": 1, "protected": [{"glob": "work/*", "reason": "locked"}]})");
  repo_.regenerate_dashboard();
  const std::size_t said = types::kMaxListedFindings + 1;
  std::vector<MutationDiagnostic> first;
  for (std::size_t i = 0; i < said; ++i) first.push_back(notice(i));
  const MutationPlan made =
      complete_plan(draft_mutation(validation::testing::load(repo_.root()), create("Locked")), first);
  // Two blocking findings (the record and its README), then as many of the
  // said as the bound leaves room for.
  const std::size_t blocking = 2;
  const std::size_t held = types::kMaxListedFindings - blocking;
  ASSERT_EQ(made.diagnostics.size(), types::kMaxListedFindings + 1);
  for (std::size_t i = 0; i < held; ++i) ASSERT_EQ(made.diagnostics[i], notice(i)) << i;
  EXPECT_EQ(codes({made.diagnostics.begin() + held, made.diagnostics.end()}),
            (std::vector<std::string>{"mutation.frozen-surface", "mutation.frozen-surface", "diagnostics.not-listed"}));
  EXPECT_EQ(made.diagnostics.back().message,
            std::to_string(said - held) + " more diagnostics are not listed: an answer lists at most 10000");
  EXPECT_FALSE(made.diagnostics.back().blocking);

  // A plan refused while it was drafted lists them first too.
  const MutationPlan refused = complete_plan(
      draft_mutation(validation::testing::load(repo_.root()), AmendWorkItem{"404", WorkItemEdits::title_only("t"), "d"}),
      {notice(0), notice(1)});
  EXPECT_EQ(codes(refused.diagnostics), (std::vector<std::string>{"mutation.planner-copy-unjudged",
                                                                  "mutation.planner-copy-unjudged",
                                                                  "mutation.work-not-found"}));
}

TEST_F(PlanningTest, OverlongTitleCannotBeRenderedAndIsNotApplied) {
  const auto before = tree_picture(repo_.root());
  const MutationPlan made = plan(create(std::string(300, 'a')));
  EXPECT_EQ(codes(made.diagnostics), std::vector<std::string>{"mutation.dashboard-render"});
  EXPECT_EQ(made.diagnostics[0].message, "File name too long (os error 36)");
  EXPECT_EQ(made.operations.size(), 2u);
  EXPECT_FALSE(apply_plan(made).success);
  EXPECT_EQ(tree_picture(repo_.root()), before);
}

TEST_F(PlanningTest, StaleFactsRefuseBeforeAnyWrite) {
  const MutationPlan made = plan(create("Stale"));
  repo_.write("governance/owners.json",
              R"({"scopes": [{"id": "core", "paths": ["*"]}], "roles": [{"id": "maintainer", "scopes": ["core"]}]} )");
  const auto before = tree_picture(repo_.root());
  const MutationOutcome outcome = apply_plan(made);
  ASSERT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"mutation.plan-stale"});
  EXPECT_EQ(outcome.diagnostics[0].path, "governance/owners.json");
  EXPECT_EQ(outcome.diagnostics[0].message,
            "plan read fact for 'governance/owners.json' no longer matches; re-plan before apply");
  EXPECT_EQ(tree_picture(repo_.root()), before);

  // A path planned as absent that appears meanwhile is stale too.
  const MutationPlan again = plan(create("Stale"));
  repo_.mkdir("work/active/001-stale");
  EXPECT_EQ(codes(apply_plan(again).diagnostics), std::vector<std::string>{"mutation.plan-stale"});
}

TEST_F(PlanningTest, FailingValidationRollsBackToTheSameBytes) {
  // An error unrelated to the plan fails every apply's post-state check.
  repo_.write("RELEASE_LABEL", "9.9.9\n");
  repo_.regenerate_dashboard();
  const auto before = tree_picture(repo_.root());
  for (const MutationRequest& request : {create("One"), create("Two", "blocked")}) {
    const MutationPlan made = plan(request);
    ASSERT_TRUE(made.diagnostics.empty());
    const MutationOutcome outcome = apply_plan(made);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.rolled_back);
    ASSERT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"mutation.apply-failed"});
    EXPECT_EQ(outcome.diagnostics[0].message.rfind("post-state validation failed: ", 0), 0u);
    EXPECT_TRUE(outcome.changed_paths.empty());
    EXPECT_EQ(tree_picture(repo_.root()), before);
  }
}

// However many findings the post-state validation makes, its message is
// bounded and names the error first, though warnings come before it in the
// findings' order.
TEST_F(PlanningTest, AFailedPostStateValidationNamesItsErrorFirstWithinABound) {
  repo_.write("RELEASE_LABEL", "9.9.9\n");
  repo_.regenerate_dashboard();
  ApplyOptions options;
  const std::string careful(1000, 'w');
  // Without a path, these warnings come before every finding that has one.
  options.validation.state_notices = [&](const fs::path&, types::ListBounds) {
    return validation::StateFindings{std::vector<types::Diagnostic>(40, types::Diagnostic::warning("w.one", careful))};
  };
  const auto before = tree_picture(repo_.root());
  const MutationOutcome outcome = apply_plan(plan(create("One")), options);
  EXPECT_TRUE(outcome.rolled_back);
  ASSERT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"mutation.apply-failed"});
  const std::string& message = outcome.diagnostics[0].message;
  const std::string head = "post-state validation failed: ";
  EXPECT_EQ(message.rfind(head + "RELEASE_LABEL '9.9.9'", 0), 0u) << message.substr(0, 200);
  EXPECT_LE(message.size(), head.size() + validation::kMaxNamedFindingsBytes);
  EXPECT_NE(message.find("; " + careful + "; "), std::string::npos);
  EXPECT_TRUE(message.ends_with(" more findings not named here, 0 of them errors"))
      << message.substr(message.size() > 200 ? message.size() - 200 : 0);
  EXPECT_EQ(tree_picture(repo_.root()), before);
}

// A target that a write could not safely replace is refused before the
// first write, the refusal naming it (also in `path`) and saying what stands
// there or on the way to it.
TEST_F(PlanningTest, LinksAndOccupiedPlacesAreNeverWrittenThrough) {
  const fs::path outside = repo_.outside();
  fs::create_directories(outside / "active");
  fs::create_directories(outside / "reports");
  const std::string dashboard = validation::testing::read_file(repo_.root() / "audits/reports/dashboard.md");
  const std::string record = "work/active/001-x/work-item.json";
  const std::string page = "audits/reports/dashboard.md";
  auto replace_dashboard = [&](const std::function<void(const fs::path&)>& make) {
    fs::remove(repo_.root() / page);
    make(repo_.root() / page);
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
    std::optional<std::string> path;
  } cases[] = {
      {"work is a link", [&] { repo_.link("work", outside); },
       "target '" + record + "' is reached through the symbolic link 'work'", record},
      {"status directory is a link", [&] { repo_.link("work/active", outside / "active"); },
       "target '" + record + "' is reached through the symbolic link 'work/active'", record},
      {"dashboard directory is a link",
       [&] {
         fs::rename(repo_.root() / "audits/reports", outside / "reports");
         repo_.link("audits/reports", outside / "reports");
       },
       "target '" + page + "' is reached through the symbolic link 'audits/reports'", page},
      {"dashboard is a link",
       [&] {
         repo_.write_at(outside / "dash.md", dashboard);
         replace_dashboard([&](const fs::path& at) { fs::create_symlink(outside / "dash.md", at); });
       },
       "target '" + page + "' is a symbolic link", page},
      {"dashboard is a link to a device",
       [&] { replace_dashboard([](const fs::path& at) { fs::create_symlink("/dev/zero", at); }); },
       "target '" + page + "' is a symbolic link", page},
      {"dashboard is a pipe", [&] { replace_dashboard([](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }); },
       "target '" + page + "' is not a regular file", page},
      {"item directory exists", [&] { repo_.write("work/active/001-x/README.md", "mine\n"); },
       "apply failed: File exists (os error 17)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = tree_picture(repo_.root());
    const auto outside_before = tree_picture(outside);
    const MutationOutcome outcome = apply_plan(plan(create("x")));
    EXPECT_FALSE(outcome.success);
    EXPECT_FALSE(outcome.rolled_back);  // nothing was written, so nothing was undone
    ASSERT_FALSE(outcome.diagnostics.empty());
    EXPECT_EQ(outcome.diagnostics.back().code, "mutation.apply-failed");
    EXPECT_EQ(outcome.diagnostics.back().message, c.message);
    EXPECT_EQ(outcome.diagnostics.back().path, c.path);
    EXPECT_EQ(tree_picture(repo_.root()), before);
    EXPECT_EQ(tree_picture(outside), outside_before);
    // Put the fixture back for the next case.
    for (const char* p : {"work", "work/active", "audits/reports/dashboard.md", "audits/reports"})
      if (fs::is_symlink(repo_.root() / p) || fs::is_fifo(repo_.root() / p)) fs::remove(repo_.root() / p);
    if (fs::exists(outside / "reports/dashboard.md")) fs::rename(outside / "reports", repo_.root() / "audits/reports");
    fs::create_directories(outside / "reports");
    fs::remove_all(repo_.root() / "work");
    repo_.write("audits/reports/dashboard.md", dashboard);
  }
}

// Whatever step fails, the tree is left as it was; the change is rolled back
// exactly when something of it had been written.
TEST_F(PlanningTest, AnyFailingStepLeavesEveryByteAndNoTemporarySibling) {
  repo_.write("work/proposed/001-draft/work-item.json", "{}");  // replaced below by a real proposal
  fs::remove_all(repo_.root() / "work");
  ASSERT_TRUE(apply_plan(plan(create("Draft", "proposed"))).success);
  const std::vector<MutationRequest> requests = {create("Fresh", "deferred"),
                                                 AmendWorkItem{"001", WorkItemEdits::title_only("New"), "2026-03-05"}};
  for (const MutationRequest& request : requests) {
    const auto before = tree_picture(repo_.root());
    for (std::uint64_t step = 1;; ++step) {
      SCOPED_TRACE("failing step " + std::to_string(step));
      const MutationPlan made = plan(request);
      std::optional<platform::NumberedFaults> failing(std::in_place, std::vector<std::uint64_t>{step});
      std::optional<testing::TreeWrittenBeforeTheFailure> watched(std::in_place, *failing);
      const MutationOutcome outcome = apply_plan(made);
      const std::uint64_t steps = failing->counted();
      const bool written = watched->written;
      watched.reset();
      failing.reset();
      if (step > steps) {
        // Past the last step: nothing failed, so undo the success for the next request.
        ASSERT_TRUE(outcome.success) << [&] { std::string all; for (const auto& d : outcome.diagnostics) all += d.code + ": " + d.message + "\n"; return all; }();
        break;
      }
      EXPECT_FALSE(outcome.success);
      EXPECT_EQ(outcome.rolled_back, written);
      EXPECT_EQ(outcome.diagnostics.back().message.rfind("apply failed: ", 0), 0u);
      EXPECT_EQ(tree_picture(repo_.root()), before);
    }
    // Restore the tree for the next request.
    fs::remove_all(repo_.root());
    fs::create_directories(repo_.root());
    for (const auto& [path, what] : before) {
      if (what == "d") fs::create_directories(repo_.root() / path);
      else repo_.write(path, what.substr(2));
    }
  }
}

// A change reads each target whole (into its snapshot and its journal): one
// larger than the read limit (lowered here) is refused by the plan before the
// scratch copy reads it, and by the apply before any target is read, naming
// the target and the limit; nothing is changed. One at the limit is changed.
TEST_F(PlanningTest, ATargetLargerThanTheReadLimitIsRefusedBeforeAnythingIsReadOrWritten) {
  const std::string dashboard = "audits/reports/dashboard.md";
  const std::uint64_t size = fs::file_size(root() / dashboard);
  const auto before = tree_picture(repo_.root());
  const std::string refusal = "target 'audits/reports/dashboard.md' is larger than the read limit of " +
                              std::to_string(size - 1) + " bytes";
  auto draft_with_limit = [&](std::uint64_t limit) {
    PlanDraft draft = draft_mutation(validation::testing::load(repo_.root()), create("Big"));
    draft.max_target_bytes = limit;
    return draft;
  };

  // Planned: no scratch copy made, no dashboard planned, nothing applied.
  PlanDraft draft = draft_with_limit(size - 1);
  std::optional<platform::NumberedFaults> counting(std::in_place, std::vector<std::uint64_t>{});
  const MutationPlan refused = complete_plan(std::move(draft));
  EXPECT_EQ(counting->counted(), 0u);
  ASSERT_EQ(refused.diagnostics.size(), 1u);
  EXPECT_EQ(refused.diagnostics[0],
            mutation_diagnostic("mutation.apply-failed", refusal).with_path(dashboard));
  EXPECT_EQ(refused.operations.size(), 2u);
  const MutationOutcome not_applied = apply_plan(refused);
  EXPECT_EQ(counting->counted(), 0u);
  EXPECT_FALSE(not_applied.success);
  EXPECT_FALSE(not_applied.rolled_back);
  EXPECT_EQ(not_applied.diagnostics, refused.diagnostics);
  EXPECT_EQ(tree_picture(repo_.root()), before);
  counting.reset();

  // Applied with a lower limit than planned: refused before the first read
  // (nothing journaled, nothing written), so, as by the plan, nothing is
  // rolled back.
  const MutationPlan made = complete_plan(draft_with_limit(size));
  ASSERT_TRUE(made.diagnostics.empty()) << made.diagnostics[0].message;
  counting.emplace(std::vector<std::uint64_t>{});
  const MutationOutcome outcome = apply_plan(made, ApplyOptions{{}, nullptr, size - 1});
  EXPECT_EQ(counting->counted(), 0u);
  counting.reset();
  EXPECT_FALSE(outcome.success);
  EXPECT_FALSE(outcome.rolled_back);
  ASSERT_EQ(outcome.diagnostics.size(), 1u);
  EXPECT_EQ(outcome.diagnostics[0], mutation_diagnostic("mutation.apply-failed", refusal).with_path(dashboard));
  EXPECT_EQ(tree_picture(repo_.root()), before);

  // At the limit, the change is made.
  EXPECT_TRUE(apply_plan(made, ApplyOptions{{}, nullptr, size}).success);
}

// The apply asks the size of every target before it reads any: with a later
// target too large, an earlier one that is there is not even opened.
TEST_F(PlanningTest, NoTargetIsReadWhenALaterOneIsTooLarge) {
  ASSERT_TRUE(apply_plan(plan(create("Draft", "proposed"))).success);
  const MutationPlan made = plan(AmendWorkItem{"001", WorkItemEdits::title_only("Final"), "2026-04-01"});
  ASSERT_TRUE(made.diagnostics.empty()) << made.diagnostics[0].message;
  ASSERT_EQ(made.operations.size(), 2u);
  const std::string record = made.operations[0].path;
  const std::string dashboard = made.operations[1].path;
  ASSERT_EQ(dashboard, "audits/reports/dashboard.md");
  const std::uint64_t limit = fs::file_size(root() / dashboard) - 1;
  ASSERT_LE(fs::file_size(root() / record), limit);

  // Every file opened for reading from here on.
  struct Reads final : platform::FsFaults {
    std::vector<std::string> paths;
    platform::FsFaults* previous = platform::install_fs_faults(this);
    ~Reads() override { platform::install_fs_faults(previous); }
    std::optional<platform::OsError> before(platform::FsStep step, const fs::path& path) override {
      if (step == platform::FsStep::ReadFile) paths.push_back(path.string());
      return std::nullopt;
    }
  };
  std::optional<Reads> reads(std::in_place);
  const MutationOutcome outcome = apply_plan(made, ApplyOptions{{}, nullptr, limit});
  const std::vector<std::string> read = reads->paths;
  reads.reset();
  EXPECT_FALSE(outcome.success);
  ASSERT_EQ(outcome.diagnostics.size(), 1u);
  EXPECT_EQ(outcome.diagnostics[0],
            mutation_diagnostic("mutation.apply-failed", oversized_target_message(dashboard, limit)).with_path(dashboard));
  EXPECT_EQ(read, std::vector<std::string>{});
}

TEST_F(PlanningTest, AFailingRestoreStepIsReportedAndTheOthersStillRun) {
  repo_.write("RELEASE_LABEL", "9.9.9\n");
  repo_.regenerate_dashboard();
  const auto before = tree_picture(repo_.root());
  const MutationPlan made = plan(create("One"));
  // Count the apply's steps when only the rollback runs after validation.
  std::optional<platform::NumberedFaults> counting(std::in_place, std::vector<std::uint64_t>{});
  ASSERT_TRUE(apply_plan(made).rolled_back);
  const std::uint64_t total = counting->counted();
  counting.reset();
  // Steps: mkdir work/active, mkdir item, 3 x (write, rename), then the
  // rollback: restore dashboard (write, rename), remove README, remove
  // record, remove item directory, remove status directory, remove work.
  // Failing the removal of the README (the first removal) must not stop
  // the others.
  const MutationPlan again = plan(create("One"));
  std::optional<platform::NumberedFaults> failing(std::in_place, std::vector<std::uint64_t>{total - 4});
  const MutationOutcome outcome = apply_plan(again);
  failing.reset();
  EXPECT_FALSE(outcome.rolled_back);
  ASSERT_EQ(codes(outcome.diagnostics), (std::vector<std::string>{"mutation.apply-failed", "mutation.rollback-failed"}));
  EXPECT_EQ(outcome.diagnostics[1].message, "Input/output error (os error 5)");
  auto after = tree_picture(repo_.root());
  // Only the file whose removal failed (and the directories holding it) remain.
  std::vector<std::string> extra;
  for (const auto& [path, what] : after)
    if (!before.count(path)) extra.push_back(path);
  EXPECT_EQ(extra.size(), 4u);
  EXPECT_EQ(after["audits/reports/dashboard.md"], before.at("audits/reports/dashboard.md"));
}

}  // namespace
}  // namespace vantorel::mutation
