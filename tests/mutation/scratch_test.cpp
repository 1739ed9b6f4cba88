// The scratch copy and the confined writes under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mutation/confined_ops.hpp"
#include "mutation/scratch.hpp"
#include "graph/test_support.hpp"
#include "platform/directory.hpp"
#include "platform/fault_injection.hpp"
#include "platform/writer_liveness.hpp"
#include "repository/handle.hpp"
#include "validation/validation.hpp"
#include "mutation_fixture.hpp"
#include "support/scoped_environment.hpp"

namespace vantorel::mutation {
namespace {

using testing::PlanningTest;
using testing::tree_picture;
namespace fs = std::filesystem;

TEST_F(PlanningTest, CopyLeavesOutSkippedNamesLinksPipesAndExcludedDirectories) {
  repo_.write("build", "a file named build");
  repo_.write("tests/fixtures/x.txt", "x");
  repo_.write("src/dist/y.txt", "y");
  repo_.write("src/keep.txt", "keep");
  repo_.write("nested/wt/AGENTS.md", "# another worktree\n");
  repo_.link("src/link.txt", repo_.root() / "src/keep.txt");
  ASSERT_EQ(::mkfifo((repo_.root() / "src/pipe").c_str(), 0600), 0);
  const fs::path destination = temp_ / "copy";
  ASSERT_TRUE(copy_repository_tree(repo_.root(), destination, {fs::canonical(repo_.root()) / "nested/wt"}));
  const auto copied = tree_picture(destination);
  for (const char* absent : {"build", "tests/fixtures", "src/dist", "src/link.txt", "src/pipe", "nested/wt"})
    EXPECT_EQ(copied.count(absent), 0u) << absent;
  EXPECT_EQ(copied.at("src/keep.txt"), "f:keep");
  EXPECT_EQ(copied.at("nested"), "d");
  fs::remove_all(destination);
}

// A temporary directory inside the root (the root itself, or one of its
// directories) holds the plan's own scratch copy while the plan copies the
// tree: the copy leaves it out, and renders the page the tree has once the
// change is applied, contracts the temporary directory holds of its own
// included.
TEST_F(PlanningTest, ATemporaryDirectoryInsideTheRootKeepsChangesWorking) {
  int n = 0;
  for (const std::string temp : {"tmp", "."}) {
    SCOPED_TRACE(temp);
    const std::string notes = (fs::path(temp) / "notes").lexically_normal().generic_string();
    repo_.write(notes + "/AGENTS.md", "# Notes\n");
    repo_.write("audits/registry.json",
                R"({"scopes": [{"path": ".", "last_reviewed": "2026-01-01", "next_review": "2099-01-01"},)"
                R"( {"path": "docs", "contract": "docs/AGENTS.md", "last_reviewed": "2026-01-01",)"
                R"( "next_review": "2099-01-01"}, {"path": ")" + notes + R"(", "contract": ")" + notes +
                    R"(/AGENTS.md", "last_reviewed": "2026-01-01", "next_review": "2099-01-01"}]})");
    ASSERT_TRUE(repo_.regenerate_dashboard());
    ASSERT_TRUE(repo_.validate().empty());
    std::optional<vantorel::testing::ScopedTmpdir> inside(std::in_place, (root() / temp).lexically_normal());
    const MutationPlan made = plan(create("Item " + std::to_string(++n)));
    ASSERT_TRUE(made.diagnostics.empty()) << made.diagnostics[0].message;
    const MutationOutcome outcome = apply_plan(made);
    inside.reset();
    ASSERT_TRUE(outcome.success) << outcome.diagnostics.back().message;
    EXPECT_TRUE(repo_.validate().empty());
    // The root's two contracts and the one the temporary directory holds.
    EXPECT_NE(made.operations.back().content.find("| Scope contracts | 3 |"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(root() / temp))
      EXPECT_NE(entry.path().filename().string().rfind("vantorel-mutation-plan-", 0), 0u) << entry.path();
    repo_.remove(notes);
  }
}

