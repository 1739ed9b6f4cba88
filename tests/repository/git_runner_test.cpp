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

using testing::processes_in;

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
  Result<GitOutput, GitError> result = pending.get();
  // Each run stands for a request of its own.
  forget_request_git_stall();
  return result;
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

// The message of a query held past the limit on the clock, asleep.
std::string stalled_message(std::chrono::milliseconds limit) {
  return "Git query waited " + std::to_string(limit.count()) +
         "ms without progress, asleep: it spent no CPU time and printed nothing";
}

TEST(GitRunner, TheLimitOnTheClockKillsTheChildAndEveryProcessItStarted) {
  FakeGit fake("sleep 600 &\necho $! > \"$PIDFILE\"\nsleep 600\n");
  const TimedOutRun run = run_until_marker(fake, fake.pid_file, "tracked-paths");
  ASSERT_TRUE(run.result.has_value());
  const auto& result = *run.result;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::Stalled);
  EXPECT_EQ(result.error().query, "tracked-paths");
  EXPECT_EQ(result.error().message, stalled_message(run.limit));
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
  EXPECT_EQ(result.error().message, stalled_message(run.limit));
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

// Every query is bounded by its progress: the bound is on the CPU time git
// spends without printing anything or touching memory it had not touched
// before, not on the clock. A git that takes long on the clock while
// spending little (slow to start, or given little CPU on a busy machine,
// which sleeping stands in for here) answers, as does one that works in
// short bursts for longer than the limit on the clock, printing nothing
// (each burst is progress on the clock); one that spends more than the
// bound in all, printing or taking new memory as it goes, answers too; one
// that spends more than the bound without either is stopped by it, long
// before the limit on the clock, with what it printed taken where it is
// streamed; and one that spends nothing but never ends is stopped by that
// limit. `grow <ms>` spends CPU time in a string that grows as it goes.
TEST(GitRunner, EveryQueryIsBoundedByItsProgress) {
  forget_request_git_stall();
  struct Case {
    std::string name;
    std::string body;
    std::chrono::nanoseconds wall_limit;
    std::optional<GitErrorKind> kind;  // none: answered
    std::string message;               // the error's message
    std::string printed;               // what git printed (streamed) or answered
  };
  const std::string grow =
      "grow() { cpu_ms; local until=$((CPU + $1)) s=x; while [ \"$CPU\" -lt \"$until\" ]; do s=\"$s$s\";"
      " [ ${#s} -gt 4000000 ] && s=x; s=\"$s$RANDOM\"; cpu_ms; done; }\n";
  const std::vector<Case> cases = {
      {"slow on the clock, little CPU time", "sleep 0.8\necho done\n", kGenerousLimit, std::nullopt, "", "done\n"},
      {"bursts of CPU time for longer than the limit on the clock",
       "for i in 1 2 3 4 5 6 7 8; do burn 10; sleep 0.15; done\necho done\n", 500ms, std::nullopt, "", "done\n"},
      {"more CPU time than the bound in all, printing as it goes",
       "for i in 1 2 3 4; do burn 200; echo line; done\n", kGenerousLimit, std::nullopt, "",
       "line\nline\nline\nline\n"},
      {"more CPU time than the bound in all, taking new memory as it goes",
       grow + "grow 900\necho done\n", kGenerousLimit, std::nullopt, "", "done\n"},
      {"more CPU time than the bound without progress, after a line", "echo line\nburn 100000\n", kGenerousLimit,
       GitErrorKind::TimedOut,
       "Git query spent 500ms of CPU time without progress: it printed nothing and touched no memory it had not "
       "touched before",
       "line\n"},
      {"no CPU time, no end", "echo line\nsleep 600\n", 800ms, GitErrorKind::Stalled,
       "Git query waited 800ms without progress, asleep: it spent no CPU time and printed nothing", "line\n"},
  };
  // Takes every piece.
  struct Taken final : GitOutputSink {
    std::string bytes;
    bool take(std::string_view piece) override {
      bytes.append(piece);
      return true;
    }
  };
  for (const Case& c : cases) {
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(c.name + (streamed ? ", streamed" : ", whole"));
      FakeGit fake(c.body);
      const NativeGitRunner runner = fake.runner(500ms, c.wall_limit);
      Taken taken;
      auto result = streamed ? runner.run_streamed(fake.dir.path(), {}, "tracked-paths", {}, taken)
                             : runner.run(fake.dir.path(), {}, "tracked-paths");
      if (!c.kind) {
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(streamed ? taken.bytes : result->stdout_bytes, c.printed);
        continue;
      }
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, *c.kind);
      EXPECT_EQ(result.error().message, c.message);
      if (streamed) {
        EXPECT_EQ(taken.bytes, c.printed);
      }
      for (pid_t pid : processes_in(fake.dir.path())) EXPECT_TRUE(ends_soon(pid)) << pid;
      forget_request_git_stall();
    }
  }
}

