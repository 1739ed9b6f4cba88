// Watching for a process to end, for tests of what kills or reaps processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vantorel::testing {

// True when the process has ended (gone, or a zombie nobody reaped yet).
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// Killing is asynchronous and a loaded machine may take a while to run the
// killed process's exit: polls until it has ended or `limit` has passed.
inline bool ends_within(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The live processes whose working directory is `dir`: every process that
// a git (or a fake one) started there, wherever it went in the process tree.
inline std::vector<pid_t> processes_in(const std::filesystem::path& dir) {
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

}  // namespace vantorel::testing
