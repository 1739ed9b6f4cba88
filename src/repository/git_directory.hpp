// Which repository a root belongs to, by the one rule that everything which
// must agree on it follows: the repository's lock and the apply journal live
// in its git directory, and what a killed writer left at the root is removed
// only once git has said that it tracks none of it. git answers for a root
// below the top of a work tree about the enclosing repository, so the rule
// does too; where git would not accept the root's ".git", nobody may write
// as if there were no repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "repository/git.hpp"

namespace vantorel::repository {

namespace fs = std::filesystem;

enum class RepositoryPlace : std::uint8_t {
  None,     // no repository: nothing is tracked, and there is no lock
  Found,    // the git directory below
  Refused,  // there is a ".git", but not one that git accepts for the root
};

struct RepositoryLocation {
  RepositoryPlace place = RepositoryPlace::None;
  // Found: the link-free canonical git directory (a linked worktree's own),
  // and the root's place in its work tree as git prints it: "" at the top,
  // "gov/" for a root one level down.
  fs::path git_dir;
  std::string prefix;
  // Refused: what is wrong, naming the entry ("/repo/.git names '/x', which
  // git does not accept as a git directory: it has no valid HEAD"), and
  // what to do about it.
  std::string problem;
  std::string remedy;

  bool found() const { return place == RepositoryPlace::Found; }
};

// The label of the one git query the rule may make.
inline constexpr std::string_view kRepositoryLocationQuery = "repository-location";

// Where the repository of `root` is:
// - `<root>/.git` is there: it must be a directory, or a file whose
//   "gitdir:" line names a directory, and that directory must pass git's own
//   test of a git directory (git_directory_defect); found at prefix "",
//   refused otherwise. Decided from the file system alone: every request
//   that writes pays this.
// - no `<root>/.git`, nor any ".git" entry in a directory above the root:
//   none, and git is not asked.
// - no `<root>/.git`, but a ".git" above: git is asked at the root (through
//   `git`). Found where it names the git directory and the root's prefix in
//   a work tree; none where it says it found no repository looking up to
//   the top (or to a mount point); refused with git's words otherwise (a
//   time-out, dubious ownership, a ".git" above that names no git directory,
//   a root inside a git directory itself).
RepositoryLocation locate_repository(const fs::path& root, const GitRunner& git);
// The same with the native runner of the default limit.
RepositoryLocation locate_repository(const fs::path& root);

// The rule as far as it is decided without git: the location of a root with
// its own ".git", and none for a root without one nor any above it; nothing
// where git must be asked.
std::optional<RepositoryLocation> locate_without_git(const fs::path& root);

// Whether git's answer at a root says that it found no repository there,
// looking up to the top or to a mount point: what makes a root without a
// ".git" in no repository. Any other failure is a refusal.
bool git_found_no_repository(const GitOutput& output);

// Why git would not take `dir` for a git directory, in its own order of
// checks: a HEAD that is a symbolic reference into "refs/" (a link or a
// "ref:" file) or an object id; then "objects" and "refs" directories it can
// search, looked up in the directory a "commondir" file names (a linked
// worktree's git directory). Nothing when it passes.
std::optional<std::string> git_directory_defect(const fs::path& dir);

// Whether the first bytes of a HEAD file are what git takes: a symbolic
// reference into "refs/" ("ref:", blanks, "refs/...") or an object id (40
// hexadecimal digits or more). Only the first 255 bytes count, as for git.
bool valid_head_text(std::string_view bytes);

// What git's answer to the location query says, given the root's path (for
// the texts): the query's output as the runner gave it.
RepositoryLocation location_from_git(const fs::path& root, const Result<GitOutput, GitError>& answer);

}  // namespace vantorel::repository
