// Why git gave no answer, in a sentence that names the root, and the way
// out: git's words read for what they say (a refusal of the repository, a
// damaged or missing object, a line of the alternates file that names
// nothing, want of memory), and how git ended where it said nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "repository/git.hpp"

namespace vantorel::repository {

namespace fs = std::filesystem;

// Why git gave no answer about a root that is in a repository (or has a
// ".git" above it): git's reason, in a sentence that names the root, and
// the way out. The way out of a refusal is always the user's own (run as
// the checkout's owner, or mark the directory safe in git's configuration):
// the engine never overrides git's refusal itself, which protects the user
// from a repository's configuration.
struct GitUnanswered {
  std::string reason;
  std::string remedy;

  // "<reason>; <remedy>"
  std::string text() const { return reason + "; " + remedy; }
  bool operator==(const GitUnanswered&) const = default;
};

// The way out where git reads a damaged object, or lacks one, or complains
// of one it skipped.
inline constexpr std::string_view kFsckRemedy =
    "run `git fsck` in the root and repair what it names (a damaged or missing object: restore it from another "
    "clone, or clone the repository anew), then send the request again";

// The way out where git refuses the repository, which every command there
// then says.
inline constexpr std::string_view kFixWhatGitNames =
    "fix what git names (`git status` in the root says it too), then send the request again";

// The way out where git named nothing: it said nothing of why it failed,
// or answered what cannot be read, or could not be started.
inline constexpr std::string_view kCheckGitRemedy =
    "check that the git the engine runs (the first `git` on its PATH) is git itself and works in the root (`git "
    "--version`, `git status`), then send the request again";

// The way out of each state a query can be stopped in: git spent its bound
// of CPU time without progress; git waited, asleep, for something that did
// not answer; the machine gave git no CPU time.
inline constexpr std::string_view kNoProgressRemedy =
    "run `git fsck` in the root and repair what it names (a damaged object can keep git going round without "
    "progress), and check that the git the engine runs (the first `git` on its PATH) is git itself; then send the "
    "request again";
inline constexpr std::string_view kWaitingGitRemedy =
    "look for what git waits on: a file of the repository's git directory, or one its configuration includes, that "
    "is a FIFO or a device instead of a file (`find <git directory> ! -type f ! -type d` lists them), or a file "
    "system that does not answer (a network mount); remove or repair it, then send the request again";
inline constexpr std::string_view kBusyMachineRemedy =
    "send the request again once the machine is less busy: git was ready to run, but got no CPU time";

// Calls `f` with each line of git's words, its trailing blanks dropped,
// until `f` answers true.
void for_each_said_line(std::string_view stderr_bytes, FunctionRef<bool(std::string_view)> f);

// At most `bound` bytes of `text` ("..." where it was cut), as text: how a
// reason quotes what git or the repository holds.
std::string bounded_text(std::string_view text, std::size_t bound);

// A line of git's as a reason quotes it: its trailing blanks dropped, at
// most 300 bytes.
std::string quoted_git_line(std::string_view line);

// The line of git's words that says why it failed: its first "fatal:" or
// "error:" line (without "fatal: "), else its first line that is no
// "hint:" or "warning:" (advice and warnings git prints whatever it is
// asked, such as a deprecated setting's), else its first line.
std::string complaint(std::string_view stderr_bytes);

// What git's words say of the objects it read, whatever it exited with,
// with the way out; none where they say none of these:
// - an object it holds but cannot read whole (it does not inflate, its
//   bytes do not hash to its name, a pack that does not match its index or
//   is cut short): "git found a damaged object in the repository of
//   {root}: {git's line}", `git fsck` the way out;
// - an object it lacks: in a partial clone (git would fetch it from its
//   promisor remote, which the engine never lets it), fetched by the user;
//   elsewhere "git found an object missing from the repository of {root}:
//   {git's line}" (a pack file or a loose object that is gone), `git fsck`;
// - a line of the alternates file that names a directory that is not
//   there, fixed in that file;
// - git out of memory or threads, as the engine's own limits.
// `doing` says what git was asked ("listing the commits", say), where a
// reason says it.
std::optional<GitUnanswered> object_trouble(const fs::path& root, std::string_view stderr_bytes,
                                            std::string_view doing = {});

// What a query at `root` that failed says: the engine's own failure to run
// it (no memory, thread, pipe or process); git ended by a signal, by itself
// where the signal says so (a crash, an abort), or else stopped from
// outside; a bound passed (git's own CPU time without progress; or no
// progress at all on the clock, asleep on something that did not answer
// or given no CPU time by a busy machine), each with its one way out; git
// missing; what its words say of its objects (object_trouble); git's
// refusal of the repository in its own first words; or a git that exited
// non-zero and said nothing. `doing` says what git was asked ("listing the
// commits", say; "running a query" where none is given).
GitUnanswered git_unanswered(const fs::path& root, const Result<GitOutput, GitError>& answer,
                             std::string_view doing = {});

// The way out of a query that did not finish (the runner's error).
std::string_view unfinished_remedy(const GitError& error);

}  // namespace vantorel::repository
