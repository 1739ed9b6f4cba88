// vantorel_engine: reads one request on standard input, writes one response line.
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/deferred_release.hpp"
#include "engine/front.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/standard_streams.hpp"

namespace {

// Reads all of standard input; false with `error` set when the read fails.
//
// The request may be large and the engine keeps it whole, so its peak should
// stay near its size: a string grown by doubling holds up to three times the
// text while it grows. The input is gathered in chunks, then moved into one
// string reserved at the exact size, each chunk freed as soon as it is copied
// (a reserved buffer's pages are only touched as they are filled).
bool read_all_stdin(std::string& out, std::string& error) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> chunks;
  std::size_t total = 0;
  std::size_t last_fill = kChunk;
  for (;;) {
    if (last_fill == kChunk) {
      chunks.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      last_fill = 0;
    }
    auto n = vantorel::platform::read_standard_input(chunks.back().get() + last_fill, kChunk - last_fill);
    if (!n) {
      error = n.error().text();
      return false;
    }
    if (*n == 0) break;
    last_fill += *n;
    total += *n;
  }
  out.clear();
  out.reserve(total);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    out.append(chunks[i].get(), i + 1 == chunks.size() ? last_fill : kChunk);
    chunks[i].reset();
  }
  return true;
}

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
    std::string input;
    std::string error;
    vantorel::protocol::EngineResponse response;
    if (read_all_stdin(input, error)) {
      response = vantorel::engine::respond_to_owned_input(std::move(input));
    } else {
      response = vantorel::protocol::EngineResponse::failure("", vantorel::protocol::ENGINE_VERSION, "protocol.stdin",
                                                             "unable to read request: " + error);
    }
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
