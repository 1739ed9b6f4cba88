#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "repo_fixture.hpp"
#include "repository/git.hpp"
#include "support/process_watch.hpp"
#include "support/scoped_environment.hpp"

namespace vantorel::repository {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Limits for queries that are meant to finish: far above what any of them
// needs, so that a loaded machine cannot turn them into timeouts (a query
// returns as soon as git ends, whatever its limit).
constexpr auto kGenerousLimit = 120s;

using testing::process_ended;

bool ends_soon(pid_t pid) { return testing::ends_within(pid, kGenerousLimit); }

// The live processes whose working directory is `dir`: every process that a
// fake git started in its directory, wherever it went in the process tree.
std::vector<pid_t> processes_in(const std::filesystem::path& dir) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", link_ec).string();
    if (link_ec || (cwd != dir.string() && cwd != dir.string() + " (deleted)")) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (!process_ended(pid)) pids.push_back(pid);
  }
  return pids;
}

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A fake "git": a bash script the runner is pointed at. The script knows its
// directory as $DIR; whatever it starts is ended when the fake goes.
// `burn <ms>` spends that much CPU time in the script itself (counted as the
// runner counts it, from /proc, without starting a process), however long
// the clock takes for it on a busy machine.
struct FakeGit {
  TempDir dir;
  std::filesystem::path program = dir / "git";
  std::filesystem::path pid_file = dir / "pid";

  explicit FakeGit(const std::string& body) {
    testing::make_executable(
        program, "#!/bin/bash\nDIR=" + testing::shell_quote(dir.path().string()) +
                     "\nPIDFILE=\"$DIR/pid\"\n"
                     "TICK_MS=$((1000 / $(getconf CLK_TCK)))\n"
                     "cpu_ms() { local s; read -r s < /proc/$$/stat; s=${s##*) }; set -- $s;"
                     " CPU=$(( (${12} + ${13} + ${14} + ${15}) * TICK_MS )); }\n"
                     "burn() { cpu_ms; local until=$((CPU + $1)); while [ \"$CPU\" -lt \"$until\" ]; do cpu_ms; done; }\n" +
                     body);
  }
  ~FakeGit() {
    for (pid_t pid : processes_in(dir.path())) ::kill(pid, SIGKILL);
  }
  // A runner whose bound on git's CPU time is `timeout`, and whose limit on
  // the clock is `wall_limit` (the runner's own multiple where none).
  NativeGitRunner runner(std::chrono::nanoseconds timeout,
                         std::chrono::nanoseconds wall_limit = std::chrono::nanoseconds::zero()) const {
    return NativeGitRunner(timeout, program.string(), wall_limit);
  }
};

// Runs one query of the fake git in its directory. Should the query still run
// after the generous limit (the runner waits for a process it cannot end), the
// processes it started are killed so that the test fails instead of hanging.
Result<GitOutput, GitError> run_guarded(const FakeGit& fake, std::chrono::nanoseconds timeout,
                                        std::string_view query) {
  const NativeGitRunner runner = fake.runner(timeout, timeout);
  auto pending = std::async(std::launch::async, [&] { return runner.run(fake.dir.path(), {}, query); });
  if (pending.wait_for(timeout + kGenerousLimit) != std::future_status::ready) {
    ADD_FAILURE() << "the query did not return within its limit";
    for (pid_t pid : processes_in(fake.dir.path())) ::kill(pid, SIGKILL);
  }
  return pending.get();
}

// A test of the limit on the clock needs the script to have set up its
// processes before the limit ends it; on a loaded machine a short limit can
// come first. The query is then run again, from a clean directory, with a
// doubled limit, until the script wrote `marker` (a non-empty file) in time.
struct TimedOutRun {
  std::optional<Result<GitOutput, GitError>> result;
  std::chrono::milliseconds limit{};
  bool reached_marker = false;
};
TimedOutRun run_until_marker(const FakeGit& fake, const std::filesystem::path& marker, std::string_view query) {
  TimedOutRun run;
  for (std::chrono::milliseconds limit = 1s; limit <= 32s && !run.reached_marker; limit *= 2) {
    for (pid_t pid : processes_in(fake.dir.path())) {
      ::kill(pid, SIGKILL);
      ends_soon(pid);
    }
    std::filesystem::remove(fake.pid_file);
    std::filesystem::remove(marker);
    run.limit = limit;
    run.result.emplace(run_guarded(fake, limit, query));
    std::error_code ec;
    run.reached_marker = std::filesystem::file_size(marker, ec) > 0 && !ec;
  }
  return run;
}

