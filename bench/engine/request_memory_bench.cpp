// Peak memory of the engine answering requests as large as a request may be,
// as a ratio to the request's size, one shape of request each: a `params`
// the operation never reads, an unknown operation's name, a parameter list of
// the smallest values beside the parameters an operation reads (graph.search,
// validate, work.create: never built, only skipped), a search text, the
// title of a new work item (which planning copies into the record, the
// narrative and their paths) and an unknown status of one (quoted, cut). The engine runs as a child so that its own
// peak is measured; the repository is a copy of the example made a git
// repository. A small request gives the floor of the process itself,
// reported beside.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../json/graph_text.hpp"
#include "protocol/protocol.hpp"
#include "support/engine_peak.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLimit = vantorel::protocol::MAX_REQUEST_BYTES;

std::string request(const std::string& operation, const std::string& members) {
  return R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"m-1","operation":")" + operation +
         "\"" + members + "}";
}

// The request of one shape, at most kLimit bytes long, on `root`.
std::string shaped_request(int shape, const std::string& root) {
  const std::string at_root = R"(,"root":")" + root + "\"";
  switch (shape) {
    case 0: {
      // The generated text ends past its target by less than one node.
      return request("handshake",
                     R"(,"params":)" + vantorel::bench::graph_answer_text(kLimit - (std::size_t{64} << 10)));
    }
    case 1: {
      const std::string head = request("", "");
      return request(std::string(kLimit - head.size(), 'x'), "");
    }
    case 2: {
      // {"text":"count","pad":[0,0,...]}: as many zeros as fit.
      const std::size_t frame = request("graph.search", at_root + R"(,"params":{"text":"count","pad":[0]})").size();
      std::string zeros = "0";
      while (frame + zeros.size() + 2 <= kLimit) zeros += ",0";
      return request("graph.search", at_root + R"(,"params":{"text":"count","pad":[)" + zeros + "]}");
    }
    case 3: {
      const std::string head = request("graph.search", at_root + R"(,"params":{"text":""}})");
      return request("graph.search", at_root + R"(,"params":{"text":")" + std::string(kLimit - head.size(), 'x') +
                                         "\"}");
    }
    case 5:
    case 6: {
      const std::string operation = shape == 5 ? "validate" : "work.create";
      const std::string frame = at_root + R"(,"params":{"title":"t","date":"2026-12-01","pad":[)";
      const std::size_t fixed = request(operation, frame + "0]}").size();
      std::string zeros = "0";
      while (fixed + zeros.size() + 2 <= kLimit) zeros += ",0";
      return request(operation, frame + zeros + "]}");
    }
    case 7: {
      const std::string frame = at_root + R"(,"params":{"title":"t","date":"2026-12-01","status":")";
      const std::size_t fixed = request("work.create", frame + "\"}").size();
      return request("work.create", frame + std::string(kLimit - fixed, 'x') + "\"}");
    }
    default: {
      const std::string head = request("work.create", at_root + R"(,"params":{"title":"","date":"2026-12-01"})");
      return request("work.create", at_root + R"(,"params":{"title":")" + std::string(kLimit - head.size(), 'x') +
                                        R"(","date":"2026-12-01"})");
    }
  }
}

const char* const kShapeNames[] = {"params_never_read", "operation_name",         "list_of_zeros",
                                   "search_text",       "work_item_title",        "validate_list_of_zeros",
                                   "work_create_list_of_zeros", "work_item_status"};

// Runs the engine on the request stored in `input`; returns its peak resident
// memory in bytes, or -1 when it did not answer (an unknown operation is a
// protocol failure, exit code 1, and an answer all the same).
long engine_peak_bytes(const fs::path& input) {
  return vantorel::bench::engine_peak_bytes(VANTOREL_ENGINE_PATH, input, vantorel::bench::kAnyAnswer);
}

void BM_RequestAtTheLimit(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  state.SetLabel(kShapeNames[shape]);
  char pattern[] = "/tmp/vantorel-request-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fs::path dir = pattern;
  const fs::path repo = dir / "repo";
  fs::copy(fs::path(VANTOREL_EXAMPLES_DIR) / "governed-repo", repo, fs::copy_options::recursive);
  const std::string git = "git -C '" + repo.string() + "' -c user.name=b -c user.email=b@b.invalid ";
  if (std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm example").c_str()) != 0) {
    state.SkipWithError("git could not make the repository");
    fs::remove_all(dir);
    return;
  }
  std::size_t request_size = 0;
  {
    const std::string text = shaped_request(shape, repo.string());
    std::ofstream(dir / "large", std::ios::binary) << text;
    request_size = text.size();
  }
  // A forked child's peak counts what it shared with this process before its
  // exec: give the generated text back first.
  ::malloc_trim(0);
  std::ofstream(dir / "small", std::ios::binary) << request("handshake", R"(,"params":{})");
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
BENCHMARK(BM_RequestAtTheLimit)->DenseRange(0, 7)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