// Both copies leave the planners' copies in the temporary directory out (the
// directories named with their prefix), and keep everything else in it.
TEST_F(PlanningTest, CopiesLeaveThePlannersCopiesOfATemporaryDirectoryInsideOut) {
  repo_.write("tmp/notes/AGENTS.md", "# Notes\n");
  repo_.write("tmp/vantorel-mutation-plan-1-abcdef/AGENTS.md", "# another plan's copy\n");
  repo_.write("tmp/vantorel-mutation-plan-other/AGENTS.md", "# any name of the prefix\n");
  repo_.write("tmp/vantorel-mutation-plan-file", "a file, never a copy");
  repo_.write("src/vantorel-mutation-plan-1-abcdef/AGENTS.md", "# not in the temporary directory\n");
  const fs::path whole = temp_ / "whole";
  const fs::path reduced = temp_ / "reduced";
  {
    const vantorel::testing::ScopedTmpdir inside(root() / "tmp");
    ASSERT_TRUE(copy_repository_tree(root(), whole));
    ASSERT_TRUE(copy_dashboard_inputs(root(), reduced, {}));
  }
  for (const fs::path& copy : {whole, reduced}) {
    SCOPED_TRACE(copy.filename().string());
    const auto copied = tree_picture(copy);
    EXPECT_EQ(copied.count("tmp/vantorel-mutation-plan-1-abcdef"), 0u);
    EXPECT_EQ(copied.count("tmp/vantorel-mutation-plan-other"), 0u);
    EXPECT_EQ(copied.at("tmp/notes/AGENTS.md"), "f:# Notes\n");
    EXPECT_EQ(copied.at("src/vantorel-mutation-plan-1-abcdef/AGENTS.md"), "f:# not in the temporary directory\n");
  }
  EXPECT_EQ(tree_picture(whole).at("tmp/vantorel-mutation-plan-file"), "f:a file, never a copy");
  fs::remove_all(whole);
  fs::remove_all(reduced);
}

TEST_F(PlanningTest, ScratchIsRemovedWhenAnOperationFails) {
  const auto rendered = regenerate_dashboard_scratch(root(), {PlannedOperation{"work/../x", "y"}});
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error(), "Invalid argument (os error 22)");
  // TearDown checks that the temporary directory is empty again.
}

// The planner's copy is locked from before it bears its name until it is
// removed: made under a hidden staging name, locked, then renamed. At every
// step of the plan, its lock's included, a judge that sees the copy's name
// takes it for a running planner's even where the planner's id says nothing
// (a planner in another process-id namespace sharing the temporary
// directory); before the lock, only the empty staging directory is there.
TEST_F(PlanningTest, ThePlannersCopyIsLockedWhileItPlans) {
  struct Judge : platform::FsFaults {
    fs::path temp;
    std::uint32_t elsewhere = 0;
    std::vector<std::string> seen;  // the copy at each step, with the verdict
    std::optional<platform::OsError> before(platform::FsStep step, const fs::path&) override {
      if (step == platform::FsStep::ReadFile) return std::nullopt;
      auto dir = platform::Directory::open(temp);
      const auto listing = dir->list();
      for (const platform::DirEntry& entry : listing->entries) {
        if (entry.name[0] == '.') {
          EXPECT_EQ(entry.name.rfind("." + std::string(kScratchPrefix), 0), 0u) << entry.name;
          EXPECT_TRUE(fs::is_empty(temp / entry.name)) << entry.name;
          seen.push_back("staging" + std::string(step == platform::FsStep::LockFile ? " at its lock" : ""));
          continue;
        }
        seen.push_back(entry.name + (platform::writer_may_run(*dir, entry.name, {elsewhere, 0}) ? " held" : " free"));
      }
      return std::nullopt;
    }
  } judge;
  judge.temp = temp_;
  judge.elsewhere = graph::testing::ended_process_id();
  platform::FsFaults* previous = platform::install_fs_faults(&judge);
  const auto rendered = regenerate_dashboard_scratch(root(), {PlannedOperation{"work/x.txt", "y"}});
  platform::install_fs_faults(previous);
  ASSERT_TRUE(rendered) << rendered.error();
  ASSERT_FALSE(judge.seen.empty());
  EXPECT_NE(std::find(judge.seen.begin(), judge.seen.end(), "staging at its lock"), judge.seen.end());
  for (const std::string& seen : judge.seen) {
    if (seen.rfind("staging", 0) == 0) continue;
    EXPECT_EQ(seen.rfind(kScratchPrefix, 0), 0u) << seen;
    EXPECT_NE(seen.find(" held"), std::string::npos) << seen;
  }
}

