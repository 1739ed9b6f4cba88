// The metadata pass against the whole "graph" projection of a generated
// monorepo (3,000 package.json files of which 300 are workspace roots, 500
// tsconfig files, 1,000 Cargo packages with integration tests, 300 pyproject
// files, 100 workflows, 3,000 Markdown files and sources of 1 to 4 KB, about
// 20,000 files), at one and at two times that size; and the cost per byte of
// one large file per adapter (bytes_per_second at 256 KiB and 1 MiB).
//
// Counters: graph_ms (the whole projection), pass_ms (metadata::extract on
// every metadata file plus the operational relations), relations_ms (the
// relations alone), their ratios to graph_ms, and per-file figures that stay
// flat when the repository doubles if the pass is linear.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/metadata/dispatch.hpp"
#include "graph/projection/projection.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/generated_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

// Clock is steady, so a change of the system time can't make a measured span jump or turn
// negative.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Deterministic code-like text of 1 to 4 KB.
std::string source_text(int n, std::string_view line_form) {
  // The target lies between 1,024 and 4,095 bytes: n = 1 gives 7919 % 3072 = 1775, so 2,799. The
  // loop below adds whole lines until that is reached, so the text may run over by part of a line
  // and never ends in the middle of one.
  const std::size_t size = 1024 + static_cast<std::size_t>((n * 7919) % 3072);
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    std::string line(line_form);
    // Each '@' of one line becomes the same number: n = 7 and i = 2 give 7002. The search may
    // restart from the beginning because digits never bring in a new '@'. Files stay far below
    // 1,000 lines, so these numbers don't repeat within a file or between files with different n.
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, std::to_string(n * 1000 + i));
    text += line;
  }
  return text;
}

