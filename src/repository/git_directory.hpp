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
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repository/git.hpp"
#include "repository/git_reasons.hpp"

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
  // the root's place in its work tree as git prints it ("" at the top,
  // "gov/" for a root one level down), and the top of that work tree as the
  // engine sees it: the directory that holds the ".git" naming the git
  // directory. Every query runs with that work tree given (ask_located),
  // so a core.worktree in the repository's configuration cannot make git
  // see the root as another folder than this one.
  fs::path git_dir;
  std::string prefix;
  fs::path work_tree;
  // Refused: what is wrong, naming the entry ("/repo/.git names '/x', which
  // git does not accept as a git directory: it has no valid HEAD"), and
  // what to do about it.
  std::string problem;
  std::string remedy;
  // Whether the root has no ".git" of its own, so that the repository was
  // looked for above it: a refusal then says that which repository holds
  // the root cannot be told, one that other roots of it may be writing to.
  bool from_above = false;

  bool found() const { return place == RepositoryPlace::Found; }
};

// The reason and way out of a refused location (its problem and remedy).
GitUnanswered location_unanswered(const RepositoryLocation& refused);

// The label of the one git query the rule may make.
inline constexpr std::string_view kRepositoryLocationQuery = "repository-location";

// Where the repository of `root` is, by the one rule that the lock, the
// journal and every git fact follow:
// - `<root>/.git` is there: it must be a directory, or a file that names
//   one as git reads it (gitfile_target), and that directory must pass
//   git's own test of a git directory (git_directory_defect); found at
//   prefix "" with the root as the top of its work tree, refused otherwise.
//   Decided from the file system alone: every request that writes pays this.
// - no `<root>/.git`, nor any ".git" entry in a directory above the root:
//   none, and git is not asked.
// - no `<root>/.git`, but a ".git" above: git is asked at the root (through
//   `git`). Found where it names the git directory and the root's prefix in
//   a work tree whose top holds the ".git" that names that directory;
//   refused otherwise: with git's words where it refuses (a time-out,
//   dubious ownership, a ".git" above that names no git directory), where
//   it finds no repository though a ".git" stands above (a pipe, an empty
//   directory, one this user cannot read: which repository holds the root
//   is then not known, not "none"), where the root lies inside a git
//   directory, and where git's top of the work tree is not the directory
//   of the ".git" (core.worktree moves it). The caller's discovery settings
//   steer no query (git.hpp).
RepositoryLocation locate_repository(const fs::path& root, const GitRunner& git);
// The same with the native runner of the default limit.
RepositoryLocation locate_repository(const fs::path& root);

// The rule as far as it is decided without git: the location of a root with
// its own ".git", and none for a root without one nor any above it; nothing
// where git must be asked.
std::optional<RepositoryLocation> locate_without_git(const fs::path& root);

// A query about the repository that a root is in, by the rule above.
struct RepositoryAnswer {
  enum class Outcome : std::uint8_t {
    NoRepository,  // no ".git" at the root nor above it: nothing was asked
    Unanswered,    // the root is in a repository, or may be, but git gave no answer
    Answered,      // git exited with one of the codes that answer
  };
  Outcome outcome = Outcome::NoRepository;
  GitUnanswered unanswered;  // Unanswered: why, and the way out
  // Unanswered: the runner's error, where git did not finish (a bound it
  // passed, say: a query that asks for less may still be answered in time).
  std::optional<GitError> unfinished;
  std::string output;  // Answered: git's standard output
  int exit_code = 0;   // Answered: git's exit code
  // Answered: what git wrote on its error stream (a warning, or a
  // complaint about what it could not read though it exited as answering).
  std::string error_output;

