// The git runner: every git query of the engine runs through it, as one
// contained, time-limited child process per query.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace vantorel::repository {

// How a finished git child ended; `success()` is exit code 0.
using ExitStatus = platform::ExitStatus;

// The result of a finished query: exit status and raw output.
struct GitOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

enum class GitErrorKind : std::uint8_t { Failed, TimedOut };

// A query that did not finish normally.
struct GitError {
  std::string query;    // the caller's label
  std::string message;  // what went wrong
  GitErrorKind kind = GitErrorKind::Failed;

  static GitError failed(std::string query, std::string message);
  // "<query>: <message>"
  std::string text() const;
  bool operator==(const GitError&) const = default;
};

// The error of a query that ran out of time: "Git query exceeded <ms>ms".
GitError git_timeout_error(std::string query, std::chrono::nanoseconds timeout);

// Runs labelled git queries. Shared and immutable; safe to call from any thread.
class GitRunner {
 public:
  virtual ~GitRunner() = default;
  // A short description of the runner, e.g. "NativeGitRunner { timeout: 5s }".
  virtual std::string debug_text() const = 0;
  // Runs git with `args` (without the program name) in `working_dir`. A
  // non-zero exit is not an error: it comes back in GitOutput.
  virtual Result<GitOutput, GitError> run(const std::filesystem::path& working_dir,
                                          const std::vector<std::string>& args, std::string_view query) const = 0;
};

using SharedGitRunner = std::shared_ptr<const GitRunner>;

// Runs the real `git` program. Each query:
// - runs `git <git_hardening_args()> <args>`, so that no program that the
//   repository's configuration names (a hook, a pager, a monitor, a
//   signature checker) runs and paths with non-ASCII bytes print as they are
//   (names with control characters, '"' or '\' are still quoted by git where
//   a query prints them by lines: the queries that read names take them
//   NUL-ended, as the names they are);
// - has an environment without git's repository-location and discovery
//   variables (GIT_DIR, GIT_WORK_TREE, GIT_CEILING_DIRECTORIES, ...), with
//   GIT_TERMINAL_PROMPT=0, GIT_OPTIONAL_LOCKS=0, GIT_ALLOW_PROTOCOL empty (no
//   transport may run), GIT_DISCOVERY_ACROSS_FILESYSTEM=1 (a root on a mount
//   of its own is in the work tree above it), trace2 off whatever the
//   configuration says, and LC_ALL=C (git's messages, which the engine
//   reads, in its own words);
// - reads standard output and standard error on two threads;
// - is killed, with every process it started, when it exceeds `timeout`, and
//   leaves no process running when `run` returns.
class NativeGitRunner final : public GitRunner {
 public:
  static constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(5);

  NativeGitRunner() = default;
  explicit NativeGitRunner(std::chrono::nanoseconds timeout, std::string program = "git")
      : timeout_(timeout), program_(std::move(program)) {}

  // The runner with the 5-second limit.
  static NativeGitRunner default_runner() { return NativeGitRunner(); }
  // The runner as a shared GitRunner.
  static SharedGitRunner shared(NativeGitRunner runner);

  std::chrono::nanoseconds timeout() const { return timeout_; }
  // The program run: "git" (found on PATH) unless a test gave another.
  const std::string& program() const { return program_; }

  std::string debug_text() const override;
  Result<GitOutput, GitError> run(const std::filesystem::path& working_dir, const std::vector<std::string>& args,
                                  std::string_view query) const override;

 private:
  std::chrono::nanoseconds timeout_ = kDefaultTimeout;
  std::string program_ = "git";
};

