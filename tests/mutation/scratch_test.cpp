// The scratch copy and the confined writes under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mutation/confined_ops.hpp"
#include "mutation/scratch.hpp"
#include "mutation_fixture.hpp"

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

TEST_F(PlanningTest, ScratchIsRemovedWhenAnOperationFails) {
  const auto rendered = regenerate_dashboard_scratch(root(), {PlannedOperation{"work/../x", "y"}});
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error(), "Invalid argument (os error 22)");
  // TearDown checks that the temporary directory is empty again.
}

TEST(ConfinedPaths, OnlyPlainRelativeComponents) {
  for (std::string_view bad : {"", "/etc/x", "a//b", "./a", "a/..", "a/", "a/\0b"})
    EXPECT_FALSE(relative_components(bad)) << bad;
  EXPECT_EQ(*relative_components("work/active/x.json"), (std::vector<std::string>{"work", "active", "x.json"}));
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
