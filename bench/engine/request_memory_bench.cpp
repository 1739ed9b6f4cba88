// Peak memory of the engine answering "handshake" with a large `params` it
// never reads, as a ratio to the request's size; the engine runs as a child
// so that its own peak is measured. A small request gives the floor of the
// process itself, reported beside.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../json/graph_text.hpp"
#include "support/engine_peak.hpp"

namespace {

namespace fs = std::filesystem;

std::string handshake_with_params(const std::string& params) {
  return R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"m-1","operation":"handshake","params":)" +
         params + "}";
}

long engine_peak_bytes(const fs::path& input) {
  return vantorel::bench::engine_peak_bytes(VANTOREL_ENGINE_PATH, input);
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
    const std::string request = handshake_with_params(vantorel::bench::graph_answer_text(100'000'000));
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
