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
  // A streamed query (GitRunner::run_streamed): its sink had all it wanted
  // before git was done. git was stopped then, or ended by itself just as
  // the sink had enough; either way `status` says how git ended, and what
  // it would have printed after is not wanted.
  bool sink_had_enough = false;
};

// How a query that did not finish normally failed:
// - Failed: git did not run, or ended without a whole answer (what git
//   says is in the message);
// - TimedOut: git itself spent the runner's bound of CPU time without
//   progress (printing nothing, touching no memory it had not touched
//   before): it went round in what it held, however idle the machine;
// - Stalled: git made no progress at all (spent no CPU time, printed
//   nothing) for the runner's limit on the clock, asleep: it waited for
//   something that did not answer (a FIFO where it reads a file, a disk, a
//   network file system, a lock);
// - Starved: the same, though git was ready to run: the machine gave it no
//   CPU time in that while;
// - Resources: the engine itself could not run the query (no memory, no
//   thread, no pipe or process to be had), whatever git would have answered.
enum class GitErrorKind : std::uint8_t { Failed, TimedOut, Stalled, Starved, Resources };

// A query that did not finish normally.
struct GitError {
  std::string query;    // the caller's label
  std::string message;  // what went wrong
  GitErrorKind kind = GitErrorKind::Failed;
  // Stalled or Starved: stopped soon, not at the limit on the clock, as an
  // earlier query of the request had stalled (whose kind this takes).
  bool after_earlier_stall = false;

  static GitError failed(std::string query, std::string message);
  static GitError resources(std::string query, std::string message);
  // "<query>: <message>"
  std::string text() const;
  // Whether git made no progress at all for the limit on the clock
  // (Stalled or Starved).
  bool stalled() const { return kind == GitErrorKind::Stalled || kind == GitErrorKind::Starved; }
  bool operator==(const GitError&) const = default;
};

// The error of a query in which git spent more than `bound` of CPU time
// without progress: "Git query spent <ms>ms of CPU time without progress:
// it printed nothing and touched no memory it had not touched before".
GitError git_no_progress_error(std::string query, std::chrono::nanoseconds bound);

// The error of a query in which git made no progress at all for the limit
// on the clock: asleep (`waiting`, Stalled: "Git query waited <ms>ms
// without progress, asleep: it spent no CPU time and printed nothing"), or
// ready to run (Starved: "Git query was given no CPU time for <ms>ms, ready
// to run, and printed nothing").
GitError git_stalled_error(std::string query, std::chrono::nanoseconds limit, bool waiting);

// The error of a query stopped after `still` without progress, as
// `earlier`, a query of the same request, had stalled: "Git query made no
// progress for <ms>ms and was not waited for, as an earlier query of the
// request was (<earlier>)", of the earlier one's kind.
GitError git_held_up_again_error(std::string query, std::chrono::nanoseconds still, const GitError& earlier);

// A request waits for a git that makes no progress once: when one of its
// queries stalled (no progress for the limit on the clock), every other
// query, running or to come, whichever runner asks it, is stopped once it
// has made no progress for half a second, held as the first was (asleep, or
// ready to run but given no CPU time). One request is one process; a
// process that answers several requests (the engine's tests) forgets the
// stall at the start of each.
void forget_request_git_stall();

// Takes the standard output of a streamed query as git prints it.
class GitOutputSink {
 public:
  virtual ~GitOutputSink() = default;
  // The next bytes git printed, in order. False when nothing more is
  // wanted: git is then stopped, and the query ends with
  // GitOutput::sink_had_enough.
  virtual bool take(std::string_view bytes) = 0;
  // Whether nothing more is wanted, though git prints nothing new (another
  // query may have done the rest): asked now and then while git works.
  virtual bool enough() const { return false; }
};

// Runs labelled git queries. Shared and immutable; safe to call from any thread.
class GitRunner {
 public:
  virtual ~GitRunner() = default;
  // A short description of the runner, e.g.
  // "NativeGitRunner { timeout: 5s, wall_limit: 60s }".
  virtual std::string debug_text() const = 0;
  // Runs git with `args` (without the program name) in `working_dir`, with
  // `input` on its standard input (the null device when empty). A non-zero
  // exit is not an error: it comes back in GitOutput.
  virtual Result<GitOutput, GitError> run(const std::filesystem::path& working_dir,
                                          const std::vector<std::string>& args, std::string_view query,
                                          std::string_view input) const = 0;
  // The same with nothing on standard input.
  Result<GitOutput, GitError> run(const std::filesystem::path& working_dir, const std::vector<std::string>& args,
                                  std::string_view query) const {
    return run(working_dir, args, query, {});
  }
  // Runs git as `run` does, but hands its standard output to `sink` as git
  // prints it (`stdout_bytes` of the answer stays empty). The default runs
  // the query whole, then hands its output over.
  virtual Result<GitOutput, GitError> run_streamed(const std::filesystem::path& working_dir,
                                                   const std::vector<std::string>& args, std::string_view query,
                                                   std::string_view input, GitOutputSink& sink) const;
};

// Whether `text` is a full object name as git prints it (40 or 64
// lower-case hexadecimal digits, for SHA-1 and SHA-256): the only texts read
// from git that the engine hands back to git, as an argument or as input.
bool is_object_name(std::string_view text);

using SharedGitRunner = std::shared_ptr<const GitRunner>;

