// vantorel_engine: reads one request on standard input, writes one response line.
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "engine/deferred_release.hpp"
#include "engine/front.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/standard_streams.hpp"

namespace {

// Writes the response line straight to standard output, a buffer at a time,
// and chooses the exit code: a failed write (a closed pipe) exits with 1.
int write_response(const vantorel::protocol::EngineResponse& response) {
  auto written = vantorel::protocol::write_response_line(
      response, [](std::string_view chunk) { return vantorel::platform::write_standard_output(chunk).ok(); });
  if (!written) {
    if (written.error().encoding) {
      (void)vantorel::platform::write_standard_error("unable to encode engine response: " + written.error().message +
                                                     "\n");
    }
    return 1;
  }
  return response.ok ? 0 : 1;
}

}  // namespace

int main() {
  // A reader that closes standard output early makes the write fail (exit 1)
  // instead of killing the engine.
  vantorel::platform::ignore_broken_pipes();
  // Whatever a git query starts and leaves behind becomes ours to end.
  (void)vantorel::platform::become_child_subreaper();
  try {
    auto input = vantorel::engine::read_request_text(
        [](char* buffer, std::size_t size) -> vantorel::Result<std::size_t, std::string> {
          auto n = vantorel::platform::read_standard_input(buffer, size);
          if (!n) return vantorel::fail(n.error().text());
          return *n;
        });
    const vantorel::protocol::EngineResponse response =
        input ? vantorel::engine::respond_to_owned_input(std::move(input).value()) : std::move(input).error();
    const int exit_code = write_response(response);
    // The response is out; the process ends next and takes back what the
    // operation left behind.
    vantorel::engine::leave_deferred_to_exit();
    return exit_code;
  } catch (const std::exception& e) {
    (void)vantorel::platform::write_standard_error(std::string("unable to encode engine response: ") + e.what() + "\n");
    return 1;
  } catch (...) {
    return 1;
  }
}