// The start of the message of a query held past the limit on the clock
// (the CPU time it used follows).
std::string stalled_message(std::chrono::milliseconds limit) {
  return "Git query used no CPU time for " + std::to_string(limit.count()) + "ms, having used ";
}

TEST(GitRunner, TheLimitOnTheClockKillsTheChildAndEveryProcessItStarted) {
  FakeGit fake("sleep 600 &\necho $! > \"$PIDFILE\"\nsleep 600\n");
  const TimedOutRun run = run_until_marker(fake, fake.pid_file, "tracked-paths");
  ASSERT_TRUE(run.result.has_value());
  const auto& result = *run.result;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::Stalled);
  EXPECT_EQ(result.error().query, "tracked-paths");
  EXPECT_EQ(result.error().message.rfind(stalled_message(run.limit), 0), 0u) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with("ms in all")) << result.error().message;
  if (!run.reached_marker) GTEST_SKIP() << "the machine was too busy to start the script's processes in time";
  const pid_t grandchild = read_pid(fake.pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ends_soon(grandchild));
  for (pid_t pid : processes_in(fake.dir.path())) EXPECT_TRUE(ends_soon(pid)) << pid;
}

TEST(GitRunner, ProcessesLeftBehindByAFinishedGitAreKilledAndDoNotHoldTheQuery) {
  // The process left behind holds both pipes: were it not ended when git
  // exits, the query would wait for it until its limit and time out.
  FakeGit fake("sleep 600 &\necho $! > \"$PIDFILE\"\necho done\nexit 0\n");
  auto result = run_guarded(fake, kGenerousLimit, "worktree-list");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_TRUE(result->status.success());
  EXPECT_EQ(result->stdout_bytes, "done\n");
  const pid_t left_behind = read_pid(fake.pid_file);
  ASSERT_GT(left_behind, 0);
  EXPECT_TRUE(ends_soon(left_behind));
}

TEST(GitRunner, AProcessThatLeftTheGroupAndHoldsThePipesEndsAtTheLimitOnTheClock) {
  // The escaped process writes its pid once it runs in its own session; git
  // "exits" only after that, so the escape has happened by then. It holds
  // both pipes far longer than any limit: the query must end at its limit
  // instead of waiting for it.
  FakeGit fake(
      "setsid sh -c 'echo $$ > \"$1\"; exec sleep 600' sh \"$PIDFILE\" &\n"
      "while [ ! -s \"$PIDFILE\" ]; do sleep 0.01; done\n"
      "echo done\necho exiting > \"$DIR/exiting\"\nexit 0\n");
  const TimedOutRun run = run_until_marker(fake, fake.dir / "exiting", "worktree-list");
  ASSERT_TRUE(run.result.has_value());
  const auto& result = *run.result;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::Stalled);
  EXPECT_EQ(result.error().message.rfind(stalled_message(run.limit), 0), 0u) << result.error().message;
  if (!run.reached_marker) GTEST_SKIP() << "the machine was too busy to start the script's processes in time";
  // The escaped process outlived the query (it left the group, so only the
  // test can end it, which the fake does).
  const pid_t escaped = read_pid(fake.pid_file);
  ASSERT_GT(escaped, 0);
  EXPECT_FALSE(process_ended(escaped));
}

TEST(GitRunner, ReadsMoreThanAPipeBufferFromBothStreams) {
  // Standard error is filled first: a runner that drained only standard
  // output until the end would wait forever.
  FakeGit fake(
      "head -c 200000 /dev/zero | tr '\\0' e >&2\n"
      "head -c 300000 /dev/zero | tr '\\0' o\n"
      "exit 0\n");
  auto result = fake.runner(kGenerousLimit).run(fake.dir.path(), {}, "tracked-paths");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->stdout_bytes, std::string(300000, 'o'));
  EXPECT_EQ(result->stderr_bytes, std::string(200000, 'e'));
}

TEST(GitRunner, ANonZeroExitIsOutputNotAnError) {
  FakeGit fake("echo partial\necho 'fatal: not a git repository' >&2\nexit 128\n");
  auto result = fake.runner(kGenerousLimit).run(fake.dir.path(), {}, "git-common-dir");
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->status.success());
  EXPECT_EQ(result->status.code, 128);
  EXPECT_EQ(result->stdout_bytes, "partial\n");
  EXPECT_EQ(result->stderr_bytes, "fatal: not a git repository\n");
}

