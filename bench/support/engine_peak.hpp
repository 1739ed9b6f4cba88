// The peak resident memory of one engine request, the engine run as a child
// so that its own peak is measured.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vantorel::bench {

// Runs `engine` on the request stored in `input`, its answer dropped;
// returns its peak resident memory in bytes, or -1 when it did not answer
// with `exit_code` (with kAnyAnswer: 0 or 1, a success or a failure the
// engine answered; a signal or exit code 127 is no answer).
inline constexpr int kAnyAnswer = -1;
inline long engine_peak_bytes(const char* engine, const std::filesystem::path& input, int exit_code = 0) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(input.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(127);
    ::execl(engine, engine, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  if (exit_code == kAnyAnswer ? code > 1 : code != exit_code) return -1;
  return usage.ru_maxrss * 1024L;  // ru_maxrss is in KiB
}

}  // namespace vantorel::bench
