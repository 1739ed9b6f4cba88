/*
 * Checks how paths are normalised, shown, resolved and ordered relative to a repository root.
 * Tests that touch the disk build a small tree in a TempDir and the others work on path text
 * alone. Because the TempDir path is canonical, expected results can be written by joining names
 * onto it; a link in that base would make a resolved path differ from the joined one.
 */
#include "repository/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repo_fixture.hpp"
#include "repository/handle.hpp"

namespace vantorel::repository {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Runs the body with the process's current directory set to `dir`.
template <class F>
void in_directory(const fs::path& dir, F&& body) {
  // The current directory belongs to the whole process, so it is put back for whatever runs next.
  // A failed ASSERT inside the body returns from the body only, and the restore still runs.
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  body();
  fs::current_path(previous);
}

TEST(Paths, DisplayPathTable) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  write_file(root / "a" / "b.txt", "x");
  write_file(root / "a\\b.txt", "x");
  write_file(tmp / "outside" / "o.txt", "x");
  const std::string outside = (tmp / "outside" / "o.txt").string();
  // Paths outside the root are expected back as their full text, whether the file exists
  // (outside/o.txt) or not (repo-sibling/x).
  struct Case {
    fs::path path;
    std::string shown;
  } cases[] = {
      {root, "<root>"},
      {root.string() + "/", "<root>"},
      {root / ".", "<root>"},
      {root / "a" / "..", "<root>"},
      {root / "a" / "b.txt", "a/b.txt"},
      {root / "a" / "missing" / "c.txt", "a/missing/c.txt"},  // built by joining onto the root
      {root / "a\\b.txt", "a\\b.txt"},                        // "\" is a name character here
      {tmp / "outside" / "o.txt", outside},
      {tmp / "repo-sibling" / "x", (tmp / "repo-sibling" / "x").string()},  // a name prefix is not a parent
  };
  for (const Case& c : cases) EXPECT_EQ(display_path(root, c.path), c.shown) << c.path;
  EXPECT_EQ(display_normalized_path(root, root / "a" / "b.txt"), "a/b.txt");
  EXPECT_EQ(display_normalized_path(root, root), "<root>");
}

TEST(Paths, RelativePathsAreTakenAgainstTheCurrentDirectory) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  fs::create_directories(root / "sub");
  in_directory(root / "sub", [&] {
    EXPECT_EQ(normalize_path("x/../y"), root / "sub" / "y");
    // The file name is joined to the current directory, root/sub, and not to the root argument,
    // hence "sub/f.txt" rather than "f.txt".
    EXPECT_EQ(display_path(root, "f.txt"), "sub/f.txt");
    EXPECT_EQ(display_path(root, ".."), "<root>");
  });
}

TEST(Paths, NormalizeCleansMissingPathsLexically) {
  TempDir tmp;
  // Joining "" adds a trailing separator. fs::path equality tells "b/" from "b", so this also
  // proves that the separator is dropped.
  EXPECT_EQ(normalize_path(tmp / "." / "a" / ".." / "b" / ""), tmp / "b");
  EXPECT_EQ(normalize_path(tmp / "m1" / "m2" / ".." / ".." / "x"), tmp / "x");
  EXPECT_EQ(normalize_path("/../../"), fs::path("/"));
}

TEST(Paths, ARootReachedThroughALinkIsMadeCanonicalOnce) {
  TempDir tmp;
  const fs::path real = tmp / "real";
  write_file(real / "a.txt", "x");
  fs::create_directory_symlink(real, tmp / "link");
  const RepositoryHandle handle(tmp / "link" / "", NativeGitRunner::shared(NativeGitRunner()));
  EXPECT_EQ(handle.root(), real);
  // Existing and missing paths given through the link both show repository-relative.
  EXPECT_EQ(display_path(handle.root(), tmp / "link" / "a.txt"), "a.txt");
  // Only the link exists here, not "new". The existing part of the path still has to be resolved,
  // or the result would not lie below the canonical root.
  EXPECT_EQ(display_path(handle.root(), tmp / "link" / "new" / "b.txt"), "new/b.txt");
  // "." and ".." components and a trailing separator give the same root.
  EXPECT_EQ(RepositoryHandle(tmp / "link" / "." / ".." / "real" / "", handle.shared_git()).root(), real);
  // A root that does not exist keeps its lexical form.
  EXPECT_EQ(open_repository_handle(tmp / "gone" / "." / "repo").root(), tmp / "gone" / "repo");
}

