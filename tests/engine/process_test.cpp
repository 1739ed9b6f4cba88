// The engine as a process among others: what it does when its reader goes
// away, and that nothing a git query starts outlives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../repository/repo_fixture.hpp"
#include "support/child_wait.hpp"
#include "support/engine_runner.hpp"
#include "support/process_watch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorel::testing::request;
using vantorel::testing::TempDir;


// A process that nobody ends stays far longer than this bound.
bool ends_soon(pid_t pid) { return vantorel::testing::ends_within(pid, 20s); }

// Runs the engine with `input` on standard input and standard output a pipe
// whose reading end is already closed. SIGPIPE is reset to its default in the
// child, so the test shows what the engine itself does about it.
int run_with_closed_stdout(const std::string& input, const fs::path& dir) {
  const fs::path in = dir / "request";
  vantorel::testing::write_file(in, input);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  ::close(fds[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int input_fd = ::open(in.c_str(), O_RDONLY);
    ::dup2(input_fd, 0);
    ::dup2(fds[1], 1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 2);
    ::execl(VANTOREL_ENGINE_PATH, VANTOREL_ENGINE_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  const std::optional<int> status = vantorel::testing::wait_for_child(pid);
  if (!status) {
    ADD_FAILURE() << "the engine did not end within " << vantorel::testing::kChildLimit.count() << " s";
    return -1;
  }
  if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
  return WEXITSTATUS(*status);
}

TEST(EngineProcess, AClosedStandardOutputIsAFailedWriteNotASignal) {
  TempDir tmp;
  EXPECT_EQ(run_with_closed_stdout(request("handshake"), tmp.path()), 1);
}

TEST(EngineProcess, NoProcessThatGitLeavesBehindOutlivesTheEngine) {
  TempDir tmp;
  const fs::path bin = tmp / "bin";
  const fs::path pids = tmp / "pids";
  fs::create_directories(pids);
  // Every query starts a sleeper in a session of its own (out of reach of the
  // query's process group), waits until it runs, then succeeds.
  vantorel::testing::make_executable(
      bin / "git", "#!/bin/sh\nPIDFILE=" + vantorel::testing::shell_quote((pids / "pid").string()) +
                       ".$$\n"
                       "setsid sh -c 'echo $$ > \"$1\"; exec sleep 600' sh \"$PIDFILE\" </dev/null >/dev/null 2>&1 &\n"
                       "while [ ! -s \"$PIDFILE\" ]; do sleep 0.01; done\n"
                       "exit 0\n");
  const fs::path repo = tmp / "repo";
  // A git directory the engine takes for one, so that git is asked.
  fs::create_directories(repo / ".git" / "objects");
  fs::create_directories(repo / ".git" / "refs");
  vantorel::testing::write_file(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  vantorel::testing::write_file(repo / "a.txt", "a");
  vantorel::testing::write_file(tmp / "in", request("graph", R"("root":")" + repo.string() + "\""));
  const std::string command = "PATH=" + vantorel::testing::shell_quote(bin.string()) + ":\"$PATH\" " +
                              vantorel::testing::shell_quote(VANTOREL_ENGINE_PATH) + " < " +
                              vantorel::testing::shell_quote((tmp / "in").string()) + " > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<pid_t> sleepers;
  for (const auto& entry : fs::directory_iterator(pids)) {
    std::ifstream in(entry.path());
    pid_t pid = 0;
    in >> pid;
    if (pid > 0) sleepers.push_back(pid);
  }
  EXPECT_FALSE(sleepers.empty()) << "the engine asked git nothing";
  for (const pid_t pid : sleepers) {
    const bool ended = ends_soon(pid);
    EXPECT_TRUE(ended) << "process " << pid << " outlived the engine";
    if (!ended) ::kill(pid, SIGKILL);
  }
}

// A repository whose config declares it a partial clone with an object
// missing: a read-only operation must not make git fetch it through the
// program the config names.
TEST(EngineProcess, GraphOfAPartialCloneRunsNoProgramOfTheRepository) {
  TempDir tmp;
  const fs::path repo = tmp / "repo";
  vantorel::testing::init_repo(repo);
  vantorel::testing::write_file(repo / "evidence" / "runs" / "EV-1.json", "{}");
  vantorel::testing::commit_all(repo, "first");
  const fs::path marker = tmp / "ran";
  vantorel::testing::make_executable(
      tmp / "fetch.sh", "#!/bin/sh\ntouch " + vantorel::testing::shell_quote(marker.string()) + "\nexit 1\n");
  const std::string fetch = vantorel::testing::shell_quote((tmp / "fetch.sh").string());
  for (const std::string& setting :
       {std::string("core.repositoryformatversion 1"), std::string("extensions.partialClone origin"),
        "remote.origin.url " + vantorel::testing::shell_quote(repo.string()),
        std::string("remote.origin.promisor true"),
        std::string("remote.origin.partialclonefilter blob:none"), "remote.origin.uploadpack " + fetch,
        "core.sshCommand " + fetch, std::string("protocol.file.allow always")})
    vantorel::testing::git(repo, "config " + setting);
  std::string tree = vantorel::testing::git(repo, "rev-parse HEAD:evidence");
  tree.pop_back();
  fs::remove(repo / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));

  const auto run = vantorel::testing::run_engine(request("graph", R"("root":")" + repo.string() + "\""));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
