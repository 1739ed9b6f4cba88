// Reading and writing graph-shaped JSON lines, in bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using namespace vantorel::json;

// A shard-like block of node and edge lines.
std::vector<std::string> graph_lines(int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string path = "src/module_" + std::to_string(i % 97) + "/file_" + std::to_string(i) + ".rs";
    if (i % 2 == 0) {
      lines.push_back(R"({"id":"file:)" + path + R"(","kind":"file","label":"file_)" + std::to_string(i) +
                      R"(.rs","layer":"physical","source":{"kind":"file","id":")" + path + R"(","path":")" + path +
                      R"("}})");
    } else {
      lines.push_back(R"({"from":"dir:src/module_)" + std::to_string(i % 97) + R"(","to":"file:)" + path +
                      R"(","kind":"contains","layer":"physical","derivation":"structural","source":{"kind":"directory","id":"src","path":"src"},"location":{"start_byte":)" +
                      std::to_string(i * 13) + R"(,"end_byte":)" + std::to_string(i * 13 + 40) +
                      R"(,"start_row":3,"start_column":4,"end_row":5,"end_column":1}})");
    }
  }
  return lines;
}

// The lines as values, and their size in bytes with line feeds.
std::vector<Value> graph_values(std::size_t& bytes) {
  std::vector<Value> values;
  bytes = 0;
  for (const auto& l : graph_lines(10000)) {
    values.push_back(*parse(l));
    bytes += l.size() + 1;
  }
  return values;
}

void BM_ReadLines(benchmark::State& state) {
  auto lines = graph_lines(10000);
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size() + 1;
  for (auto _ : state) {
    for (const auto& l : lines) {
      auto v = parse(l);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadLines);

void BM_WriteLines(benchmark::State& state) {
  std::size_t bytes = 0;
  auto values = graph_values(bytes);
  for (auto _ : state) {
    std::string out;
    for (const auto& v : values) {
      out += write_compact(v);
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLines);

void BM_WriteCanonical(benchmark::State& state) {
  std::size_t bytes = 0;
  auto values = graph_values(bytes);
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(write_canonical(v));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCanonical);

}  // namespace
