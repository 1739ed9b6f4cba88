// Peak memory of the engine answering "handshake" with a `params` it never
// reads, as large as a request may be, as a ratio to the request's size; the engine runs as a child
// so that its own peak is measured. A small request gives the floor of the
// process itself, reported beside.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../json/graph_text.hpp"
#include "protocol/protocol.hpp"

namespace {

namespace fs = std::filesystem;

std::string handshake_with_params(const std::string& params) {
  return R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"m-1","operation":"handshake","params":)" +
         params + "}";
}

// Runs the engine on the request stored in `input`; returns its peak resident
// memory in bytes, or -1 when it did not answer with exit code 0.
long engine_peak_bytes(const fs::path& input) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(input.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(127);
    ::execl(VANTOREL_ENGINE_PATH, VANTOREL_ENGINE_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss * 1024L;  // ru_maxrss is in KiB
}

void BM_HandshakeWithLargeParams(benchmark::State& state) {
  char pattern[] = "/tmp/vantorel-request-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fs::path dir = pattern;
  std::size_t request_size = 0;
  {
    // The generated text ends past its target by less than one node.
    const std::string request = handshake_with_params(
        vantorel::bench::graph_answer_text(vantorel::protocol::MAX_REQUEST_BYTES - (std::size_t{64} << 10)));
    std::ofstream(dir / "large", std::ios::binary) << request;
    request_size = request.size();
  }
  // A forked child's peak counts what it shared with this process before its
  // exec: give the generated text back first.
  ::malloc_trim(0);
  std::ofstream(dir / "small", std::ios::binary) << handshake_with_params("{}");
  long peak = 0;
  long floor = 0;
  for (auto _ : state) {
    peak = engine_peak_bytes(dir / "large");
    floor = engine_peak_bytes(dir / "small");
    if (peak < 0 || floor < 0) state.SkipWithError("the engine failed");
  }
  fs::remove_all(dir);
  state.counters["request_MB"] = static_cast<double>(request_size) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["floor_MB"] = static_cast<double>(floor) / 1e6;
  state.counters["peak_per_request_byte"] = static_cast<double>(peak) / static_cast<double>(request_size);
  state.counters["above_floor_per_request_byte"] =
      static_cast<double>(peak - floor) / static_cast<double>(request_size);
}
BENCHMARK(BM_HandshakeWithLargeParams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