// What a planner killed between making its copy's staging directory and
// naming it leaves (an empty hidden directory) goes with the copies of ended
// planners; a running planner's stays, and so does a directory git tracks
// something in, where the temporary directory lies inside a repository.
TEST_F(PlanningTest, EndedPlannersStagingDirectoriesAndUntrackedCopiesAreRemoved) {
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string running = std::to_string(platform::process_id());
  const std::string prefix(kScratchPrefix);
  graph::testing::git(root(), "init -q");
  repo_.write("tmp/" + prefix + ended + "-tRaCkd/notes.md", "committed\n");
  graph::testing::git(root(), "add -A");
  graph::testing::git(root(), "commit -q -m tracked");
  repo_.write("tmp/" + prefix + ended + "-tRaCkd/notes.md", "edited\n");
  repo_.write("tmp/" + prefix + ended + "-uNtRkd/AGENTS.md", "# left\n");
  for (const std::string& staging : {"." + prefix + ended + "-sTaGe1", "." + prefix + running + "-sTaGe2"})
    fs::create_directories(root() / "tmp" / staging);
  remove_ended_planners_copies(root() / "tmp");
  EXPECT_EQ(graph::testing::read_file(root() / "tmp" / (prefix + ended + "-tRaCkd/notes.md")), "edited\n");
  EXPECT_FALSE(fs::exists(root() / "tmp" / (prefix + ended + "-uNtRkd")));
  EXPECT_FALSE(fs::exists(root() / "tmp" / ("." + prefix + ended + "-sTaGe1")));
  EXPECT_TRUE(fs::exists(root() / "tmp" / ("." + prefix + running + "-sTaGe2")));
}

TEST(ConfinedPaths, OnlyPlainRelativeComponents) {
  for (std::string_view bad : {"", "/etc/x", "a//b", "./a", "a/..", "a/", "a/\0b"})
    EXPECT_FALSE(relative_components(bad)) << bad;
  EXPECT_EQ(*relative_components("work/active/x.json"), (std::vector<std::string>{"work", "active", "x.json"}));
}

// What a confined read of a target gives, within a bound and past it; a
// link, a directory or a pipe is refused without being followed or read,
// and the refusal of the change names the target and what stands there.
TEST_F(PlanningTest, ConfinedReadsStopAtTheirBound) {
  repo_.write("t/file.txt", "12345");
  repo_.link("t/link.txt", repo_.root() / "t/file.txt");
  repo_.link("via", repo_.root() / "t");
  ASSERT_EQ(::mkfifo((repo_.root() / "t/pipe").c_str(), 0600), 0);
  const struct {
    const char* path;
    std::uint64_t max_bytes;
    int error;  // 0: read
    const char* refusal = "";
  } cases[] = {
      {"t/file.txt", 5, 0},
      {"t/file.txt", 4, EFBIG, "cannot be read: File too large (os error 27)"},
      {"t/absent.txt", 0, 0},
      {"t/link.txt", 5, ELOOP, "is a symbolic link"},
      {"t", 5, EISDIR, "is a directory"},
      {"t/pipe", 5, EINVAL, "is not a regular file"},
      {"via/file.txt", 5, ELOOP, "is reached through the symbolic link 'via'"},
      {"t/file.txt/x", 5, ENOTDIR, "is reached through 't/file.txt', not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.max_bytes));
    auto read = read_confined(root(), c.path, c.max_bytes);
    EXPECT_EQ(read ? 0 : read.error().code, c.error);
    if (read) {
      EXPECT_EQ(read->value_or("absent"), std::string_view(c.path) == "t/file.txt" ? "12345" : "absent");
    } else {
      EXPECT_EQ(unreadable_target_message(root(), c.path, read.error()),
                "target '" + std::string(c.path) + "' " + c.refusal);
    }
    const bool beyond = c.error == EFBIG;
    EXPECT_EQ(size_beyond_confined(root(), c.path, c.max_bytes), beyond ? std::optional<std::uint64_t>(5) : std::nullopt);
  }
}

TEST_F(PlanningTest, TemplateReadOnlyInsideTheRoot) {
  repo_.write_at(repo_.outside() / "t.md", "outside NNN\n");
  repo_.link("templates/work-item.README.md", repo_.outside() / "t.md");
  const MutationPlan made = plan(create("x"));
  ASSERT_GE(made.operations.size(), 2u);
  EXPECT_EQ(made.operations[1].content.rfind("# 001 \xE2\x80\x94 x\r\n", 0), 0u);
}

TEST_F(PlanningTest, HostileTitlesStayInsideTheirItemDirectory) {
  const std::string title = "../../../etc/passwd\n\"quoted\" \\ \xF0\x9F\x94\xA5";
  const MutationPlan made = plan(create(title));
  ASSERT_TRUE(made.diagnostics.empty());
  EXPECT_EQ(made.operations[0].path, "work/active/001-etc-passwd-quoted/work-item.json");
  const MutationOutcome outcome = apply_plan(made);
  ASSERT_TRUE(outcome.success) << outcome.diagnostics.back().message;
  const std::string record = validation::testing::read_file(root() / made.operations[0].path);
  EXPECT_NE(record.find(R"("title": "../../../etc/passwd\n\"quoted\" \\ )" "\xF0\x9F\x94\xA5\""), std::string::npos);
}

TEST_F(PlanningTest, AmendOfALinkedRecordIsRolledBack) {
  ASSERT_TRUE(apply_plan(plan(create("Draft", "proposed"))).success);
  const fs::path record = repo_.root() / "work/proposed/001-draft/work-item.json";
  fs::rename(record, repo_.root() / "real.json");
  repo_.link("work/proposed/001-draft/work-item.json", "../../../real.json");
  const auto before = tree_picture(repo_.root());
  const MutationOutcome outcome = apply_plan(plan(AmendWorkItem{"001", WorkItemEdits::title_only("t"), "d"}));
  EXPECT_FALSE(outcome.success);
  EXPECT_TRUE(outcome.rolled_back);
  // The record's path names the link's target; the scratch copy holds no
  // link, so its dashboard lacks the item and the post-state check refuses.
  EXPECT_EQ(outcome.diagnostics.back().code, "mutation.apply-failed");
  EXPECT_EQ(tree_picture(repo_.root()), before);
}

}  // namespace
}  // namespace vantorel::mutation