// The constructor does all the work: it writes the tree under the root_ it inherits, then commits
// it. Counts grow with `scale` in every section, so the mix of file kinds stays the same when the
// size doubles.
class Monorepo : public bench::GeneratedRoot {
 public:
  explicit Monorepo(int scale) : GeneratedRoot("vantorel-metadata-bench-") {
    // Besides counting, this seeds source_text: the argument is evaluated before put adds one, so
    // every generated source gets a different n. Adding or reordering files therefore changes the
    // content of the sources written after them.
    int files = 0;
    // Every file has to go through here, as the filler loop at the end relies on the count. The
    // temporary stream closes at the end of its statement, so the bytes are written out before the
    // tree is committed.
    auto put = [&](const std::string& path, const std::string& text) {
      fs::path p = root_ / path;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text;
      ++files;
    };
    int tsconfigs = 0, markdown = 0;
    for (int w = 0; w < 300 * scale; ++w) {
      // Every tenth workspace sits one level deeper, inside another folder.
      const std::string dir = (w % 10 == 9 ? "nested/group_" + std::to_string(w) + "/ws" : "ws_" + std::to_string(w));
      put(dir + "/package.json", R"({"name":"ws)" + std::to_string(w) +
                                     R"(","private":true,"workspaces":["packages/*","apps/web","tools/**"],)"
                                     R"("scripts":{"build":"turbo build","test":"turbo test"},"devDependencies":{"turbo":"1"}})");
      for (int m = 0; m < 9; ++m) {
        const std::string member = m < 8 ? dir + "/packages/p" + std::to_string(m) : dir + "/apps/web";
        // w * 10 + m is unique because m stays below 10: workspace 12, member 3 is "@ws/p123".
        put(member + "/package.json",
            R"({"name":"@ws/p)" + std::to_string(w * 10 + m) +
                R"(","dependencies":{"react":"^18","lodash":"4"},"devDependencies":{"vitest":"1"},"scripts":{"test":"vitest"}})");
        // The limit falls inside a workspace: at scale 1, 55 workspaces take 495 files and the
        // first five members of the next one take the rest.
        if (tsconfigs < 500 * scale) {
          put(member + "/tsconfig.json",
              R"({"extends":"../../tsconfig.base.json","compilerOptions":{"outDir":"dist","rootDir":"src"},"references":[{"path":"../p0"}]})");
          ++tsconfigs;
        }
        // Members supply only 2,700 of the 3,000 Markdown files per scale step; the docs loop
        // further down continues the same counter.
        if (markdown < 3000 * scale) {
          put(member + "/README.md", "# Package\n\nSee [the guide](../../docs/guide.md) and [api](docs/api.md).\n\n"
                                     "## Usage\n\n```ts\nimport x from 'y';\n```\n");
          ++markdown;
        }
        put(member + "/src/index.ts", source_text(files, "export function f@(a: number): number { return a + @; }\n"));
      }
    }
    for (int c = 0; c < 1000 * scale; ++c) {
      const std::string dir = "crates/c" + std::to_string(c);
      std::string cargo = "[package]\nname = \"c" + std::to_string(c) + "\"\nversion = \"0.1.0\"\n\n[dependencies]\n"
                          "serde = { version = \"1\", features = [\"derive\"] }\nanyhow = \"1\"\n";
      // A quarter of the crates, 250 per scale step, also declare a named binary, so the manifests
      // are not all alike.
      if (c % 4 == 0) cargo += "\n[[bin]]\nname = \"tool" + std::to_string(c) + "\"\npath = \"src/bin/tool.rs\"\n";
      put(dir + "/Cargo.toml", cargo);
      put(dir + "/src/main.rs", source_text(files, "fn f@() -> u64 { @ }\n"));
      put(dir + "/tests/integration.rs", source_text(files, "#[test]\nfn t@() { assert_eq!(@, @); }\n"));
    }
    for (int p = 0; p < 300 * scale; ++p) {
      const std::string dir = "py/p" + std::to_string(p);
      put(dir + "/pyproject.toml", "[project]\nname = \"p" + std::to_string(p) +
                                       "\"\ndependencies = [\"requests>=2.31\", \"numpy\"]\n[project.optional-dependencies]\n"
                                       "dev = [\"pytest>=8\"]\n[project.scripts]\ncli = \"p.main:run\"\n"
                                       "[build-system]\nbuild-backend = \"maturin\"\n[tool.maturin]\nfeatures = [\"a\"]\n");
      put(dir + "/p/main.py", source_text(files, "def f@(a):\n    return a + @\n"));
      put(dir + "/tests/test_main.py", source_text(files, "def test_@():\n    assert @ == @\n"));
    }
    for (int y = 0; y < 100 * scale; ++y) {
      // Each workflow mixes an action step, a command with its own working directory and a second
      // job with a plain command.
      put(".github/workflows/w" + std::to_string(y) + ".yml",
          "name: W" + std::to_string(y) + "\non: [push]\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n"
          "      - uses: actions/checkout@v4\n      - run: cargo test --all\n        working-directory: crates\n"
          "  lint:\n    steps:\n      - run: npm run lint\n");
    }
    for (; markdown < 3000 * scale; ++markdown) {
      put("docs/d" + std::to_string(markdown) + ".md", "# Doc\n\n[x](../README.md)\n");
    }
    // Plain sources up to about 20,000 files per scale step.
    for (int s = 0; files < 20000 * scale; ++s) {
      // The sections above write 13,200 files per scale step, so this loop adds 6,800, fifty to a
      // directory and half of them ".rs". Files added above shrink this share instead of raising
      // the total.
      put("src/mod" + std::to_string(s / 50) + "/file" + std::to_string(s) + (s % 2 ? ".rs" : ".txt"),
          source_text(files, "fn g@() -> u64 { @ }\n"));
    }
    files_ = files;
    // Must come after the last put, so that the commit covers the whole tree.
    bench::commit_tree(root_);
  }
  int files() const { return files_; }

 private:
  int files_ = 0;
};

