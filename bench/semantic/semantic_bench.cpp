// Semantic extraction against the least any extraction must do.
//
// Baseline: read every projected file, SHA-256 it, parse it with the same
// grammar and visit every node with one cursor. Measured: the whole "graph"
// operation (load, projection with the semantic layer, the JSON answer). Both
// run in forked children so each reports its own peak memory; the ratio of
// their times is the figure to watch (target: at most 1.3).
//
// The tree is a real mixed repository assembled outside the checkout by
// scripts/assemble_semantic_bench_tree.sh; name it in
// VANTOREL_SEMANTIC_BENCH_TREE. Without it the tree benchmark is skipped.
//
// The stress benchmarks compare one adapter's extract with the baseline parse
// and walk of the same bytes, for files built to stress width and length at
// 256 KiB and 1 MiB: the ratio must stay under 1.5 and not grow with size.
//
// The deep-nesting benchmark times one extract of a source of nested
// parentheses, 65,534 and 200,000 levels deep, per language, in a forked child
// with its peak memory: the time to compare with the parse deadline (2 s),
// which it reaches where the parse is cancelled.
//
// The parse-deadline benchmark parses a set of real-sized sources (a typical
// file of each parsed language many times over, and files of 256 KiB) with
// parse_bounded, whose deadline counts the parsing thread's CPU time, against
// the same parses bounded by the wall clock as before (the baseline, each
// progress callback reading the monotonic clock): the ratio must stay at
// 1.0 within noise. It also reports the parses with the CPU clock read at
// every callback (what parse_bounded avoids) and the cost of one read of
// each clock.
//
// The small-build benchmark extracts the semantic layer of builds of a few
// files (1 to 250, all below the 512 files under which a build once parsed
// on one thread) on one thread, the baseline and how such builds ran
// before, and with the workers semantic_worker_count chooses for them. Tiny
// builds of typical files must not pay for threads (ratio 1.0 within noise);
// builds of files of about 96 KiB, which each take real parse time, show the
// gain (ratio towards 1 / cores). Run it under `taskset -c 0,1` for a
// machine of two cores.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "digest/sha256.hpp"
#include "graph/realistic_tree.hpp"
#include "graph/projection/projection.hpp"
#include "graph/extraction/extraction.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/semantic/javascript_adapter.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/semantic/python_adapter.hpp"
#include "graph/semantic/rust_adapter.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "platform/cpus.hpp"
#include "repository/context.hpp"
#include "repository/fingerprint.hpp"
#include "repository/handle.hpp"
#include "support/generated_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using graph::SourceLanguage;

struct Measured {
  double seconds = -1;
  double peak_mib = -1;
};

// Runs `work` in a forked child; its wall time and the child's peak memory.
Measured run_in_child(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    work();
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const ssize_t written = ::write(fds[1], &m, sizeof m);
    ::_exit(written == sizeof m ? 0 : 1);
  }
  ::close(fds[1]);
  Measured m;
  if (pid < 0 || ::read(fds[0], &m, sizeof m) != sizeof m) m = {};
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return m;
}

const TSLanguage* grammar_for(SourceLanguage language) {
  switch (language) {
    case SourceLanguage::Rust: return tree_sitter_rust();
    case SourceLanguage::Python: return tree_sitter_python();
    case SourceLanguage::JavaScript:
    case SourceLanguage::Jsx: return tree_sitter_javascript();
    case SourceLanguage::TypeScript: return tree_sitter_typescript();
    case SourceLanguage::Tsx: return tree_sitter_tsx();
    default: return nullptr;
  }
}

// Parse and visit every node once with a cursor; the node count.
std::size_t parse_and_walk(const TSLanguage* grammar, std::string_view bytes) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, grammar);
  TSTree* tree = ts_parser_parse_string(parser, nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  std::size_t nodes = 0;
  if (tree) {
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
    for (bool done = false; !done;) {
      ++nodes;
      if (ts_tree_cursor_goto_first_child(&cursor)) continue;
      while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
        if (!ts_tree_cursor_goto_parent(&cursor)) {
          done = true;
          break;
        }
      }
    }
    ts_tree_cursor_delete(&cursor);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  return nodes;
}