// Runs the real `git` program. Each query:
// - runs `git <git_hardening_args()> <args>`, so that no program that the
//   repository's configuration names (a hook, a pager, a monitor, a
//   signature checker) runs and paths with non-ASCII bytes print as they are
//   (names with control characters, '"' or '\' are still quoted by git where
//   a query prints them by lines: the queries that read names take them
//   NUL-ended, as the names they are);
// - has the environment git_environment builds, not the caller's: of the
//   caller's variables only those that say where git's configuration is
//   reach it;
// - reads standard output and standard error on two threads, and writes
//   its input on a third;
// - is bounded by its progress, not by its whole work: it is killed, with
//   every process it started, when git has spent more than `timeout` of CPU
//   time without progress (printing something, or touching memory it had
//   not touched before), or when it makes no progress at all (spends no CPU
//   time and prints nothing) for the limit on the clock; a streamed query is
//   also killed once its sink has had enough. No process is left running
//   when `run` returns.
// The bound is on git's own CPU time, not on the clock: a busy machine, or
// a git slow to start, makes a query take longer, not fail; and a query
// that gets on with its work (a walk of a history of any length) is never
// stopped by it. The limit on the clock, far beyond it, stops a git that
// waits for something that does not come; once a query of the request met
// it, the others are not waited for (forget_request_git_stall).
// Where the engine itself cannot run the query (no thread, pipe or process
// to be had), the error is of kind Resources.
class NativeGitRunner final : public GitRunner {
 public:
  static constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(5);
  // The limit on the clock as a multiple of the bound on CPU time: how long
  // git may go without any progress, far beyond any pause a busy machine
  // makes.
  static constexpr int kWallLimitFactor = 12;

  NativeGitRunner() = default;
  // `timeout` bounds git's CPU time without progress; `wall_limit`
  // (kWallLimitFactor times the timeout where not given) the time on the
  // clock without any.
  explicit NativeGitRunner(std::chrono::nanoseconds timeout, std::string program = "git",
                           std::chrono::nanoseconds wall_limit = std::chrono::nanoseconds::zero())
      : timeout_(timeout),
        wall_limit_(wall_limit > std::chrono::nanoseconds::zero() ? wall_limit : timeout * kWallLimitFactor),
        program_(std::move(program)) {}

  // The runner with the 5-second bound.
  static NativeGitRunner default_runner() { return NativeGitRunner(); }
  // The runner as a shared GitRunner.
  static SharedGitRunner shared(NativeGitRunner runner);

  std::chrono::nanoseconds timeout() const { return timeout_; }
  std::chrono::nanoseconds wall_limit() const { return wall_limit_; }
  // The program run: "git" (found on PATH) unless a test gave another.
  const std::string& program() const { return program_; }

  using GitRunner::run;
  std::string debug_text() const override;
  Result<GitOutput, GitError> run(const std::filesystem::path& working_dir, const std::vector<std::string>& args,
                                  std::string_view query, std::string_view input) const override;
  Result<GitOutput, GitError> run_streamed(const std::filesystem::path& working_dir,
                                           const std::vector<std::string>& args, std::string_view query,
                                           std::string_view input, GitOutputSink& sink) const override;

 private:
  Result<GitOutput, GitError> run_child(const std::filesystem::path& working_dir, const std::vector<std::string>& args,
                                        std::string_view query, std::string_view input, GitOutputSink* sink) const;

  std::chrono::nanoseconds timeout_ = kDefaultTimeout;
  std::chrono::nanoseconds wall_limit_ = kDefaultTimeout * kWallLimitFactor;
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
      // Paths with non-ASCII bytes print as they are.
      "-c", "core.quotePath=false"};
  return args;
}
using platform::EnvironmentVariables;

// The environment of every git child, built by the engine: whatever else the
// caller set (GIT_DIR, GIT_INDEX_FILE, GIT_GRAFT_FILE, GIT_SHALLOW_FILE,
// GIT_REPLACE_REF_BASE, GIT_EXEC_PATH, the traces and whatever variable a
// later git reads) reaches no git. Of the caller's `variables` (the engine's
// own environment) it keeps only those that say where git's configuration
// is and what it holds: PATH, HOME and XDG_CONFIG_HOME (where the user's
// configuration is), and git's own configuration variables
// (GIT_CONFIG_GLOBAL, GIT_CONFIG_SYSTEM, GIT_CONFIG_NOSYSTEM,
// GIT_CONFIG_COUNT with its GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n>, and
// GIT_CONFIG_PARAMETERS, which `git -c` hands to a hook that starts the
// engine). The user's configuration
// decides whether git answers at all (safe.directory) and what it ignores
// (core.excludesFile), and the queries are written so that no setting
// changes what they print. To them it adds these, whatever the caller set:
// - GIT_TERMINAL_PROMPT=0: git never asks for a password;
// - GIT_OPTIONAL_LOCKS=0: git takes no optional lock (the index's, to
//   refresh it);
// - GIT_ALLOW_PROTOCOL empty: no transport, whatever the configuration
//   says; a partial clone lacking an object would otherwise have git fetch
//   it through a command of the configuration's choosing
//   (remote.<name>.uploadpack, core.sshCommand) during a read-only query;
// - GIT_DISCOVERY_ACROSS_FILESYSTEM=1: git looks for the repository of a
//   directory up to the top of the file system, past mount points: a folder
//   mounted into a work tree (a container's volume) is in that work tree for
//   git run at its top, which lists, stages and commits what lies on the
//   mount, so the engine's questions about the folder are answered about
//   that repository too;
// - GIT_TRACE2, GIT_TRACE2_EVENT and GIT_TRACE2_PERF at 0: the
//   configuration may switch trace2 on (trace2.normalTarget and its kin,
//   which no -c can unset), and its lines would stand on standard error
//   before git's own words;
// - LC_ALL=C: git's messages untranslated, as the engine reads them (it
//   tells "not a git repository" from any other refusal by them).
EnvironmentVariables git_environment(const EnvironmentVariables& variables);

}  // namespace vantorel::repository