  // Whether git spent the runner's bound of CPU time without progress.
  bool past_cpu_bound() const { return unfinished && unfinished->kind == GitErrorKind::TimedOut; }
  // Whether git made no progress at all for the runner's limit on the clock
  // (asleep, or given no CPU time), or was not waited for once another
  // query of the request had.
  bool stalled() const { return unfinished && unfinished->stalled(); }
};
// Runs git with `args` at `root` in the repository that `location`
// (locate_repository of the root) found, with its work tree given, so that
// git sees the root where the engine does. Nothing is asked in no
// repository; a refused location is unanswered, with its problem. git's
// failures and exit codes other than `answering_codes` are unanswered (an
// empty list: every exit code answers).
// `input` goes to git's standard input; `doing` says what git is asked, in
// words, for a git that ends on a signal (git_unanswered).
RepositoryAnswer ask_located(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                             const std::vector<std::string>& args, std::string_view query,
                             std::initializer_list<int> answering_codes = {0}, std::string_view input = {},
                             std::string_view doing = {});
// The same for a query whose standard output `sink` takes as git prints it,
// bounded by its progress (GitRunner::run_streamed): answered where git
// exits with 0, or was stopped once the sink had all it wanted; `output`
// stays empty.
RepositoryAnswer ask_located_streamed(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                                      const std::vector<std::string>& args, std::string_view query,
                                      std::string_view input, GitOutputSink& sink, std::string_view doing = {});

// Whether git's answer at a root says that it found no repository there,
// looking up to the top or to a mount point. It is asked only where a ".git"
// stands above the root, so the answer leaves which repository holds the
// root untold (locate_repository): a refusal like any other, in other words.
bool git_found_no_repository(const GitOutput& output);

// Why git would not take `dir` for a git directory, in its own order of
// checks: a HEAD that is a symbolic reference into "refs/" (a link or a
// "ref:" file) or an object id; then "objects" and "refs" directories it can
// search, looked up in the directory a "commondir" file names (a linked
// worktree's git directory). Nothing when it passes.
std::optional<std::string> git_directory_defect(const fs::path& dir);

// What the git directory `dir` shares with the other worktrees of its
// repository (objects, refs, a shallow clone's boundary, grafts): the
// directory its "commondir" file names (relative to it), as git finds it
// (the engine gives git no GIT_COMMON_DIR), else `dir` itself. Why not,
// where the file names none or cannot be read.
Result<fs::path, std::string> common_directory(const fs::path& dir);

// Whether the first bytes of a HEAD file are what git takes: a symbolic
// reference into "refs/" ("ref:", blanks, "refs/...") or an object id (40
// hexadecimal digits or more). Only the first 255 bytes count, as for git.
bool valid_head_text(std::string_view bytes);

// What git's answer to the location query says, given the root's path (for
// the texts) and the ".git" entry nearest above it: the query's output as
// the runner gave it. A found location still needs its work tree checked
// (locate_repository).
RepositoryLocation location_from_git(const fs::path& root, const fs::path& entry_above,
                                     const Result<GitOutput, GitError>& answer);

// git reads no ".git" file larger than this.
inline constexpr std::uint64_t kMaxGitfileBytes = 1024 * 1024;

// The path that the bytes of a ".git" file name, as git reads them, or git's
// words for a file it refuses. git takes a file that begins with "gitdir: "
// (lower case, one blank); the path is the rest, without the line feeds and
// carriage returns that end the file, and up to a NUL byte. Blanks around
// it, a second line and anything else stay part of the path, which then
// names a directory that is not there. The path is as written: relative to
// the directory of the ".git" file when it is not absolute.
Result<std::string, std::string> gitfile_path_text(std::string_view bytes);

// The git directory that the ".git" file `entry` names, as git finds it: the
// file is read through a link (as git reads it), only when it is a regular
// file of at most kMaxGitfileBytes, and a relative path is taken against the
// directory of `entry` itself (not of a link's target); the result is
// normalised. Or git's words for a file it refuses, or why it cannot be read.
Result<fs::path, std::string> gitfile_target(const fs::path& entry);
// The directory that `path_text` (gitfile_path_text) names for the ".git"
// file `entry`, normalised.
fs::path gitfile_path_target(const fs::path& entry, const std::string& path_text);

}  // namespace vantorel::repository
