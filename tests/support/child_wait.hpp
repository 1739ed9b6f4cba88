// Waiting for a child process a test started, never without a bound: a child
// that has not ended within the limit is killed and reaped, and the wait
// says so, so that the test fails with a message instead of hanging.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

namespace vantorel::testing {

// How long a test waits for a child that serves a request or two: far more
// than one takes on a loaded machine, far less than a test's own time limit.
inline constexpr std::chrono::seconds kChildLimit{120};

// The child's wait status once it has ended; none when it had not ended
// within `limit`, or cannot be waited for. A child still running then is
// killed and reaped, so that nothing of it outlives the test.
inline std::optional<int> wait_for_child(pid_t pid, std::chrono::steady_clock::duration limit = kChildLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(pid, SIGKILL);
      // A killed process ends: this wait is bounded by the kill.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace vantorel::testing
