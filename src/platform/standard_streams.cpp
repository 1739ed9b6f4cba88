/*
 * Passes reads and writes straight to the process's standard descriptors, with no buffering here,
 * and reports failures as OsError.
 */
#include "platform/standard_streams.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_files.hpp"

namespace vantorel::platform {

Result<std::size_t, OsError> read_standard_input(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    // May be fewer than `size` bytes before the end, so callers read on until 0.
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means a signal came before any byte was read, so retrying loses nothing.
    if (errno != EINTR) return fail(last_os_error());
  }
}

Result<void, OsError> write_standard_output(std::string_view bytes) { return detail::write_all(STDOUT_FILENO, bytes); }

Result<void, OsError> write_standard_error(std::string_view bytes) { return detail::write_all(STDERR_FILENO, bytes); }

// Process-wide, and an ignored signal stays ignored across exec.
void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vantorel::platform
