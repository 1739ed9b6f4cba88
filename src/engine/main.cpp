// vantorel_engine: reads one request on standard input, writes one response line.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "engine/front.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace {

// Reads all of standard input; false with `error` set when the read fails.
bool read_all_stdin(std::string& out, std::string& error) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      error = vantorel::platform::os_error_text(errno);
      return false;
    }
  }
}

bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the response line straight to standard output, a buffer at a time,
// and chooses the exit code: a failed write (a closed pipe) exits with 1.
int write_response(const vantorel::protocol::EngineResponse& response) {
  auto written = vantorel::protocol::write_response_line(
      response, [](std::string_view chunk) { return write_all(STDOUT_FILENO, chunk); });
  if (!written) {
    if (written.error().encoding) {
      write_all(STDERR_FILENO, "unable to encode engine response: " + written.error().message + "\n");
    }
    return 1;
  }
  return response.ok ? 0 : 1;
}

}  // namespace

int main() {
  // A reader that closes standard output early makes the write fail (exit 1)
  // instead of killing the engine.
  ::signal(SIGPIPE, SIG_IGN);
  // Whatever a git query starts and leaves behind becomes ours to end.
  (void)vantorel::platform::become_child_subreaper();
  try {
    std::string input;
    std::string error;
    vantorel::protocol::EngineResponse response;
    if (read_all_stdin(input, error)) {
      response = vantorel::engine::respond_to_owned_input(std::move(input));
    } else {
      response = vantorel::protocol::EngineResponse::failure("", vantorel::protocol::ENGINE_VERSION, "protocol.stdin",
                                                             "unable to read request: " + error);
    }
    return write_response(response);
  } catch (const std::exception& e) {
    write_all(STDERR_FILENO, std::string("unable to encode engine response: ") + e.what() + "\n");
    return 1;
  } catch (...) {
    return 1;
  }
}