// Builds each scale on first use and keeps it until the program ends, so a repeated benchmark
// doesn't generate the tree again. The map holds pointers, so a returned reference stays valid
// when another scale is added.
const Monorepo& monorepo(int scale) {
  static std::map<int, std::unique_ptr<Monorepo>> made;
  auto& slot = made[scale];
  if (!slot) slot = std::make_unique<Monorepo>(scale);
  return *slot;
}

// A file that can't be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Measures with its own clock and reports through counters, because the loop body also holds
// preparation and copies that the framework's time includes. The full projection runs first; then
// the metadata pass is replayed by hand on the bare structure of the same context.
void BM_MetadataPassAgainstGraph(benchmark::State& state) {
  const Monorepo& repo = monorepo(static_cast<int>(state.range(0)));
  const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
  const repository::RepositoryContext context = repository::load_repository(handle);
  const graph::ResourcePolicy policy = graph::default_resource_policy();

  double graph_ms = 0, pass_ms = 0, relations_ms = 0;
  std::size_t metadata_files = 0;
  std::size_t listed_files = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    graph::RepositoryProjection whole = graph::project_repository(context);
    graph_ms = ms_since(start);
    benchmark::DoNotOptimize(whole);

    // The same repository's structure, and the bytes of its metadata files,
    // prepared outside the timed pass.
    auto [base, sources] = graph::project_structure(context);
    // These three vectors run parallel to sources.files: index i means the same file in each. An
    // empty language marks a file the pass skips, but its entry still carries a path, since the
    // relations step receives the entries of all files.
    std::vector<std::optional<graph::SourceLanguage>> languages(sources.files.size());
    std::vector<std::string> bytes(sources.files.size());
    std::vector<graph::FileCoverageEntry> entries(sources.files.size());
    metadata_files = 0;
    for (std::size_t i = 0; i < sources.files.size(); ++i) {
      entries[i].relative_path = sources.files[i].path;
      auto language = graph::language_for_path(sources.files[i].path);
      if (language && graph::is_metadata(*language)) {
        languages[i] = language;
        bytes[i] = read_file(repo.root() / sources.files[i].path);
        ++metadata_files;
      }
    }
    listed_files = sources.files.size();

    // The pass runs three times on fresh copies; the fastest run is kept, as
    // other work on the machine only ever adds time.
    pass_ms = relations_ms = 1e300;
    for (int run = 0; run < 3; ++run) {
      // The pass adds to both the graph and the entries, so each run needs its own copies; they
      // are made before the clock starts.
      graph::RepositoryGraph pass_graph = base;
      std::vector<graph::FileCoverageEntry> pass_entries = entries;
      start = Clock::now();
      for (std::size_t i = 0; i < sources.files.size(); ++i) {
        if (!languages[i]) continue;
        graph::FileExtraction x =
            graph::metadata::extract(*languages[i], graph::AdapterInput{sources.files[i].path, bytes[i], policy});
        pass_entries[i].nodes_emitted = x.nodes.size();
        pass_entries[i].edges_emitted = x.edges.size();
        pass_entries[i].coverage = x.coverage;
        // Merging into the graph counts as part of the extraction time, as does filling in the
        // entries.
        for (graph::GraphNode& n : x.nodes) graph::add_node(pass_graph, std::move(n));
        for (graph::GraphEdge& e : x.edges) graph::add_edge(pass_graph, std::move(e));
      }
      const double extract_ms = ms_since(start);
      graph::RepositoryGraph for_relations = pass_graph;  // copied outside the timing
      start = Clock::now();
      graph::add_operational_relations(for_relations, sources.files, pass_entries);
      const double run_relations_ms = ms_since(start);
      // The two minimums are taken separately and may come from different runs. relations_ms still
      // can't exceed pass_ms, since every sum includes its own run's relations time.
      pass_ms = std::min(pass_ms, extract_ms + run_relations_ms);
      relations_ms = std::min(relations_ms, run_relations_ms);
      benchmark::DoNotOptimize(for_relations);
    }
  }
  state.counters["files"] = static_cast<double>(listed_files);
  state.counters["metadata_files"] = static_cast<double>(metadata_files);
  state.counters["graph_ms"] = graph_ms;
  state.counters["pass_ms"] = pass_ms;
  state.counters["relations_ms"] = relations_ms;
  state.counters["pass_over_graph"] = pass_ms / graph_ms;
  state.counters["relations_over_graph"] = relations_ms / graph_ms;
  // Milliseconds to microseconds per file: 40 ms over 8,000 files gives 5.
  state.counters["pass_us_per_metadata_file"] = 1000.0 * pass_ms / static_cast<double>(metadata_files);
  state.counters["relations_us_per_file"] = 1000.0 * relations_ms / static_cast<double>(listed_files);
}
// The argument is the scale. One iteration is enough, as it already repeats the pass three times.
BENCHMARK(BM_MetadataPassAgainstGraph)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One file of about `size` bytes per adapter, made of repeated units.
std::string large_file(graph::SourceLanguage language, std::size_t size) {
  std::string text;
  switch (language) {
    case graph::SourceLanguage::Json:
      text = R"({"name":"big","dependencies":{)";
      // Stops 16 bytes early to leave room for the closing braces. The subtraction is unsigned, so
      // `size` must be at least 16.
      for (int i = 0; text.size() < size - 16; ++i) text += (i ? "," : "") + ("\"dep-" + std::to_string(i) + "\":\"^1.0.0\"");
      text += "}}";
      break;
    case graph::SourceLanguage::Toml:
      text = "[package]\nname = \"big\"\n[dependencies]\n";
      for (int i = 0; text.size() < size; ++i) text += "dep-" + std::to_string(i) + " = { version = \"1\" }\n";
      break;
    case graph::SourceLanguage::Yaml:
      text = "name: Big\njobs:\n";
      // Size is checked once per job, so the text can run over by up to one job of 20 steps.
      for (int j = 0; text.size() < size; ++j) {
        text += "  job" + std::to_string(j) + ":\n    steps:\n";
        for (int s = 0; s < 20; ++s) text += "      - run: make target-" + std::to_string(s) + " # step\n";
      }
      break;
    default:
      for (int i = 0; text.size() < size; ++i) text += "Plain prose line " + std::to_string(i) + " without facts.\n";
      // The heading and the only link go in front after the loop, so nearly all of the text is
      // prose that yields no facts.
      text = "# Big\n[first](a.md)\n" + text;
      break;
  }
  return text;
}