TEST(GitRunner, StartFailuresNameTheSystemError) {
  TempDir dir;
  struct Case {
    NativeGitRunner runner;
    std::filesystem::path working_dir;
  } cases[] = {
      {NativeGitRunner(), dir / "missing"},                           // working directory missing
      {NativeGitRunner(5s, (dir / "no-git").string()), dir.path()},   // program missing
      {NativeGitRunner(5s, "vantorel-no-such-program"), dir.path()},  // not on PATH
  };
  for (const Case& c : cases) {
    auto result = c.runner.run(c.working_dir, {"status"}, "tracked-paths");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, GitErrorKind::Failed);
    EXPECT_EQ(result.error().message, "unable to start Git: No such file or directory (os error 2)");
  }
}

using testing::ScopedEnvironment;

// git's environment is the one the engine builds: of the caller's
// variables only those that say where git's configuration is, and what it
// holds, reach git; the engine's own settings win over the caller's.
TEST(GitRunner, EveryQueryIsHardenedInArgumentsAndEnvironment) {
  // bash adds SHLVL and _ of its own.
  FakeGit fake("echo \"$@\"\nenv -u SHLVL -u _ | LC_ALL=C sort\n");
  Result<GitOutput, GitError> result = fail(GitError::failed("", "not run"));
  {
    const ScopedEnvironment caller({{"GIT_DIR", "/elsewhere/.git"},
                                    {"GIT_GRAFT_FILE", "/elsewhere/grafts"},
                                    {"GIT_SHALLOW_FILE", "/elsewhere/shallow"},
                                    {"GIT_EXEC_PATH", "/elsewhere/libexec"},
                                    {"GIT_TRACE", "1"},
                                    {"GIT_SOME_LATER_VARIABLE", "1"},
                                    {"LD_PRELOAD", "/elsewhere/lib.so"},
                                    {"VANTOREL_OF_THE_CALLER", "1"},
                                    {"LC_ALL", "de_DE.UTF-8"},
                                    {"GIT_TRACE2", "1"},
                                    {"GIT_ALLOW_PROTOCOL", "ext"},
                                    {"HOME", "/home/caller"},
                                    {"XDG_CONFIG_HOME", "/home/caller/.config"},
                                    {"GIT_CONFIG_GLOBAL", "/home/caller/global"},
                                    {"GIT_CONFIG_SYSTEM", "/etc/caller"},
                                    {"GIT_CONFIG_NOSYSTEM", "1"},
                                    {"GIT_CONFIG_COUNT", "1"},
                                    {"GIT_CONFIG_KEY_0", "safe.directory"},
                                    {"GIT_CONFIG_VALUE_0", "*"},
                                    {"GIT_CONFIG_KEY_X", "not counted"},
                                    {"GIT_CONFIG_PARAMETERS", "'user.name'='a'"}});
    result = fake.runner(kGenerousLimit).run(fake.dir.path(), {"ls-files", "--cached"}, "tracked-paths");
  }
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->stdout_bytes,
            "--no-pager -c core.fsmonitor=false -c core.hooksPath=/dev/null -c core.quotePath=false ls-files --cached\n"
            "GIT_ALLOW_PROTOCOL=\n"
            "GIT_CONFIG_COUNT=1\n"
            "GIT_CONFIG_GLOBAL=/home/caller/global\n"
            "GIT_CONFIG_KEY_0=safe.directory\n"
            "GIT_CONFIG_NOSYSTEM=1\n"
            "GIT_CONFIG_PARAMETERS='user.name'='a'\n"
            "GIT_CONFIG_SYSTEM=/etc/caller\n"
            "GIT_CONFIG_VALUE_0=*\n"
            "GIT_DISCOVERY_ACROSS_FILESYSTEM=1\n"
            "GIT_OPTIONAL_LOCKS=0\n"
            "GIT_TERMINAL_PROMPT=0\n"
            "GIT_TRACE2=0\n"
            "GIT_TRACE2_EVENT=0\n"
            "GIT_TRACE2_PERF=0\n"
            "HOME=/home/caller\n"
            "LC_ALL=C\n"
            "PATH=" + std::string(std::getenv("PATH")) + "\n"
            "PWD=" + fake.dir.path().string() + "\n"  // the shell's own
            "XDG_CONFIG_HOME=/home/caller/.config\n");
}