void baseline_over_tree(const fs::path& root) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const graph::SourceProjection sources = graph::project_sources(handle, repository::load_git_facts(handle));
  std::size_t nodes = 0;
  for (const graph::SourceFileEntry& file : sources.files) {
    auto bytes = repository::read_repository_file(handle.root(), handle.root() / file.path, 1 << 20);
    if (!bytes) continue;
    benchmark::DoNotOptimize(digest::sha256_hex(*bytes));
    const auto language = graph::language_for_path(file.path);
    if (!language) continue;
    if (const TSLanguage* grammar = grammar_for(*language)) nodes += parse_and_walk(grammar, *bytes);
  }
  benchmark::DoNotOptimize(nodes);
}

void graph_operation_over_tree(const fs::path& root) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = repository::load_repository(handle);
  json::Writer writer(json::Style::Compact);
  graph::write(writer, graph::repository_graph(context));
  auto text = std::move(writer).finish();
  benchmark::DoNotOptimize(text);
}

void BM_GraphOverRealTree(benchmark::State& state) {
  const char* tree = std::getenv("VANTOREL_SEMANTIC_BENCH_TREE");
  if (tree == nullptr || !fs::is_directory(tree)) {
    state.SkipWithError("set VANTOREL_SEMANTIC_BENCH_TREE to a tree from scripts/assemble_semantic_bench_tree.sh");
    return;
  }
  const fs::path root = fs::canonical(tree);
  Measured base, measured;
  for (auto _ : state) {
    base = run_in_child([&] { baseline_over_tree(root); });
    measured = run_in_child([&] { graph_operation_over_tree(root); });
    state.SetIterationTime(measured.seconds);
  }
  state.counters["baseline_s"] = base.seconds;
  state.counters["graph_s"] = measured.seconds;
  state.counters["ratio"] = measured.seconds / base.seconds;
  state.counters["baseline_peak_MiB"] = base.peak_mib;
  state.counters["graph_peak_MiB"] = measured.peak_mib;
}
BENCHMARK(BM_GraphOverRealTree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- Stress files ------------------------------------------------------------

enum Stress { kRustTests, kRustArray, kJavaScriptArray, kPythonClasses, kRustNesting };

std::string stress_source(Stress kind, std::size_t bytes) {
  std::string s;
  switch (kind) {
    case kRustTests:
      for (int i = 0; s.size() < bytes; ++i) s += "#[test]\nfn t" + std::to_string(i) + "() {}\n";
      break;
    case kRustArray:
      s = "const A: &[u32] = &[";
      for (int i = 0; s.size() < bytes; ++i) s += std::to_string(i % 10) + ", ";
      s += "];\n";
      break;
    case kJavaScriptArray:
      s = "export const a = [";
      for (int i = 0; s.size() < bytes; ++i) s += std::to_string(i % 10) + ", ";
      s += "];\n";
      break;
    case kPythonClasses:
      for (int i = 0; s.size() < bytes; ++i) s += "class C" + std::to_string(i) + ":\n    def m(self): pass\n";
      break;
    case kRustNesting: {
      // Functions nested close to the depth limit, repeated to the size.
      std::string one = "fn f() { let x = " + std::string(240, '(') + "1" + std::string(240, ')') + "; }\n";
      while (s.size() < bytes) s += one;
      break;
    }
  }
  return s;
}

std::unique_ptr<graph::SemanticAdapter> stress_adapter(Stress kind) {
  if (kind == kPythonClasses) return std::make_unique<graph::PythonAdapter>();
  if (kind == kJavaScriptArray) return std::make_unique<graph::JavaScriptTypeScriptAdapter>(SourceLanguage::JavaScript);
  return std::make_unique<graph::RustAdapter>();
}

void BM_StressExtractVersusParse(benchmark::State& state) {
  const auto kind = static_cast<Stress>(state.range(0));
  const std::string source = stress_source(kind, static_cast<std::size_t>(state.range(1)));
  auto adapter = stress_adapter(kind);
  const TSLanguage* grammar = grammar_for(adapter->language());
  const graph::ResourcePolicy policy = graph::default_resource_policy();
  double base = 0, measured = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(parse_and_walk(grammar, source));
    auto t1 = std::chrono::steady_clock::now();
    graph::FileExtraction x = adapter->extract(graph::AdapterInput{"stress", source, policy});
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(x);
    base += std::chrono::duration<double>(t1 - t0).count();
    measured += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["ratio"] = measured / base;
  state.counters["bytes"] = static_cast<double>(source.size());
}
BENCHMARK(BM_StressExtractVersusParse)
    ->ArgsProduct({{kRustTests, kRustArray, kJavaScriptArray, kPythonClasses, kRustNesting}, {256 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// ---- Deep nesting ------------------------------------------------------------

constexpr SourceLanguage kDeepLanguages[] = {SourceLanguage::Rust, SourceLanguage::Python, SourceLanguage::JavaScript,
                                             SourceLanguage::TypeScript, SourceLanguage::Tsx};

void BM_DeepNestingExtract(benchmark::State& state) {
  const SourceLanguage language = kDeepLanguages[state.range(0)];
  const auto depth = static_cast<std::size_t>(state.range(1));
  // An empty innermost pair, the lines wrapped as the pipeline's minified test wants them.
  std::string nested;
  for (const char c : {'(', ')'}) {
    for (std::size_t i = 0; i < depth; ++i) {
      nested += c;
      if (i % 64 == 63) nested += '\n';
    }
  }
  const std::string source = language == SourceLanguage::Rust     ? "const X: () = " + nested + ";\n"
                             : language == SourceLanguage::Python ? "x = " + nested + "\n"
                                                                  : "const x = " + nested + ";\n";
  const graph::ResourcePolicy policy = graph::default_resource_policy();
  Measured m;
  for (auto _ : state) {
    m = run_in_child([&] {
      graph::FileExtraction x = graph::adapter_for(language)->extract(graph::AdapterInput{"deep", source, policy});
      benchmark::DoNotOptimize(x);
    });
    state.SetIterationTime(m.seconds);
  }
  state.SetLabel(std::string(graph::language_display_name(language)));
  state.counters["peak_MiB"] = m.peak_mib;
}
BENCHMARK(BM_DeepNestingExtract)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {65534, 200000}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// ---- Parse deadline ----------------------------------------------------------

struct DeadlineSource {
  const TSLanguage* grammar;
  std::string bytes;
};

// 64 typical files of each of Rust, Python, JavaScript, TypeScript and TSX,
// and one file of each near 256 KiB (typical files run together, the size of
// the large real files the deadline must not cut on a busy machine).
std::vector<DeadlineSource> deadline_sources() {
  namespace realistic = bench::realistic;
  auto file = [](int language, std::uint64_t seed) {
    switch (language) {
      case 0: return DeadlineSource{tree_sitter_rust(), realistic::rust_source(seed)};
      case 1: return DeadlineSource{tree_sitter_python(), realistic::python_source(seed, "pkg")};
      case 2: return DeadlineSource{tree_sitter_javascript(), realistic::script_source(seed, false, false)};
      case 3: return DeadlineSource{tree_sitter_typescript(), realistic::script_source(seed, true, false)};
      default: return DeadlineSource{tree_sitter_tsx(), realistic::script_source(seed, true, true)};
    }
  };
  std::vector<DeadlineSource> sources;
  for (int language = 0; language < 5; ++language) {
    for (std::uint64_t seed = 1; seed <= 64; ++seed) sources.push_back(file(language, seed));
    DeadlineSource large = file(language, 1000);
    for (std::uint64_t seed = 1001; large.bytes.size() < (256u << 10); ++seed) large.bytes += file(language, seed).bytes;
    sources.push_back(std::move(large));
  }
  return sources;
}

// How a parse of the set is bounded.
enum class Bound { WallClock, CpuClockEveryCallback, ParseBounded };

struct WallPayload {
  platform::Instant ends_at;
};
struct CpuPayload {
  std::chrono::nanoseconds start;
  std::chrono::nanoseconds deadline;
};

// One parse with the deadline read in the progress callback as `bound` says
// (the first two as parse_bounded's own parse, with another callback).
bool parse_once(const DeadlineSource& source, Bound bound) {
  constexpr std::chrono::nanoseconds kDeadline = std::chrono::seconds(2);
  if (bound == Bound::ParseBounded) return graph::parse_bounded(source.grammar, "bench", source.bytes, kDeadline).ok();
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, source.grammar);
  std::string_view bytes = source.bytes;
  TSInput input{};
  input.payload = &bytes;
  input.read = [](void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) -> const char* {
    const std::string_view& text = *static_cast<const std::string_view*>(payload);
    if (byte_index >= text.size()) {
      *bytes_read = 0;
      return "";
    }
    *bytes_read = static_cast<std::uint32_t>(text.size() - byte_index);
    return text.data() + byte_index;
  };
  input.encoding = TSInputEncodingUTF8;
  WallPayload wall{platform::monotonic_now() + kDeadline};
  CpuPayload cpu{platform::thread_cpu_time(), kDeadline};
  TSParseOptions options{};
  if (bound == Bound::WallClock) {
    options.payload = &wall;
    options.progress_callback = [](TSParseState* state) -> bool {
      return platform::instant_at_or_after(platform::monotonic_now(), static_cast<WallPayload*>(state->payload)->ends_at);
    };
  } else {
    options.payload = &cpu;
    options.progress_callback = [](TSParseState* state) -> bool {
      const CpuPayload& p = *static_cast<CpuPayload*>(state->payload);
      return platform::thread_cpu_time() - p.start >= p.deadline;
    };
  }
  TSTree* tree = ts_parser_parse_with_options(parser, nullptr, input, options);
  const bool parsed = tree != nullptr;
  if (tree) ts_tree_delete(tree);
  ts_parser_delete(parser);
  return parsed;
}

void BM_ParseDeadlineCpuVersusWall(benchmark::State& state) {
  const std::vector<DeadlineSource> sources = deadline_sources();
  std::size_t bytes = 0;
  for (const DeadlineSource& source : sources) bytes += source.bytes.size();
  constexpr Bound kBounds[] = {Bound::WallClock, Bound::ParseBounded, Bound::CpuClockEveryCallback};
  double total[3] = {0, 0, 0};
  std::vector<double> ratios, every_callback_ratios;
  std::size_t turn = 0;
  for (auto _ : state) {
    // Each file is parsed the three ways one after the other, each time
    // starting with another, so that all three meet the same load of a
    // shared machine and none always runs after the same one.
    double round[3] = {0, 0, 0};
    for (const DeadlineSource& source : sources) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t i = (turn + k) % 3;
        const auto start = std::chrono::steady_clock::now();
        // A parse cut short would time less than the whole file.
        if (!parse_once(source, kBounds[i])) std::abort();
        round[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
      ++turn;
    }
    for (std::size_t i = 0; i < 3; ++i) total[i] += round[i];
    ratios.push_back(round[1] / round[0]);
    every_callback_ratios.push_back(round[2] / round[0]);
    state.SetIterationTime(round[1]);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["files"] = static_cast<double>(sources.size());
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["wall_clock_s"] = total[0];
  state.counters["parse_bounded_s"] = total[1];
  state.counters["ratio"] = total[1] / total[0];
  state.counters["median_ratio"] = median(ratios);
  state.counters["cpu_every_callback_ratio"] = total[2] / total[0];
  state.counters["cpu_every_callback_median"] = median(every_callback_ratios);
}
BENCHMARK(BM_ParseDeadlineCpuVersusWall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// One read of each clock, in nanoseconds, and their ratio.
void BM_ClockReadCost(benchmark::State& state) {
  constexpr int kReads = 200000;
  double wall_ns = 0, cpu_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(platform::monotonic_now());
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(platform::thread_cpu_time());
    auto t2 = std::chrono::steady_clock::now();
    wall_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / kReads;
    cpu_ns += std::chrono::duration<double, std::nano>(t2 - t1).count() / kReads;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["monotonic_ns"] = wall_ns / n;
  state.counters["thread_cpu_ns"] = cpu_ns / n;
  state.counters["ratio"] = cpu_ns / wall_ns;
}
BENCHMARK(BM_ClockReadCost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// ---- Small builds --------------------------------------------------------------

// A tree of `files` sources of the three parsed language families in turn:
// typical files, or (`heavy`) files of about 96 KiB, typical ones run
// together, that each take real parse time.
class SmallBuildTree : public bench::GeneratedRoot {
 public:
  SmallBuildTree(std::size_t files, bool heavy) : GeneratedRoot("vantorel-small-build-") {
    namespace realistic = bench::realistic;
    for (std::size_t i = 0; i < files; ++i) {
      const char* extension = i % 3 == 0 ? ".rs" : i % 3 == 1 ? ".py" : ".ts";
      auto source = [&](std::uint64_t seed) {
        return i % 3 == 0   ? realistic::rust_source(seed)
               : i % 3 == 1 ? realistic::python_source(seed, "pkg")
                            : realistic::script_source(seed, true, false);
      };
      std::uint64_t seed = 1 + i * 1000;
      std::string text = source(seed);
      while (heavy && text.size() < (96u << 10)) text += source(++seed);
      const std::string name = "src/f" + std::to_string(1000 + i) + extension;
      fs::create_directories(root_ / "src");
      std::FILE* out = std::fopen((root_ / name).c_str(), "wb");
      if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size()) std::abort();
      std::fclose(out);
      files_.push_back(graph::SourceFileEntry{name, "d" + std::to_string(i)});
    }
  }
  const std::vector<graph::SourceFileEntry>& files() const { return files_; }

 private:
  std::vector<graph::SourceFileEntry> files_;
};

void BM_SmallBuildWorkers(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const bool heavy = state.range(1) != 0;
  const SmallBuildTree tree(files, heavy);
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  // Tiny builds are repeated within a round so that a round lasts long
  // enough to time against the machine's noise.
  const std::size_t repeats = heavy ? 1 : std::max<std::size_t>(1, 400 / files);
  auto extract = [&](unsigned workers) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t r = 0; r < repeats; ++r) {
      graph::RepositoryGraph graph;
      benchmark::DoNotOptimize(graph::extract_semantic_layer(graph, handle, tree.files(), workers));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double total[2] = {0, 0};
  std::vector<double> ratios;
  std::size_t turn = 0;
  for (auto _ : state) {
    // In turn first, so that neither always meets the machine's load first.
    double round[2];
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t i = (turn + k) % 2;
      round[i] = extract(i == 0 ? 1 : 0);
    }
    ++turn;
    total[0] += round[0];
    total[1] += round[1];
    ratios.push_back(round[1] / round[0]);
    state.SetIterationTime(round[1]);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["files"] = static_cast<double>(files);
  state.counters["cores"] = platform::usable_cpu_count();
  state.counters["workers"] = graph::semantic_worker_count(
      tree.root(), files, [&](std::size_t i) -> std::string_view { return tree.files()[i].path; },
      graph::default_resource_policy());
  state.counters["one_thread_ms"] = 1000 * total[0] / static_cast<double>(state.iterations() * repeats);
  state.counters["workers_ms"] = 1000 * total[1] / static_cast<double>(state.iterations() * repeats);
  state.counters["ratio"] = total[1] / total[0];
  state.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_SmallBuildWorkers)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({5, 0})
    ->Args({10, 0})
    ->Args({2, 1})
    ->Args({10, 1})
    ->Args({40, 1})
    ->Args({250, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
