// Small helpers for the graph tests: temporary trees, files, git and the engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/child_wait.hpp"

namespace vantorel::graph::testing {

namespace fs = std::filesystem;

// A fresh directory below the system's temporary directory, removed afterwards.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "vantorel-graph-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    root_ = fs::canonical(pattern);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }

  void write(const std::string& relative, const std::string& content = "x\n") const {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  void mkdir(const std::string& relative) const { fs::create_directories(root_ / relative); }
  void remove(const std::string& relative) const { fs::remove_all(root_ / relative); }

 private:
  fs::path root_;
};

// Runs a shell command; the exit status.
inline int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs git in `dir` with a fixed identity and no user configuration.
inline void git(const fs::path& dir, const std::string& args) {
  std::string command = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=t -c user.email=t@t "
                        "-c init.defaultBranch=main -C " +
                        shell_quote(dir.string()) + " " + args + " >/dev/null 2>&1";
  ASSERT_EQ(run_shell(command), 0) << command;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The id of a process that has ended: a child that exits at once, reaped.
inline std::uint32_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  EXPECT_GT(child, 0);
  EXPECT_TRUE(vantorel::testing::wait_for_child(child)) << "a child that only exits did not end";
  return static_cast<std::uint32_t>(child);
}

// A child process that runs until the object is dropped: its id belongs to a
// running process that started after everything named before it was made.
class RunningProcess {
 public:
  RunningProcess() {
    EXPECT_EQ(::pipe(fds_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds_[1]);
      char byte;
      while (::read(fds_[0], &byte, 1) < 0) {
      }
      ::_exit(0);
    }
    EXPECT_GT(pid_, 0);
    ::close(fds_[0]);
  }
  ~RunningProcess() {
    ::close(fds_[1]);
    EXPECT_TRUE(vantorel::testing::wait_for_child(pid_)) << "a child told to end by its pipe did not end";
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }

 private:
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// The id of a kernel thread this process can see (one started at boot, long
// before anything a test names), or none where no kernel thread is listed
// (a process-id namespace of its own, as in a container): the id that a
// writer in a container may have had, seen from the host.
inline std::optional<std::uint32_t> kernel_thread_id() {
  constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
  for (std::uint32_t pid = 2; pid < 200; ++pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long flags = 0;
    for (int n = 3; n <= 9 && fields >> field; ++n)
      if (n == 9) flags = std::stoul(field);
    if ((flags & kKernelThreadFlag) != 0) return pid;
  }
  return std::nullopt;
}

}  // namespace vantorel::graph::testing