// A query's input reaches git's standard input whole while its output, more
// than a pipe holds, is read; a git that reads none of it still answers.
TEST(GitRunner, InputIsWrittenWhileTheOutputIsRead) {
  FakeGit fake("for last in \"$@\"; do :; done\nif [ \"$last\" = read ]; then cat; else echo unread; fi\n");
  std::string input;
  for (int i = 0; input.size() < (1u << 20); ++i) input += std::to_string(i) + "\n";
  const NativeGitRunner runner = fake.runner(kGenerousLimit);
  auto echoed = runner.run(fake.dir.path(), {"read"}, "echo", input);
  ASSERT_TRUE(echoed.ok()) << echoed.error().text();
  EXPECT_EQ(echoed->stdout_bytes, input);
  EXPECT_TRUE(echoed->status.success());
  auto unread = runner.run(fake.dir.path(), {"no"}, "unread", input);
  ASSERT_TRUE(unread.ok()) << unread.error().text();
  EXPECT_EQ(unread->stdout_bytes, "unread\n");
}

// The bound is on the CPU time git itself spends, not on the clock: a git
// that takes long on the clock while spending little (slow to start, or
// given little CPU on a busy machine, which sleeping stands in for here)
// answers; one that spends more than the bound is stopped by it, long
// before the limit on the clock; and one that spends nothing but never
// ends is stopped by that limit.
TEST(GitRunner, TheBoundIsOnGitsOwnCpuTime) {
  struct Case {
    std::string name;
    std::string body;
    std::chrono::nanoseconds wall_limit;
    std::optional<GitErrorKind> kind;  // none: answered
    std::string message;               // the start of the error's message
  };
  const std::vector<Case> cases = {
      {"slow on the clock, little CPU time", "sleep 1.5\necho done\n", kGenerousLimit, std::nullopt, ""},
      {"more CPU time than the bound", "burn 100000\n", kGenerousLimit, GitErrorKind::TimedOut,
       "Git query exceeded 500ms of CPU time"},
      {"no CPU time, no end", "sleep 600\n", 1500ms, GitErrorKind::Stalled,
       "Git query used no CPU time for 1500ms, having used "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGit fake(c.body);
    auto result = fake.runner(500ms, c.wall_limit).run(fake.dir.path(), {}, "tracked-paths");
    if (!c.kind) {
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_EQ(result->stdout_bytes, "done\n");
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, *c.kind);
    EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << result.error().message;
    for (pid_t pid : processes_in(fake.dir.path())) EXPECT_TRUE(ends_soon(pid)) << pid;
  }
}

// A streamed query's bounds count from what git printed last: a git that
// prints as it goes may spend more CPU time in all than the bound, which
// the same query run whole may not; one that goes on working without
// printing for the bound is stopped, with what it printed taken, and so is
// one that prints nothing for the limit on the clock; one whose sink has
// had enough is stopped at once.
TEST(GitRunner, AStreamedQueryIsBoundedByItsProgress) {
  // Takes every piece; false once it holds `enough` bytes (0: never).
  struct Taken final : GitOutputSink {
    std::size_t enough = 0;
    std::string bytes;
    bool take(std::string_view piece) override {
      bytes.append(piece);
      return enough == 0 || bytes.size() < enough;
    }
  };
  {
    // Four lines, each after 350ms of CPU time: 1.4s in all, against a
    // bound of 1s.
    FakeGit fake("for i in 1 2 3 4; do burn 350; echo line; done\n");
    const NativeGitRunner runner = fake.runner(1s, kGenerousLimit);
    auto whole = runner.run(fake.dir.path(), {}, "whole");
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error().kind, GitErrorKind::TimedOut);
    Taken taken;
    auto streamed = runner.run_streamed(fake.dir.path(), {}, "streamed", {}, taken);
    ASSERT_TRUE(streamed.ok()) << streamed.error().text();
    EXPECT_TRUE(streamed->status.success());
    EXPECT_FALSE(streamed->sink_had_enough);
    EXPECT_TRUE(streamed->stdout_bytes.empty());
    EXPECT_EQ(taken.bytes, "line\nline\nline\nline\n");
  }
  {
    // One line, then work without end.
    FakeGit fake("echo line\nburn 100000\n");
    Taken taken;
    auto working = fake.runner(500ms, kGenerousLimit).run_streamed(fake.dir.path(), {}, "working", {}, taken);
    ASSERT_FALSE(working.ok());
    EXPECT_EQ(working.error().kind, GitErrorKind::TimedOut);
    EXPECT_EQ(working.error().text(), "working: Git query spent 500ms of CPU time printing nothing");
    EXPECT_EQ(taken.bytes, "line\n");
  }
  {
    // One line, then nothing.
    FakeGit fake("echo line\nsleep 600\n");
    Taken taken;
    auto quiet = fake.runner(kGenerousLimit, 500ms).run_streamed(fake.dir.path(), {}, "quiet", {}, taken);
    ASSERT_FALSE(quiet.ok());
    EXPECT_EQ(quiet.error().kind, GitErrorKind::Stalled);
    EXPECT_EQ(quiet.error().text().rfind("quiet: Git query printed nothing and used no CPU time for 500ms, having used ", 0), 0u)
        << quiet.error().text();
    EXPECT_EQ(taken.bytes, "line\n");
  }
  {
    // Lines without end: stopped once the sink has ten bytes.
    FakeGit fake("while :; do echo line; sleep 0.05; done\n");
    Taken taken;
    taken.enough = 10;
    auto sated = fake.runner(kGenerousLimit).run_streamed(fake.dir.path(), {}, "sated", {}, taken);
    ASSERT_TRUE(sated.ok()) << sated.error().text();
    EXPECT_TRUE(sated->sink_had_enough);
    EXPECT_GE(taken.bytes.size(), 10u);
  }
}