// A streamed query whose sink has had enough is stopped at once.
TEST(GitRunner, AStreamedQueryEndsOnceItsSinkHasHadEnough) {
  struct Enough final : GitOutputSink {
    std::string bytes;
    bool take(std::string_view piece) override {
      bytes.append(piece);
      return bytes.size() < 10;
    }
  };
  FakeGit fake("while :; do echo line; sleep 0.05; done\n");
  Enough taken;
  auto sated = fake.runner(kGenerousLimit).run_streamed(fake.dir.path(), {}, "sated", {}, taken);
  ASSERT_TRUE(sated.ok()) << sated.error().text();
  EXPECT_TRUE(sated->sink_had_enough);
  EXPECT_GE(taken.bytes.size(), 10u);
}

// A request waits for a git that makes no progress once: after one query
// stalled, another, of any runner, running then or started later, is
// stopped once it has made no progress for half a second, said as held up
// by the same; one that gets on answers. A new request waits again.
TEST(GitRunner, ARequestWaitsForAStalledGitOnce) {
  forget_request_git_stall();
  FakeGit waits("sleep 600\n");
  FakeGit answers("echo done\n");
  const NativeGitRunner first = waits.runner(kGenerousLimit, 1s);
  const NativeGitRunner later = waits.runner(kGenerousLimit, kGenerousLimit);
  // A query that runs while the first one stalls.
  auto running = std::async(std::launch::async, [&] { return later.run(waits.dir.path(), {}, "running"); });
  auto stalled = first.run(waits.dir.path(), {}, "head-commit");
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, GitErrorKind::Stalled);
  EXPECT_FALSE(stalled.error().after_earlier_stall);
  const std::string held_up = "Git query made no progress for 500ms and was not waited for, as an earlier query of "
                              "the request was (" + stalled.error().text() + ")";
  ASSERT_EQ(running.wait_for(kGenerousLimit), std::future_status::ready);
  for (auto result : {running.get(), later.run(waits.dir.path(), {}, "started later")}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, GitErrorKind::Stalled);
    EXPECT_TRUE(result.error().after_earlier_stall);
    EXPECT_EQ(result.error().message, held_up);
  }
  auto answered = answers.runner(kGenerousLimit, kGenerousLimit).run(answers.dir.path(), {}, "answers");
  ASSERT_TRUE(answered.ok()) << answered.error().text();
  EXPECT_EQ(answered->stdout_bytes, "done\n");
  for (pid_t pid : processes_in(waits.dir.path())) EXPECT_TRUE(ends_soon(pid)) << pid;
  forget_request_git_stall();
  auto again = waits.runner(kGenerousLimit, 1500ms).run(waits.dir.path(), {}, "next request");
  ASSERT_FALSE(again.ok());
  EXPECT_FALSE(again.error().after_earlier_stall);
  EXPECT_EQ(again.error().message, stalled_message(1500ms));
  forget_request_git_stall();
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
  EXPECT_EQ(git_no_progress_error("tracked-paths", NativeGitRunner::kDefaultTimeout).text(),
            "tracked-paths: Git query spent 5000ms of CPU time without progress: it printed nothing and touched no "
            "memory it had not touched before");
  EXPECT_EQ(git_no_progress_error("q", 1500999us).message.substr(0, 24), "Git query spent 1500ms o");
  EXPECT_EQ(git_stalled_error("q", 60s, true).message,
            "Git query waited 60000ms without progress, asleep: it spent no CPU time and printed nothing");
  EXPECT_EQ(git_stalled_error("q", 60s, false).message,
            "Git query was given no CPU time for 60000ms, ready to run, and printed nothing");
  EXPECT_EQ(git_stalled_error("q", 60s, false).kind, GitErrorKind::Starved);
  EXPECT_EQ(GitError::failed("graph.check-ignore", "boom").text(), "graph.check-ignore: boom");
  auto shared = NativeGitRunner::shared(NativeGitRunner(250ms));
  EXPECT_EQ(shared->debug_text(), "NativeGitRunner { timeout: 250ms, wall_limit: 3s }");
}

}  // namespace
}  // namespace vantorel::repository