namespace vantorel::mutation {
namespace {

TEST_F(PlanningTest, ChangedIdentityRefusesAndReplacedFilesKeepTheirMode) {
  MutationPlan made = plan(create("Kept"));
  made.identity.is_linked_worktree = !made.identity.is_linked_worktree;
  const MutationOutcome refused = apply_plan(made);
  ASSERT_EQ(testing::codes(refused.diagnostics), std::vector<std::string>{"mutation.repository-identity"});
  EXPECT_EQ(refused.diagnostics[0].message, "repository identity changed since planning");
  EXPECT_EQ(refused.plan_token, made.plan_token);
  EXPECT_FALSE(fs::exists(repo_.root() / "work"));

  const fs::path dashboard = repo_.root() / "audits/reports/dashboard.md";
  fs::permissions(dashboard, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(apply_plan(plan(create("Kept"))).success);
  EXPECT_EQ(fs::status(dashboard).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace vantorel::mutation

// The scratch copy holds only what the dashboard reads; these render the
// page from a copy of the whole tree and from the reduced copy, with the same
// planned writes applied to both, and require the same bytes (or the same
// failure text).
namespace vantorel::mutation {
namespace {

class ReducedCopyTest : public PlanningTest {
 protected:
  // The page (or "error: " and the failure text) rendered from a copy made
  // by `copy`, after the operations are applied in it.
  template <class Copy>
  std::string render_after(const std::string& name, const std::vector<PlannedOperation>& operations, Copy copy) {
    const fs::path destination = temp_ / name;
    std::string result;
    if (auto copied = copy(destination); !copied) {
      result = "error: " + copied.error();
    } else {
      result = [&]() -> std::string {
        for (const PlannedOperation& operation : operations)
          if (auto applied = apply_operation(fs::canonical(destination), operation); !applied)
            return "error: " + applied.error();
        auto rendered = render_dashboard_at(fs::canonical(destination));
        // The page's own load renders what the whole load renders.
        const repository::RepositoryHandle handle = repository::open_repository_handle(fs::canonical(destination));
        auto whole_load = validation::render_dashboard(repository::load_repository(handle, repository::ContextUse::Judging));
        EXPECT_EQ(rendered ? *rendered : "error: " + rendered.error(),
                  whole_load ? *whole_load : "error: " + whole_load.error());
        return rendered ? *rendered : "error: " + rendered.error();
      }();
    }
    fs::remove_all(destination);
    return result;
  }

  void expect_same_page(const std::vector<PlannedOperation>& operations, const std::string& expected_start = "") {
    const std::vector<fs::path> excluded = {root() / "nested/wt"};
    const std::string whole = render_after("whole", operations, [&](const fs::path& destination) {
      return copy_repository_tree(root(), destination, excluded);
    });
    const std::string reduced = render_after("reduced", operations, [&](const fs::path& destination) {
      return copy_dashboard_inputs(root(), destination, operations, excluded);
    });
    EXPECT_EQ(reduced, whole);
    EXPECT_EQ(whole.rfind(expected_start, 0), 0u) << whole;
  }

  // Every input of the page: work items of every status (active and blocked
  // ones listed), contracts at every depth and under names the copy skips,
  // findings, decisions, policies and evidence runs beside files the loader
  // leaves out, both version texts, an overdue review, a nested worktree,
  // and unrelated sources.
  void write_every_input() {
    const char* statuses[] = {"proposed", "active", "blocked", "deferred", "completed"};
    for (int i = 0; i < 5; ++i) {
      const std::string id = "00" + std::to_string(i + 1);
      repo_.write(std::string("work/") + statuses[i] + "/" + id + "-x/work-item.json",
                  R"({"id": ")" + id + R"(", "title": "Item )" + id + R"(", "status": ")" + statuses[i] +
                      R"(", "owner_scope": "core", "acceptance_criteria": [], "created": "2026-01-01",)"
                      R"( "updated": "2026-01-01"})");
      repo_.write(std::string("work/") + statuses[i] + "/" + id + "-x/README.md", "# readme\n");
    }
    repo_.write("work/active/009-no-record/notes.md", "no record here\n");
    repo_.write("work/active/build/work-item.json", R"({"id": "099"})");
    repo_.write("work/notes/README.md", "a work directory without a status\n");
    repo_.write("src/deep/er/AGENTS.md", "# deep contract\n");
    repo_.write("build/AGENTS.md", "# skipped\n");
    repo_.write("node_modules/pkg/AGENTS.md", "# skipped\n");
    repo_.write("nested/wt/AGENTS.md", "# another worktree\n");
    repo_.write("nested/wt/.git", "gitdir: /elsewhere\n");
    repo_.write("audits/findings/F-1.json", R"({"id": "F-1"})");
    repo_.write("audits/findings/notes.txt", "not a finding\n");
    repo_.write("decisions/D-1.md", "---\nid: D-1\n---\n# Decision\n");
    repo_.write("decisions/README.md", "# not a decision\n");
    repo_.write("governance/policies/P-1.md", "---\nid: P-1\n---\n# Policy\n");
    repo_.write("governance/policies/P-2.md", "# no front matter\n");
    repo_.write("evidence/runs/EV-1.json", R"({"id": "EV-1"})");
    repo_.write("evidence/runs/EV-2.json", "not json");
    repo_.write("scripts/VANTOREL_VERSION", "9.9.9\n");
    repo_.write("audits/registry.json",
                R"({"scopes": [{"path": ".", "last_reviewed": "2020-01-01", "next_review": "2020-06-01"},)"
                R"( {"path": "docs", "contract": "docs/AGENTS.md", "last_reviewed": "2026-01-01",)"
                R"( "next_review": "2099-01-01"}]})");
    repo_.write("src/main.cpp", "int main() {}\n");
    repo_.link("src/AGENTS.md", repo_.root() / "AGENTS.md");
  }
};

TEST_F(ReducedCopyTest, EveryInputRendersTheSamePageWithAndWithoutWrites) {
  write_every_input();
  const std::string record =
      R"({"id": "010", "title": "Planned", "status": "active", "owner_scope": "core", "acceptance_criteria": [],)"
      R"( "created": "2026-01-01", "updated": "2026-01-01"})";
  const std::string amended =
      R"({"id": "002", "title": "Renamed", "status": "active", "owner_scope": "core", "acceptance_criteria": [],)"
      R"( "created": "2026-01-01", "updated": "2026-02-02"})";
  const std::vector<std::vector<PlannedOperation>> cases = {
      {},
      {{"work/active/010-planned/work-item.json", record}, {"work/active/010-planned/README.md", "# Planned\n"}},
      {{"work/active/002-x/work-item.json", amended}},
      // A planned write through a directory the copy skips.
      {{"work/active/build/work-item.json", record}},
  };
  for (const auto& operations : cases) expect_same_page(operations, "# Repository Dashboard\n");
}

TEST_F(ReducedCopyTest, FailuresReadTheSame) {
  write_every_input();
  // A directory where a write is planned, and a file where a directory is.
  repo_.write("work/active/011-dir/work-item.json/inner.txt", "x");
  expect_same_page({{"work/active/011-dir/work-item.json", "{}"}}, "error: ");
  repo_.write("work/deferred/012-file", "a file");
  expect_same_page({{"work/deferred/012-file/work-item.json", "{}"}}, "error: ");
  // A malformed work item, then a missing registry.
  repo_.write("work/blocked/013-bad/work-item.json", "{");
  expect_same_page({}, "error: ");
  repo_.remove("audits/registry.json");
  repo_.remove("work/blocked/013-bad");
  expect_same_page({}, "error: ");
}

TEST_F(ReducedCopyTest, UnreadableUnrelatedFileFailsBothCopies) {
  write_every_input();
  repo_.write("src/secret.txt", "x");
  // Permissions do not bind the superuser the tests may run as: the file's
  // opening is refused as a mode of 0 would refuse it.
  struct Unreadable final : platform::FsFaults {
    std::optional<platform::OsError> before(platform::FsStep step, const fs::path& path) override {
      if (step == platform::FsStep::ReadFile && path.filename() == "secret.txt") return platform::OsError{EACCES};
      return std::nullopt;
    }
  } unreadable;
  platform::FsFaults* previous = platform::install_fs_faults(&unreadable);
  expect_same_page({}, "error: Permission denied (os error 13)");
  platform::install_fs_faults(previous);
}

TEST_F(ReducedCopyTest, CopyHoldsOnlyTheInputs) {
  write_every_input();
  const fs::path destination = temp_ / "reduced";
  ASSERT_TRUE(copy_dashboard_inputs(root(), destination, {{"work/active/010-planned/README.md", "x"}},
                                    {root() / "nested/wt"}));
  const auto copied = tree_picture(destination);
  for (const char* present : {"work/active/002-x/work-item.json", "src/deep/er/AGENTS.md", "evidence/runs/EV-2.json",
                              "audits/registry.json", "scripts/VANTOREL_VERSION", "decisions/D-1.md"})
    EXPECT_EQ(copied.count(present), 1u) << present;
  for (const char* absent : {"src/main.cpp", "work/active/002-x/README.md", "work/notes", "build", "nested/wt",
                             "src/AGENTS.md", "work/active/010-planned", "CHANGELOG.md"})
    EXPECT_EQ(copied.count(absent), 0u) << absent;
  // Records the page only counts are there by name; those it shows, with their bytes.
  EXPECT_EQ(copied.at("evidence/runs/EV-1.json"), "f:");
  EXPECT_EQ(copied.at("decisions/D-1.md"), "f:");
  EXPECT_EQ(copied.at("work/active/002-x/work-item.json").substr(0, 9), "f:{\"id\": ");
  // The counted names may share one empty file: a write to one of them in
  // the copy replaces that name alone, and never reaches the repository.
  ASSERT_TRUE(apply_operation(fs::canonical(destination), {"evidence/runs/EV-1.json", "replaced"}));
  const auto rewritten = tree_picture(destination);
  EXPECT_EQ(rewritten.at("evidence/runs/EV-1.json"), "f:replaced");
  EXPECT_EQ(rewritten.at("evidence/runs/EV-2.json"), "f:");
  EXPECT_EQ(rewritten.at("decisions/D-1.md"), "f:");
  EXPECT_EQ(validation::testing::read_file(root() / "evidence/runs/EV-2.json"), "not json");
  fs::remove_all(destination);
}

}  // namespace
}  // namespace vantorel::mutation

namespace vantorel::mutation {
namespace {

// The handler releases the loaded repository between the two halves; the
// plan must not change for it, frozen-surface refusals included.
TEST_F(PlanningTest, DraftCompletedAfterTheRepositoryIsReleasedEqualsThePlan) {
  repo_.write("governance/frozen-surface.json",
              R"({"version": 1, "protected": [{"glob": "audits/reports/*"}, {"glob": "work/**", "reason": "held"}]})");
  for (const MutationRequest& request : {create("Kept"), create("Other", "blocked")}) {
    const MutationPlan whole = plan(request);
    PlanDraft draft;
    {
      const auto context = validation::testing::load(repo_.root());
      draft = draft_mutation(context, request);
    }
    const MutationPlan completed = complete_plan(std::move(draft));
    EXPECT_EQ(completed.operations, whole.operations);
    EXPECT_EQ(completed.diagnostics, whole.diagnostics);
    EXPECT_EQ(completed.plan_token, whole.plan_token);
    EXPECT_EQ(completed.read_facts, whole.read_facts);
    EXPECT_EQ(testing::codes(completed.diagnostics),
              (std::vector<std::string>{"mutation.frozen-surface", "mutation.frozen-surface", "mutation.frozen-surface"}));
  }
}

}  // namespace
}  // namespace vantorel::mutation
