// Test support: an engine request run on the engine's own road in a child of
// the test process, killed just before one of its file changes, as a crash
// at that moment would end it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/front.hpp"
#include "platform/fault_injection.hpp"
#include "support/child_wait.hpp"

namespace vantorel::mutation::testing {

// Runs the request `input` in a child killed just before its file change
// numbered `step`; true when the kill came, false when the request ended
// first (or did not end in time, a failure of the test).
inline bool request_killed_at(const std::string& input, std::uint64_t step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto kill = platform::NumberedFaults::kill_before(step);
    (void)engine::respond_to_owned_input(input);
    ::_exit(0);
  }
  const std::optional<int> status = vantorel::testing::wait_for_child(pid);
  if (!status) {
    ADD_FAILURE() << "the request to be killed before its change " << step << " did not end within "
                  << vantorel::testing::kChildLimit.count() << " s";
    return false;
  }
  return WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

// Runs the request `input` in a child killed just before its first change of
// the kind `step` on an entry named `name`, whatever its number; true when
// the kill came, false when the request ended first (or did not end in
// time, a failure of the test).
inline bool request_killed_before(const std::string& input, platform::FsStep step, std::string_view name) {
  struct KillBefore final : platform::FsFaults {
    platform::FsStep step;
    std::string_view name;
    std::optional<platform::OsError> before(platform::FsStep at, const std::filesystem::path& path) override {
      if (at == step && path.filename() == name) ::kill(::getpid(), SIGKILL);
      return std::nullopt;
    }
  };
  const pid_t pid = ::fork();
  if (pid == 0) {
    KillBefore kill;
    kill.step = step;
    kill.name = name;
    platform::install_fs_faults(&kill);
    (void)engine::respond_to_owned_input(input);
    ::_exit(0);
  }
  const std::optional<int> status = vantorel::testing::wait_for_child(pid);
  if (!status) {
    ADD_FAILURE() << "the request to be killed before a change of " << name << " did not end within "
                  << vantorel::testing::kChildLimit.count() << " s";
    return false;
  }
  return WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

}  // namespace vantorel::mutation::testing
