// Peak memory of the engine on a committed store whose manifest lists one
// relation shard of about 1 MB many times, each with its digest and with
// counts that agree: "graph.search" and "graph.status" there, beside the
// same store listing the shard once (sound, so the search runs). What a
// request holds is bounded by what the store holds on disk: each peak is to
// stay under twice the store's bytes on disk and a fixed margin, the
// engine's own on a small repository (some 10 MB); the measure is the margin
// each peak takes past twice the store's bytes, beside the handshake's
// floor.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "digest/sha256.hpp"
#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "support/engine_peak.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uintmax_t bytes_below(const fs::path& dir) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

fs::path request_file(const fs::path& dir, const std::string& name, const std::string& operation,
                      const fs::path& root, const std::string& params) {
  const fs::path file = dir / name;
  std::ofstream(file, std::ios::binary) << R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"b",)"
                                        << R"("operation":")" << operation << R"(","root":")" << root.string()
                                        << R"(","params":)" << params << "}";
  return file;
}

// A small tree's store whose largest relation shard is padded to about 1 MB
// with its own lines (a shard may repeat a relation), sealed, and listed
// `times` times.
bool make_store(const fs::path& root, int times) {
  fs::create_directories(root / "src");
  for (int i = 0; i < 40; ++i)
    std::ofstream(root / "src" / ("m" + std::to_string(i) + ".rs")) << "pub fn f" << i << "() {}\n";
  const fs::path dir = root.parent_path();
  if (bench::engine_peak_bytes(VANTOREL_ENGINE_PATH, request_file(dir, "build", "graph.build", root, "null")) < 0)
    return false;
  auto read = graph::store::read_manifest(root);
  if (!read || !read->has_value()) return false;
  graph::store::Manifest manifest = **read;
  graph::store::ShardEntry* largest = &manifest.edge_shards.front();
  for (graph::store::ShardEntry& entry : manifest.edge_shards)
    if (entry.count > largest->count) largest = &entry;
  const fs::path shard = root / "zul" / "edges" / largest->shard;
  const std::string lines = read_all(shard);
  std::string padded;
  while (padded.size() < 1'000'000) padded += lines;
  std::ofstream(shard, std::ios::binary | std::ios::trunc) << padded;
  const std::uint64_t added = largest->count * (padded.size() / lines.size() - 1);
  largest->sha256 = digest::sha256_hex(padded);
  largest->count += added;
  const graph::store::ShardEntry repeated = *largest;
  for (int i = 1; i < times; ++i) manifest.edge_shards.push_back(repeated);
  const std::uint64_t more = added + static_cast<std::uint64_t>(times - 1) * repeated.count;
  manifest.edge_count += more;
  manifest.coverage.edges_by_layer.begin()->second += more;
  std::ofstream(graph::store::manifest_path(root), std::ios::binary | std::ios::trunc)
      << *graph::store::manifest_file_text(manifest);
  return true;
}

void BM_RepeatedListing(benchmark::State& state) {
  const int times = static_cast<int>(state.range(0));
  char pattern[] = "/tmp/vantorel-listing-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fs::path dir = pattern;
  const fs::path root = dir / "repo";
  if (!make_store(root, times)) {
    fs::remove_all(dir);
    state.SkipWithError("the store could not be made");
    return;
  }
  const double store = static_cast<double>(bytes_below(root / "zul"));
  const fs::path search = request_file(dir, "search", "graph.search", root, R"({"text":"f1"})");
  const fs::path status = request_file(dir, "status", "graph.status", root, "null");
  const fs::path handshake = request_file(dir, "handshake", "handshake", root, "null");
  // A store listing its shard more than once is corrupt: the search fails.
  const int search_exit = times == 1 ? 0 : 1;
  long search_peak = 0;
  long status_peak = 0;
  long floor = 0;
  for (auto _ : state) {
    search_peak = bench::engine_peak_bytes(VANTOREL_ENGINE_PATH, search, search_exit);
    status_peak = bench::engine_peak_bytes(VANTOREL_ENGINE_PATH, status);
    floor = bench::engine_peak_bytes(VANTOREL_ENGINE_PATH, handshake);
    if (search_peak < 0 || status_peak < 0 || floor < 0) state.SkipWithError("the engine failed");
  }
  fs::remove_all(dir);
  state.counters["store_MB"] = store / 1e6;
  state.counters["floor_MB"] = static_cast<double>(floor) / 1e6;
  state.counters["search_MB"] = static_cast<double>(search_peak) / 1e6;
  state.counters["status_MB"] = static_cast<double>(status_peak) / 1e6;
  state.counters["search_margin_MB"] = (static_cast<double>(search_peak) - 2 * store) / 1e6;
  state.counters["status_margin_MB"] = (static_cast<double>(status_peak) - 2 * store) / 1e6;
}
BENCHMARK(BM_RepeatedListing)->Arg(1)->Arg(300)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
