/*
 * Runs the directory walks over real trees and checks which files, fixture directories and
 * contracts they list, what they leave out and in what order. The helpers build the handle and git
 * facts that a walk takes, and shorten its results to root-relative text. Worktrees are named by
 * hand, so no test needs an actual git repository.
 */
#include "repository/walk.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repo_fixture.hpp"
#include "repository/governance_loader.hpp"

namespace vantorel::repository {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

RepositoryHandle handle_for(const fs::path& root) {
  return RepositoryHandle(root, NativeGitRunner::shared(NativeGitRunner()));
}

// Only the worktree set carries data; the state says there is no git entry, so a test can declare
// a directory a worktree just by naming it.
GitFacts facts_with_worktrees(WorktreeSet worktrees) {
  return GitFacts(TrackedPathsState::NoGitEntry, {}, std::nullopt, std::move(worktrees), {});
}

// Keeps the order of its input, so comparing the result with a literal list checks sorting as well
// as membership.
std::vector<std::string> relative(const fs::path& root, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(display_path(root, p));
  return out;
}

TEST(Walk, SkipsIgnoredNamesRecordsFixturesAndNeverFollowsLinks) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  // Each ignored name is tried both as a directory and as a plain file, and neither form may reach
  // the file list. The directory deep/er/fixtures made here is also expected among the fixtures,
  // while the file files/fixtures is not.
  for (std::string_view name : kIgnoredNames) {
    write_file(root / "deep" / "er" / std::string(name) / "hidden.txt", "x");  // directory, any depth
    write_file(root / "files" / std::string(name), "x");                       // file of that name
  }
  // Capitalised names are kept, which shows that ignored names are matched with exact case.
  write_file(root / "Build" / "kept.txt", "x");
  write_file(root / "Target" / "kept.txt", "x");
  write_file(root / "tests" / "fixtures" / "case.json", "x");
  write_file(root / "a.txt", "x");
  write_file(root / "a" / "b.txt", "x");
  write_file(root / "B.txt", "x");
  fs::create_directories(root / "empty");
  fs::create_symlink(root / "a.txt", root / "link.txt");
  // Were this link entered, b.txt would be listed a second time under linkdir.
  fs::create_directory_symlink(root / "a", root / "linkdir");

  const WalkResult walk = walk_repository_files(handle_for(root), root, GitFacts());
  const std::vector<std::string> files = {"B.txt", "Build/kept.txt", "Target/kept.txt", "a.txt", "a/b.txt"};
  EXPECT_EQ(relative(root, walk.files), files);
  const std::vector<std::string> fixtures = {"deep/er/fixtures", "tests/fixtures"};
  EXPECT_EQ(relative(root, walk.fixtures), fixtures);
  // Every listed path is absolute and canonical.
  for (const fs::path& f : walk.files) EXPECT_EQ(f, fs::canonical(f));

  // Two walks of one tree agree; a walk from a path spelled with "." and ".." is the same walk.
  EXPECT_EQ(walk_repository_files(handle_for(root), root / "a" / ".." / ".", GitFacts()).files, walk.files);
}

TEST(Walk, NestedWorktreesAreNotEntered) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  write_file(root / "top.txt", "x");
  write_file(root / "src" / "lib.rs", "x");
  write_file(root / "nested" / "wt" / "inner" / "f.txt", "x");
  write_file(root / "nested" / "wt-sibling" / "g.txt", "x");
  // The sibling wt-sibling begins with the same text as the worktree wt but must still be walked,
  // so the match has to be on whole components.
  const GitFacts facts = facts_with_worktrees({root / "nested" / "wt"});
  const auto handle = handle_for(root);

  EXPECT_EQ(relative(root, list_files_with_git_facts(handle, root, facts)),
            (std::vector<std::string>{"nested/wt-sibling/g.txt", "src/lib.rs", "top.txt"}));
  // Starting inside a worktree gives an empty list, both at its top and further down.
  EXPECT_TRUE(list_files_with_git_facts(handle, root / "nested" / "wt", facts).empty());
  EXPECT_TRUE(list_files_with_git_facts(handle, root / "nested" / "wt" / "inner", facts).empty());
  // The root itself is always walked, even when it is listed as a worktree;
  // every directory below it then lies in that worktree and is not entered.
  EXPECT_EQ(relative(root, list_files_with_git_facts(handle, root, facts_with_worktrees({root}))),
            (std::vector<std::string>{"top.txt"}));
  EXPECT_TRUE(is_known_worktree(root / "nested" / "wt" / "inner", facts.worktrees()));
  EXPECT_FALSE(is_known_worktree(root / "nested" / "wt-sibling", facts.worktrees()));
}

