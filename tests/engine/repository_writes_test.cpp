// What every write into a repository does first, end to end through the
// built engine: "dashboard.write" takes the repository's lock like the other
// writes and leaves a page whose bytes would not change as it is; where the
// temporary directory lies inside the tree, a copy an ended planner left
// there is gone before a change reads the tree, and nothing git tracks goes;
// a temporary directory that cannot hold a planner's copy is named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graph/test_support.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/engine_call.hpp"
#include "support/scoped_environment.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;
using testing::Answer;
using testing::call;
using testing::member_text;
using testing::result_of;

const std::string kCreate = R"({"title":"Count lines","date":"2026-03-04"})";

// The codes of the answer's own diagnostics, in order.
std::vector<std::string> codes(const Answer& answer) {
  std::vector<std::string> found;
  if (const json::Value* list = answer.response.get("diagnostics"))
    for (const json::Value& d : *list->as_array()) found.push_back(member_text(d, {"code"}));
  return found;
}

// The message of the result's first diagnostic.
std::string first_message(const Answer& answer) {
  const json::Value* list = result_of(answer).get("diagnostics");
  if (list == nullptr || list->as_array()->empty()) return "<none>";
  return member_text(list->as_array()->front(), {"message"});
}

struct stat status_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The example repository in a fresh git repository with one commit.
class RepositoryWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(VANTOREL_EXAMPLES_DIR) / "governed-repo", root(), fs::copy_options::recursive);
    graph::testing::git(root(), "init -q");
    commit("example");
  }
  const fs::path& root() const { return tree_.root(); }
  void commit(const std::string& message) const {
    graph::testing::git(root(), "add -A");
    graph::testing::git(root(), "commit -q -m " + message);
  }

  TempTree tree_;
};

// A page that already reads as it would be written is not written again: the
// very file stays (a rename over it would make it another file to a plan
// that read it). A page that differs is replaced.
TEST_F(RepositoryWrites, DashboardWriteLeavesAPageWhoseBytesWouldNotChange) {
  const fs::path page = root() / "audits/reports/dashboard.md";
  const Answer first = call("dashboard.write", root());
  ASSERT_EQ(member_text(first.response, {"ok"}), "true") << first.out;
  const std::string bytes = graph::testing::read_file(page);
  const struct stat before = status_of(page);
  const Answer second = call("dashboard.write", root());
  EXPECT_EQ(member_text(second.response, {"ok"}), "true") << second.out;
  EXPECT_EQ(member_text(result_of(second), {"path"}), "audits/reports/dashboard.md");
  const struct stat after = status_of(page);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(graph::testing::read_file(page), bytes);

  tree_.write("audits/reports/dashboard.md", bytes + "edited by hand\n");
  ASSERT_EQ(member_text(call("dashboard.write", root()).response, {"ok"}), "true");
  EXPECT_EQ(graph::testing::read_file(page), bytes);
}

// "dashboard.write" takes the repository's lock, as every write does: where
// it cannot be taken, the page is not written and the answer says why.
TEST_F(RepositoryWrites, DashboardWriteTakesTheRepositorysLock) {
  const fs::path page = root() / "audits/reports/dashboard.md";
  tree_.write("audits/reports/dashboard.md", "stale\n");
  const fs::path lock = root() / ".git" / "vantorel-mutation.lock";
  fs::remove(lock);
  fs::create_directory(lock);
  const Answer refused = call("dashboard.write", root());
  EXPECT_EQ(member_text(result_of(refused), {"success"}), "false") << refused.out;
  EXPECT_EQ(codes(refused), std::vector<std::string>{"mutation.lock-failed"}) << refused.out;
  EXPECT_EQ(graph::testing::read_file(page), "stale\n");
  fs::remove(lock);
  const Answer written = call("dashboard.write", root());
  EXPECT_EQ(member_text(written.response, {"ok"}), "true") << written.out;
  EXPECT_NE(graph::testing::read_file(page), "stale\n");
}

// With the temporary directory at the root, a copy that a planner killed
// while it planned left there is part of the tree a change reads (its
// contract among the contracts): the next change removes it before it reads
// the tree, so its plan never reads what its own planning removes.
TEST_F(RepositoryWrites, AnEndedPlannersCopyInsideTheTreeIsGoneBeforeTheChangeReadsIt) {
  const std::string copy = "vantorel-mutation-plan-" + std::to_string(graph::testing::ended_process_id()) + "-aB3xYz";
  for (const char* file : {"AGENTS.md", "audits/registry.json", "governance/owners.json"})
    fs::create_directories((root() / copy / file).parent_path()), fs::copy_file(root() / file, root() / copy / file);
  const testing::ScopedTmpdir at_root(root());
  const Answer created = call("work.create", root(), kCreate);
  EXPECT_EQ(member_text(result_of(created), {"success"}), "true") << created.out;
  EXPECT_FALSE(fs::exists(root() / copy));
  EXPECT_EQ(member_text(result_of(call("validate", root())), {"valid"}), "true");
}

// A directory named as a planner's copy that git tracks is the repository's:
// a locally edited file in it stays, though no planner of its id runs.
TEST_F(RepositoryWrites, APlannersCopyThatGitTracksIsNeverRemoved) {
  const std::string copy =
      "tmp/vantorel-mutation-plan-" + std::to_string(graph::testing::ended_process_id()) + "-abcdef";
  tree_.write(copy + "/notes.md", "committed\n");
  commit("notes");
  tree_.write(copy + "/notes.md", "edited, not committed\n");
  const testing::ScopedTmpdir inside(root() / "tmp");
  const Answer created = call("work.create", root(), kCreate);
  EXPECT_EQ(member_text(result_of(created), {"success"}), "true") << created.out;
  EXPECT_EQ(graph::testing::read_file(root() / copy / "notes.md"), "edited, not committed\n");
}

// A temporary directory that cannot hold a planner's copy: the answer names
// TMPDIR and its path, and nothing is written.
TEST_F(RepositoryWrites, ATemporaryDirectoryThatIsNotThereIsNamed) {
  const fs::path missing = root() / "no-such-directory";
  const testing::ScopedTmpdir nowhere(missing);
  const Answer created = call("work.create", root(), kCreate);
  EXPECT_EQ(member_text(result_of(created), {"success"}), "false") << created.out;
  EXPECT_EQ(first_message(created), "cannot make the planner's scratch copy in TMPDIR " + missing.string() +
                                        ": No such file or directory (os error 2)")
      << created.out;
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(root() / "work/active/003-count-lines"));
}

}  // namespace
}  // namespace vantorel::engine