// The arguments placed before every query's own; a setting given with -c
// overrides the repository's configuration. Filters (clean, smudge, process)
// and diff drivers (textconv, diff.external) cannot be set aside this way:
// the queries themselves never convert a file between the work tree and
// git's objects (so never refresh the index either) nor show a diff's
// content, which is what would run them.
inline const std::vector<std::string>& git_hardening_args() {
  static const std::vector<std::string> args = {
      // No pager, whatever core.pager or pager.<command> says.
      "--no-pager",
      // Reading the index asks no file-system monitor program.
      "-c", "core.fsmonitor=false",
      // Hooks are looked up below a path that is no directory: writing the
      // index (post-index-change) or anything else runs no hook.
      "-c", "core.hooksPath=/dev/null",
      // No log verifies a signature, which would run gpg.program.
      "-c", "log.showSignature=false",
      // Paths with non-ASCII bytes print as they are.
      "-c", "core.quotePath=false"};
  return args;
}
// Environment variables set for every git child. GIT_ALLOW_PROTOCOL empty
// allows no transport at all and overrides every configuration: a repository
// whose own config declares it a partial clone with a missing object would
// otherwise have git fetch it through a command of the config's choosing
// (remote.<name>.uploadpack, core.sshCommand) during a read-only query.
// LC_ALL=C keeps git's messages untranslated whatever the user's language:
// the engine tells "not a git repository" from any other refusal by them.
// GIT_DISCOVERY_ACROSS_FILESYSTEM=1: git looks for the repository of a
// directory up to the top of the file system, past mount points, whatever
// the caller set. A folder mounted into a work tree (a container's volume)
// is in that work tree for git run at its top, which lists, stages and
// commits what lies on the mount; the engine's questions about the folder
// must be answered about that repository too, not with "no repository".
// GIT_TRACE2, GIT_TRACE2_EVENT and GIT_TRACE2_PERF at 0: the caller's
// configuration may switch git's trace2 on (trace2.normalTarget and its
// kin, which no -c can unset), and its lines would stand on standard error
// before git's own words; the environment overrides every such setting.
// Set after the removals, these win over the removal of the traces
// (git_removed_prefixes).
inline const std::vector<std::pair<std::string, std::string>>& git_set_environment() {
  static const std::vector<std::pair<std::string, std::string>> vars = {{"GIT_TERMINAL_PROMPT", "0"},
                                                                        {"GIT_OPTIONAL_LOCKS", "0"},
                                                                        {"GIT_ALLOW_PROTOCOL", ""},
                                                                        {"GIT_DISCOVERY_ACROSS_FILESYSTEM", "1"},
                                                                        {"GIT_TRACE2", "0"},
                                                                        {"GIT_TRACE2_EVENT", "0"},
                                                                        {"GIT_TRACE2_PERF", "0"},
                                                                        {"LC_ALL", "C"}};
  return vars;
}
// Environment variables removed from every git child: they would make git
// answer about another repository than the one it runs in, stop looking for
// it before it is found, read its pathspecs otherwise than as written, or
// put other lines before its own on standard error (git_removed_prefixes).
inline const std::vector<std::string>& git_removed_environment() {
  static const std::vector<std::string> names = {"GIT_DIR",
                                                 "GIT_WORK_TREE",
                                                 // A ceiling at or below the top of the work tree
                                                 // makes a root below it "not a git repository".
                                                 "GIT_CEILING_DIRECTORIES",
                                                 "GIT_INDEX_FILE",
                                                 "GIT_COMMON_DIR",
                                                 "GIT_OBJECT_DIRECTORY",
                                                 "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                 "GIT_NAMESPACE",
                                                 "GIT_PREFIX",
                                                 // Pathspec modes: with these, a query's pathspecs
                                                 // could match other paths than the ones it names.
                                                 "GIT_ICASE_PATHSPECS",
                                                 "GIT_GLOB_PATHSPECS",
                                                 "GIT_NOGLOB_PATHSPECS",
                                                 "GIT_LITERAL_PATHSPECS"};
  return names;
}
// Prefixes of the environment variables removed from every git child: the
// traces (GIT_TRACE, GIT_TRACE_REFS and whatever kin a later git adds) write
// to standard error before git's own words, which the engine reads, so
// every one goes, by name or not; the three of trace2 come back switched off
// (git_set_environment).
inline const std::vector<std::string>& git_removed_prefixes() {
  static const std::vector<std::string> prefixes = {"GIT_TRACE"};
  return prefixes;
}

}  // namespace vantorel::repository