TEST(Paths, ResolveWithinRootTable) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  write_file(root / "a" / "f.txt", "x");
  write_file(tmp / "secret" / "s.txt", "x");
  fs::create_directory_symlink(tmp / "secret", root / "out");
  fs::create_directory_symlink(root / "a", root / "in");
  // The final location decides, not the spelling: "../repo/a" leaves the root and comes back, so
  // it resolves, and an absolute path is accepted when it lies inside. A result has its links
  // resolved, so "in/f.txt" comes back as a/f.txt.
  struct Case {
    std::string relative;
    std::optional<fs::path> resolved;
  } cases[] = {
      {"", root},
      {"a/f.txt", root / "a" / "f.txt"},
      {"a/./missing/../f.txt", root / "a" / "f.txt"},
      {"new/file.json", root / "new" / "file.json"},
      {"../repo/a", root / "a"},
      {"..", std::nullopt},
      {"a/../../secret/s.txt", std::nullopt},
      {(root / "a").string(), root / "a"},
      {(tmp / "secret").string(), std::nullopt},
      {"out/s.txt", std::nullopt},        // a link leading outside
      {"out/missing.txt", std::nullopt},  // even to a file that does not exist yet
      {"in/f.txt", root / "a" / "f.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_within_root(root, c.relative), c.resolved) << c.relative;
}

TEST(Paths, SlashPathKeepsEverythingButTheEncoding) {
  EXPECT_EQ(slash_path("dir/sub/"), "dir/sub/");
  EXPECT_EQ(slash_path("a\\b"), "a\\b");
  // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD, which is encoded as EF BF BD.
  EXPECT_EQ(slash_path(fs::path(std::string("bad\xff.txt"))), "bad\xEF\xBF\xBD.txt");
}

TEST(Paths, PathPresentFollowsLinks) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  fs::create_symlink(tmp / "f", tmp / "good");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  EXPECT_TRUE(path_present(tmp / "f"));
  EXPECT_TRUE(path_present(tmp / "good"));
  EXPECT_FALSE(path_present(tmp / "dangling"));
  EXPECT_FALSE(path_present(tmp / "missing"));
}

TEST(Paths, StrictlyInsideComparesWholeComponents) {
  struct Case {
    fs::path path, base;
    bool inside;
  } cases[] = {
      {"/r/.git/worktrees/wt", "/r/.git/worktrees", true},
      {"/r/.git/worktrees/wt", "/r/.git/worktrees/", true},
      {"/r/.git/worktrees", "/r/.git/worktrees", false},
      {"/r/.git/worktrees/", "/r/.git/worktrees", false},
      {"/r/.git/worktrees-old/wt", "/r/.git/worktrees", false},
      {"/r/.git/Worktrees/wt", "/r/.git/worktrees", false},  // names compare exactly here
  };
  for (const Case& c : cases) EXPECT_EQ(is_strictly_inside(c.path, c.base), c.inside) << c.path << " in " << c.base;
  EXPECT_TRUE(same_slash_path("/a/b", "/a/b"));
  EXPECT_FALSE(same_slash_path("/a/b", "/a/B"));
  // Unlike is_strictly_inside, is_within also accepts the base itself; both reject a sibling that
  // merely shares its leading text.
  EXPECT_TRUE(is_within("/a/b", "/a"));
  EXPECT_TRUE(is_within("/a", "/a"));
  EXPECT_FALSE(is_within("/ab", "/a"));
}

TEST(Paths, SlashOrderIsByteOrderOfTheWholeText) {
  // "." (0x2E) sorts before "/" (0x2F), so a.txt comes before a/b; comparing component by
  // component would reverse them, since "a" is a prefix of "a.txt". Capital "B" (0x42) precedes
  // "a" (0x61).
  std::vector<fs::path> paths = {"/r/b.txt", "/r/a/b", "/r/a.txt", "/r/B", "/r/a"};
  sort_slash_paths(paths);
  const std::vector<fs::path> expected = {"/r/B", "/r/a", "/r/a.txt", "/r/a/b", "/r/b.txt"};
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(slash_path_less("/r/a.txt", "/r/a/b"));
  EXPECT_EQ(compare_slash_paths("/r/a", "/r/a"), std::strong_ordering::equal);
  // Bytes must compare as unsigned: 0xC3 is above "z" (0x7A), but would be negative as a signed
  // char.
  EXPECT_TRUE(slash_path_less("/r/z", fs::path(std::string("/r/\xc3\xa9"))));
}

}  // namespace
}  // namespace vantorel::repository
