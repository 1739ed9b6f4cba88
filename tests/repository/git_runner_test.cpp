#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "repo_fixture.hpp"
#include "repository/git.hpp"

namespace vantorel::repository {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// True when the process has ended (gone, or a zombie nobody reaped yet).
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// Killing is asynchronous: give the signal a moment to land.
bool ends_soon(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A fake "git": a shell script the runner is pointed at.
struct FakeGit {
  TempDir dir;
  std::filesystem::path program = dir / "git";
  std::filesystem::path pid_file = dir / "pid";

  explicit FakeGit(const std::string& body) {
    testing::make_executable(program, "#!/bin/sh\nPIDFILE=" + testing::shell_quote(pid_file.string()) + "\n" + body);
  }
  NativeGitRunner runner(std::chrono::nanoseconds timeout) const { return NativeGitRunner(timeout, program.string()); }
};

TEST(GitRunner, TimeoutKillsTheChildAndEveryProcessItStarted) {
  FakeGit fake("sleep 30 &\necho $! > \"$PIDFILE\"\nsleep 30\n");
  auto result = fake.runner(1s).run(fake.dir.path(), {"status"}, "tracked-paths");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::TimedOut);
  EXPECT_EQ(result.error().query, "tracked-paths");
  EXPECT_EQ(result.error().message, "Git query exceeded 1000ms");
  EXPECT_EQ(result.error().text(), "tracked-paths: Git query exceeded 1000ms");
  const pid_t grandchild = read_pid(fake.pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(GitRunner, ProcessesLeftBehindByAFinishedGitAreKilledAndDoNotHoldTheQuery) {
  FakeGit fake("sleep 30 &\necho $! > \"$PIDFILE\"\necho done\nexit 0\n");
  auto result = fake.runner(3s).run(fake.dir.path(), {}, "worktree-list");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_TRUE(result->status.success());
  EXPECT_EQ(result->stdout_bytes, "done\n");
  EXPECT_TRUE(ends_soon(read_pid(fake.pid_file)));
}

TEST(GitRunner, AProcessThatLeftTheGroupAndHoldsThePipesEndsInATimeout) {
  // The pid is written once the process runs in its own session; the script
  // waits for that so the escape has happened before git "exits".
  FakeGit fake(
      "setsid sh -c 'echo $$ > \"$1\"; exec sleep 30' sh \"$PIDFILE\" &\n"
      "while [ ! -s \"$PIDFILE\" ]; do sleep 0.01; done\n"
      "echo done\nexit 0\n");
  auto result = fake.runner(1s).run(fake.dir.path(), {}, "worktree-list");
  const pid_t escaped = read_pid(fake.pid_file);
  if (escaped > 0) ::kill(escaped, SIGKILL);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::TimedOut);
}

TEST(GitRunner, ReadsMoreThanAPipeBufferFromBothStreams) {
  // Standard error is filled first: a runner that drained only standard
  // output until the end would wait forever.
  FakeGit fake(
      "head -c 200000 /dev/zero | tr '\\0' e >&2\n"
      "head -c 300000 /dev/zero | tr '\\0' o\n"
      "exit 0\n");
  auto result = fake.runner(20s).run(fake.dir.path(), {}, "tracked-paths");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->stdout_bytes, std::string(300000, 'o'));
  EXPECT_EQ(result->stderr_bytes, std::string(200000, 'e'));
}

TEST(GitRunner, ANonZeroExitIsOutputNotAnError) {
  FakeGit fake("echo partial\necho 'fatal: not a git repository' >&2\nexit 128\n");
  auto result = fake.runner(5s).run(fake.dir.path(), {}, "git-common-dir");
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

TEST(GitRunner, EveryQueryIsHardenedInArgumentsAndEnvironment) {
  FakeGit fake(
      "echo \"$@\"\n"
      "echo \"$GIT_TERMINAL_PROMPT $GIT_OPTIONAL_LOCKS ${GIT_DIR-unset} ${GIT_WORK_TREE-unset} "
      "${GIT_INDEX_FILE-unset}\"\n");
  ::setenv("GIT_DIR", "/elsewhere/.git", 1);
  ::setenv("GIT_WORK_TREE", "/elsewhere", 1);
  ::setenv("GIT_INDEX_FILE", "/elsewhere/index", 1);
  auto result = fake.runner(5s).run(fake.dir.path(), {"ls-files", "--cached"}, "tracked-paths");
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->stdout_bytes,
            "-c core.fsmonitor=false -c core.quotePath=false ls-files --cached\n"
            "0 0 unset unset unset\n");
}

TEST(GitRunner, RealGitAnswersAboutTheDirectoryItRunsIn) {
  TempDir dir;
  testing::init_repo(dir / "mine");
  testing::init_repo(dir / "other");
  ::setenv("GIT_DIR", (dir / "other" / ".git").c_str(), 1);
  auto result = NativeGitRunner().run(dir / "mine", {"rev-parse", "--absolute-git-dir"}, "git-dir");
  ::unsetenv("GIT_DIR");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->stdout_bytes, (dir / "mine" / ".git").string() + "\n");
}

TEST(GitRunner, DescriptionAndTimeoutTexts) {
  EXPECT_EQ(NativeGitRunner().debug_text(), "NativeGitRunner { timeout: 5s }");
  EXPECT_EQ(NativeGitRunner(1500ms).debug_text(), "NativeGitRunner { timeout: 1.5s }");
  EXPECT_EQ(git_timeout_error("tracked-paths", NativeGitRunner::kDefaultTimeout).text(),
            "tracked-paths: Git query exceeded 5000ms");
  EXPECT_EQ(git_timeout_error("q", 1500999us).message, "Git query exceeded 1500ms");
  EXPECT_EQ(GitError::failed("graph.check-ignore", "boom").text(), "graph.check-ignore: boom");
  auto shared = NativeGitRunner::shared(NativeGitRunner(250ms));
  EXPECT_EQ(shared->debug_text(), "NativeGitRunner { timeout: 250ms }");
}

}  // namespace
}  // namespace vantorel::repository