// A chain of 1,000 nested directories, each with two side directories (so
// that more directories wait to be entered than the walk keeps open): the one
// walk of the tree lists what the file walk and the contract walk list.
TEST(Walk, RootWalkOfADeepChainListsLikeEachWalk) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  fs::path dir = root;
  for (int depth = 1; depth <= 1000; ++depth) {
    // Odd levels are "d" and even ones "e", giving d/e/d/e and so on. One-letter names keep the
    // deepest path near 2,000 characters below the temporary directory, which matters because
    // files are created by full path and systems limit its length.
    dir /= depth % 2 ? "d" : "e";
    fs::create_directories(dir);
    write_file(dir / "f.txt", "x");
    write_file(dir / "s1" / "g.txt", "x");
    write_file(dir / "s2" / "g.txt", "x");
    if (depth % 100 == 0) write_file(dir / "AGENTS.md", "contract");
    // Depths 300, 600 and 900 get a fixtures directory, which gives the three expected below.
    if (depth % 300 == 0) fs::create_directories(dir / "fixtures");
  }
  WorktreeSet worktrees;
  const RootWalk walk = walk_root(root, worktrees, std::nullopt);
  const WalkResult files = walk_repository_files(handle_for(root), root, GitFacts());
  // The sizes are asserted before the loops because those index both lists with one counter.
  ASSERT_EQ(files.files.size(), 3010u);  // three files at each level, and ten contracts
  ASSERT_EQ(walk.files.size(), files.files.size());
  // Entries from walk_root are joined onto the root to match the absolute paths of the file walk;
  // its contracts are compared as they stand.
  for (std::size_t i = 0; i < files.files.size(); ++i) EXPECT_EQ(root / walk.files[i], files.files[i]);
  ASSERT_EQ(walk.fixtures.size(), 3u);
  for (std::size_t i = 0; i < files.fixtures.size(); ++i) EXPECT_EQ(root / walk.fixtures[i], files.fixtures[i]);
  std::vector<fs::path> contracts;
  find_agents_files(root, root, worktrees, contracts);
  // The contracts are sorted first, so the test relies on no particular order from
  // find_agents_files, only on walk_root returning them in slash order.
  sort_slash_paths(contracts);
  EXPECT_EQ(contracts.size(), 10u);
  EXPECT_EQ(walk.contracts, contracts);
}

TEST(Walk, UnreadableOrMissingDirectoriesContributeNothing) {
  TempDir tmp;
  const WalkResult walk = walk_repository_files(handle_for(tmp.path()), tmp / "missing", GitFacts());
  EXPECT_TRUE(walk.files.empty());
  EXPECT_TRUE(walk.fixtures.empty());
}

TEST(Walk, OneDirectoryListings) {
  TempDir tmp;
  const fs::path dir = tmp / "d";
  write_file(dir / "b.json", "{}");
  write_file(dir / "a.json", "{}");
  write_file(dir / "C.JSON", "{}");
  write_file(dir / ".json", "{}");
  write_file(dir / "notes.md", "x");
  write_file(dir / "sub.json" / "x", "x");
  write_file(dir / "zdir" / "x", "x");
  fs::create_symlink(dir / "a.json", dir / "link.json");
  fs::create_directory_symlink(dir / "zdir", dir / "linkdir");

  // Left out are C.JSON (the case differs), .json (a name without an extension), sub.json (a
  // directory) and link.json (a link).
  EXPECT_EQ(list_json_files(dir), (std::vector<fs::path>{dir / "a.json", dir / "b.json"}));
  EXPECT_TRUE(list_json_files(tmp / "missing").empty());

  auto dirs = sorted_dir_entries(dir);
  ASSERT_TRUE(dirs.ok());
  EXPECT_EQ(*dirs, (std::vector<fs::path>{dir / "sub.json", dir / "zdir"}));
  // A missing directory is an error here, whereas list_json_files returns an empty list for it.
  // The text pairs the system's message with its error number.
  auto missing = sorted_dir_entries(tmp / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The extension starts after the last dot, and a dot that opens the name does not count.
  EXPECT_EQ(file_name_extension("a.tar.gz"), "gz");
  EXPECT_EQ(file_name_extension(".json"), "");
  EXPECT_EQ(file_name_extension("README"), "");
  EXPECT_EQ(test_fixture_boundary(), "test_fixture_boundary");
}

}  // namespace
}  // namespace vantorel::repository
