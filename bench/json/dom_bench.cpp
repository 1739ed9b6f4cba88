// Reading a generated graph answer of 10 MB and 100 MB into a DOM, beside
// simdjson's DOM parser on the same text in the same iteration: our rate, its
// rate and their ratio (goal: at least 0.25, not falling with size), our rate
// on memory fresh from the system (as a one-shot engine reads), and the heap
// our DOM holds per input byte.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>

#ifdef VANTOREL_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "graph_text.hpp"
#include "json/reader.hpp"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

std::size_t heap_in_use() {
  struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Heap held by the parsed value, per byte of text.
double dom_bytes_per_input_byte(const std::string& text) {
  const std::size_t before = heap_in_use();
  auto value = json::parse(text);
  const std::size_t after = heap_in_use();
  if (!value) return -1;
  return static_cast<double>(after - before) / static_cast<double>(text.size());
}

void run(benchmark::State& state, const std::string& text) {
  const double megabytes = static_cast<double>(text.size()) / 1e6;
#ifdef VANTOREL_HAVE_SIMDJSON
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  if (parser.parse(padded).error() != simdjson::SUCCESS) {
    state.SkipWithError("simdjson refused the text");
    return;
  }
  double simdjson_seconds = 0;
#endif
  double our_seconds = 0;
  double free_seconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    auto value = json::parse(text);
    const double ours = seconds_since(start);
    if (!value) {
      state.SkipWithError(value.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
    our_seconds += ours;
    state.SetIterationTime(ours);
    // Freeing the DOM is the caller's cost, reported beside.
    start = Clock::now();
    value = json::Value();
    free_seconds += seconds_since(start);
#ifdef VANTOREL_HAVE_SIMDJSON
    start = Clock::now();
    auto element = parser.parse(padded);
    benchmark::DoNotOptimize(element);
    simdjson_seconds += seconds_since(start);
#endif
  }
  // A one-shot engine reads into memory it has never touched; between the
  // iterations above the allocator may hand back what the last DOM freed.
  // Returning it to the system first gives that cold rate.
  ::malloc_trim(0);
  Clock::time_point cold_start = Clock::now();
  {
    auto cold = json::parse(text);
    const double cold_seconds = seconds_since(cold_start);
    state.counters["ours_cold_MB_per_s"] = megabytes / cold_seconds;
    benchmark::DoNotOptimize(cold);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_MB_per_s"] = megabytes * n / our_seconds;
#ifdef VANTOREL_HAVE_SIMDJSON
  state.counters["simdjson_MB_per_s"] = megabytes * n / simdjson_seconds;
  state.counters["ratio_to_simdjson"] = simdjson_seconds / our_seconds;
#endif
  state.counters["free_ms"] = free_seconds * 1e3 / n;
  state.counters["dom_bytes_per_input_byte"] = dom_bytes_per_input_byte(text);
  state.counters["input_MB"] = megabytes;
}

void BM_GraphAnswer(benchmark::State& state) {
  static std::string text_10 = bench::graph_answer_text(10'000'000);
  static std::string text_100;
  if (state.range(0) == 100 && text_100.empty()) text_100 = bench::graph_answer_text(100'000'000);
  run(state, state.range(0) == 10 ? text_10 : text_100);
}
BENCHMARK(BM_GraphAnswer)->Arg(10)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphAnswer)->Arg(100)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// One digit per element: the worst case for memory per input byte.
void BM_SmallNumbers(benchmark::State& state) {
  static const std::string text = bench::small_numbers_text(10'000'000);
  run(state, text);
}
BENCHMARK(BM_SmallNumbers)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