// Where the engine itself has no descriptor left for git's pipes, the
// query fails as the engine's want, whatever git would have answered.
TEST(GitRunner, NoDescriptorLeftIsTheEnginesWant) {
  FakeGit fake("echo done\n");
  const NativeGitRunner runner = fake.runner(kGenerousLimit);
  rlimit kept{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
  // Every descriptor the limit allows taken but two: the query's first
  // pipe can be made, its second cannot. (The two left free are also what
  // a sanitizer's own checks take for a moment.)
  std::vector<int> taken;
  rlimit low = kept;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
    taken.push_back(fd);
  for (int left = 0; left < 2 && !taken.empty(); ++left) {
    ::close(taken.back());
    taken.pop_back();
  }
  auto result = runner.run(fake.dir.path(), {}, "tracked-paths");
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &kept), 0);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::Resources);
  EXPECT_EQ(result.error().message, "unable to start Git: Too many open files (os error 24)");
}

TEST(GitRunner, TheCallersCeilingDoesNotHideTheRepository) {
  TempDir dir;
  testing::init_repo(dir / "top");
  std::filesystem::create_directories(dir / "top" / "gov");
  const ScopedEnvironment ceiling({{"GIT_CEILING_DIRECTORIES", (dir / "top").string()}});
  auto result = NativeGitRunner(kGenerousLimit).run(dir / "top" / "gov", {"rev-parse", "--show-prefix"}, "prefix");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->stdout_bytes, "gov/\n") << result->stderr_bytes;
}

TEST(GitRunner, RealGitAnswersAboutTheDirectoryItRunsIn) {
  TempDir dir;
  testing::init_repo(dir / "mine");
  testing::init_repo(dir / "other");
  ::setenv("GIT_DIR", (dir / "other" / ".git").c_str(), 1);
  auto result = NativeGitRunner(kGenerousLimit).run(dir / "mine", {"rev-parse", "--absolute-git-dir"}, "git-dir");
  ::unsetenv("GIT_DIR");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->stdout_bytes, (dir / "mine" / ".git").string() + "\n");
}

TEST(GitRunner, DescriptionAndTimeoutTexts) {
  EXPECT_EQ(NativeGitRunner().debug_text(), "NativeGitRunner { timeout: 5s, wall_limit: 60s }");
  EXPECT_EQ(NativeGitRunner(1500ms).debug_text(), "NativeGitRunner { timeout: 1.5s, wall_limit: 18s }");
  EXPECT_EQ(NativeGitRunner(1s, "git", 90s).debug_text(), "NativeGitRunner { timeout: 1s, wall_limit: 90s }");
  EXPECT_EQ(git_timeout_error("tracked-paths", NativeGitRunner::kDefaultTimeout).text(),
            "tracked-paths: Git query exceeded 5000ms of CPU time");
  EXPECT_EQ(git_timeout_error("q", 1500999us).message, "Git query exceeded 1500ms of CPU time");
  EXPECT_EQ(git_quiet_error("q", 5s).message, "Git query spent 5000ms of CPU time printing nothing");
  EXPECT_EQ(git_stalled_error("q", 60s, 120ms, false).message,
            "Git query used no CPU time for 60000ms, having used 120ms in all");
  EXPECT_EQ(git_stalled_error("q", 60s, 0ms, true).message,
            "Git query printed nothing and used no CPU time for 60000ms, having used 0ms since it last printed");
  EXPECT_EQ(GitError::failed("graph.check-ignore", "boom").text(), "graph.check-ignore: boom");
  auto shared = NativeGitRunner::shared(NativeGitRunner(250ms));
  EXPECT_EQ(shared->debug_text(), "NativeGitRunner { timeout: 250ms, wall_limit: 3s }");
}

}  // namespace
}  // namespace vantorel::repository