void BM_LargeFile(benchmark::State& state) {
  const auto language = static_cast<graph::SourceLanguage>(state.range(0));
  const std::size_t size = static_cast<std::size_t>(state.range(1)) * 1024;
  // The path goes to the adapter with the text, so it has to be one that fits the language.
  const char* path = language == graph::SourceLanguage::Json   ? "package.json"
                     : language == graph::SourceLanguage::Toml ? "Cargo.toml"
                     : language == graph::SourceLanguage::Yaml ? ".github/workflows/big.yml"
                                                               : "README.md";
  const std::string text = large_file(language, size);
  const graph::ResourcePolicy policy = graph::default_resource_policy();
  for (auto _ : state) {
    graph::FileExtraction x = graph::metadata::extract(language, graph::AdapterInput{path, text, policy});
    // An extraction that stopped short would look fast, so it is reported as an error and not as a
    // throughput.
    if (x.coverage.state != graph::FileCoverage::State::Complete) state.SkipWithError("not complete");
    benchmark::DoNotOptimize(x);
  }
  // Uses the real length, because large_file only comes close to the requested size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// Four languages times two sizes in KiB, so eight benchmarks; the enum values travel as integers
// and are cast back in BM_LargeFile.
BENCHMARK(BM_LargeFile)
    ->ArgsProduct({{static_cast<int>(graph::SourceLanguage::Json), static_cast<int>(graph::SourceLanguage::Toml),
                    static_cast<int>(graph::SourceLanguage::Yaml), static_cast<int>(graph::SourceLanguage::Markdown)},
                   {256, 1024}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
