// The one way the system lists repository files: a walk that skips ten fixed
// names, records "fixtures" directories without entering them, never follows
// links and never enters a git worktree nested inside the root.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "repository/paths.hpp"

namespace vantorel::repository {

namespace fs = std::filesystem;

// Names never walked, for directories and files alike, matched exactly.
inline constexpr std::array<std::string_view, 10> kIgnoredNames = {
    ".git",  "__pycache__", "node_modules", ".venv",     ".pytest_cache",
    "build", "dist",        "fixtures",     "worktrees", "target"};
// The ignored directory name that is also recorded as a test-fixture boundary.
inline constexpr std::string_view kFixturesName = "fixtures";

struct WalkResult {
  std::vector<fs::path> files;     // normalised absolute paths, in slash-path order
  std::vector<fs::path> fixtures;  // normalised absolute "fixtures" directories, in slash-path order
};

// Walks below `dir` (normalised first) with the worktrees of `facts`.
WalkResult walk_repository_files(const RepositoryHandle& handle, const fs::path& dir, const GitFacts& facts);
// Only the files of that walk.
std::vector<fs::path> list_files_with_git_facts(const RepositoryHandle& handle, const fs::path& dir,
                                                const GitFacts& facts);
// Loads the git facts (running git), then lists the files below `dir`.
std::vector<fs::path> list_repository_files(const RepositoryHandle& handle, const fs::path& dir);

// Paths relative to one root, held as one text. A listing of a whole tree
// holds hundreds of thousands of paths: one path object each costs several
// times their bytes.
class RelativePathList {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The relative path as the file system names it, "/" separated.
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  void push_back(std::string_view relative);
  // Appends `directory` joined with `name` ("" is the root itself).
  void push_joined(std::string_view directory, std::string_view name);
  // Stable sort by slash text (UTF-8 with replacement): below one root, the
  // order compare_slash_paths gives the absolute paths.
  void sort();

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

// One walk of the whole tree below a root serving three needs at once: the
// search for nested linked worktrees, the contract files ("AGENTS.md") and
// the file listing with its fixture boundaries. Each sees exactly what its
// own walk would: the same ignored names, the same worktrees left out (those
// git lists and those the search finds), the same order.
struct RootWalk {
  fs::path root;                    // normalised
  RelativePathList files;           // as walk_repository_files of the root lists them
  RelativePathList fixtures;        // likewise
  std::vector<fs::path> contracts;  // as find_agents_files finds them, in slash-path order
};

// Walks the tree below `root` (normalised). Directories in `worktrees` are
// not entered. With `worktrees_dir` (the common directory's "worktrees"), a
// directory whose ".git" file points into it is a nested linked worktree, as
// find_nested_git_roots finds them: added to `worktrees` and not entered.
RootWalk walk_root(const fs::path& root, WorktreeSet& worktrees, const std::optional<fs::path>& worktrees_dir);

// The walk itself: appends the files and fixture directories below `dir` (a
// normalised path) to the two lists, unsorted. A `dir` other than the root
// that is a known worktree contributes nothing.
void walk_files(const fs::path& root, const fs::path& dir, const WorktreeSet& worktrees, std::vector<fs::path>& files,
                std::vector<fs::path>& fixtures);

// True for the ten ignored names.
bool is_ignored_dir_name(std::string_view name);

// True when `path` is one of the worktrees or lies strictly inside one.
bool is_known_worktree(const fs::path& path, const WorktreeSet& worktrees);

// The subdirectories of `dir` (links left out), joined onto `dir` and sorted
// by slash path; the system's error text when the listing fails.
Result<std::vector<fs::path>, std::string> sorted_dir_entries(const fs::path& dir);

// The regular files of `dir` (links left out) whose extension is exactly
// "json", joined onto `dir` and sorted by slash path; empty when `dir` cannot
// be listed.
std::vector<fs::path> list_json_files(const fs::path& dir);

// The extension of a file name: the text after its last ".", unless that "."
// is the first character (".json" has none).
std::string_view file_name_extension(std::string_view name);

// The kind text of recorded fixture directories: "test_fixture_boundary".
inline std::string_view test_fixture_boundary() { return "test_fixture_boundary"; }

}  // namespace vantorel::repository
