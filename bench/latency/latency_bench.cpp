// What a client waits for, one engine process per request, on a copy of a
// real repository and on the realistic generated tree at several sizes. Every
// figure is a ratio against a baseline measured in the same run: the subject
// and its baseline alternate round by round (one warm-up round first, the
// order rotated each round) and the medians are compared.
//
// Per tree:
// - "graph.status" against `{ git ls-files -z; find zul -type f -print0; } |
//   xargs -0 sha256sum` of the same files, run through /bin/sh (goal <= 1.5),
//   and against the floor: the same bytes read and hashed in this process on
//   one thread, each file read into one reused buffer (goal <= 3);
// - "graph.neighbors" of a directory, "graph.search" of a type name,
//   "graph.context" and "graph.orient" of a source file and
//   "graph.dependents" of a manifest's dependency, each against
//   "graph.status" on the same store (goal <= 1.3), and each one's peak
//   resident memory against the store's size on disk (goal <= 1.5);
// - "graph.update" after one source file was edited (goal <= 0.2) and with
//   nothing changed (goal <= 0.1), against "graph.build".
// The generated sizes are then set side by side as time per file, so that
// growth other than linear shows.
//
// The real repository is the compiler of the Rust source tree that Debian's
// `rust-src` package installs under /usr/src/rustc-<version>: its `compiler/`
// folder and top Cargo.toml are copied into a new git repository. Without the
// package only the generated trees run (`apt-get install rust-src`).
//
// Usage: latency_bench [--engine PATH] [--work DIR] [--rounds N]
//                      [--sizes 2000,20000] [--large] [--real-only] [--generated-only]
//   --large (or VANTOREL_LATENCY_LARGE=1) adds the 200,000-file tree, which
//   takes long to build. --work keeps the trees in DIR for the next run.
// Run it under `taskset -c 0,1` for what a small machine sees: the engine
// sizes its worker pool by the CPUs it may use.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph/realistic_tree.hpp"
#include "digest/sha256.hpp"
#include "support/generated_tree.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Running one request ------------------------------------------------------

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the process and the children it waited for
  long peak_rss_kib = 0;
  int status = -1;
  std::string output;
};

// Runs `argv` in `cwd` with the file `input` on standard input, as a client
// starts the engine, and keeps its standard output.
Run run_process(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& input) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null_fd < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(null_fd, 2) < 0) ::_exit(127);
    ::close(out[0]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Run result;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peak_rss_kib = usage.ru_maxrss;
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The first number after `"key":` in a response, or -1.
long long member_number(const std::string& text, const std::string& key) {
  const std::string needle = "\"" + key + "\":";
  const std::size_t at = text.find(needle);
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + needle.size());
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// ---- Measuring in rounds --------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Series {
  std::string name;
  std::vector<Run> runs;
  double seconds() const { return median(pick([](const Run& r) { return r.seconds; })); }
  double cpu_seconds() const { return median(pick([](const Run& r) { return r.cpu_seconds; })); }
  double peak_mib() const { return median(pick([](const Run& r) { return static_cast<double>(r.peak_rss_kib); })) / 1024; }
  const Run& last() const { return runs.back(); }

 private:
  template <class F>
  std::vector<double> pick(F f) const {
    std::vector<double> out;
    for (const Run& r : runs) out.push_back(f(r));
    return out;
  }
};

struct Subject {
  std::string name;
  std::function<Run()> once;
  // What a correct answer holds (checked on every run); empty: exit code 0 only.
  std::string expect;
};

// `rounds` rounds after one warm-up round, each subject once per round, the
// first subject of a round moving on by one each time.
std::vector<Series> interleaved(const std::vector<Subject>& subjects, int rounds) {
  std::vector<Series> series(subjects.size());
  for (std::size_t s = 0; s < subjects.size(); ++s) series[s].name = subjects[s].name;
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t k = 0; k < subjects.size(); ++k) {
      const std::size_t s = (k + static_cast<std::size_t>(std::max(round, 0))) % subjects.size();
      Run r = subjects[s].once();
      if (r.status != 0 || (!subjects[s].expect.empty() && r.output.find(subjects[s].expect) == std::string::npos)) {
        std::fprintf(stderr, "%s failed (exit %d): %.600s\n", subjects[s].name.c_str(), r.status, r.output.c_str());
        std::exit(1);
      }
      if (round >= 0) series[s].runs.push_back(std::move(r));
    }
  }
  return series;
}

// The same steps in a fixed order every round (each step may rely on the one
// before it), after one warm-up round.
std::vector<Series> in_sequence(const std::vector<Subject>& steps, int rounds) {
  std::vector<Series> series(steps.size());
  for (std::size_t s = 0; s < steps.size(); ++s) series[s].name = steps[s].name;
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
      Run r = steps[s].once();
      if (r.status != 0 || (!steps[s].expect.empty() && r.output.find(steps[s].expect) == std::string::npos)) {
        std::fprintf(stderr, "%s failed (exit %d): %.600s\n", steps[s].name.c_str(), r.status, r.output.c_str());
        std::exit(1);
      }
      if (round >= 0) series[s].runs.push_back(std::move(r));
    }
  }
  return series;
}

// ---- The trees ---------------------------------------------------------------------

// A tree to measure and the ordinary inputs its queries take.
struct Tree {
  std::string label;
  fs::path root;
  std::size_t files = 0;       // tracked files
  std::string directory;       // repository-relative
  std::string type_name;
  std::string source_file;     // context, orient, and the file an update sees edited
  std::string dependency_fact; // a node id
};

// `files` files of the realistic generated tree (components of 100), in one
// commit; the inputs are taken from its first Rust crate.
Tree generated_tree(const fs::path& root, std::size_t files) {
  Tree tree;
  tree.label = "generated, " + std::to_string(files) + " files";
  tree.root = root;
  const bool made = fs::exists(root / ".git");
  if (!made) fs::create_directories(root);
  const int components = static_cast<int>((files + 99) / 100);
  for (int c = 0; c < components; ++c) {
    vantorel::bench::realistic::component_files(c, [&](const std::string& path, const std::string& content) {
      ++tree.files;
      if (!made) write_file(root / path, content);
      if (tree.source_file.empty() && path.ends_with(".rs") && path.find("/src/") != std::string::npos) {
        const std::size_t at = content.find("pub struct ");
        if (at == std::string::npos) return;
        tree.source_file = path;
        tree.directory = fs::path(path).parent_path().string();
        tree.type_name = content.substr(at + 11, content.find(' ', at + 11) - at - 11);
      }
      if (tree.dependency_fact.empty() && path.ends_with("/Cargo.toml"))
        tree.dependency_fact = "manifest-fact:" + path + ":dependency:serde";
    });
  }
  if (!made) vantorel::bench::commit_tree(root);
  return tree;
}

// The newest Rust compiler source tree that `rust-src` installed, if any.
std::optional<fs::path> installed_rust_source() {
  std::optional<fs::path> best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/src", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("rustc-", 0) == 0 && fs::is_directory(entry.path() / "compiler") && (!best || entry.path() > *best))
      best = entry.path();
  }
  return best;
}

Tree real_tree(const fs::path& source, const fs::path& root) {
  Tree tree;
  tree.label = "real: " + source.filename().string() + "/compiler";
  tree.root = root;
  if (!fs::exists(root / ".git")) {
    fs::create_directories(root);
    fs::copy(source / "compiler", root / "compiler", fs::copy_options::recursive);
    if (fs::exists(source / "Cargo.toml")) fs::copy_file(source / "Cargo.toml", root / "Cargo.toml");
    vantorel::bench::commit_tree(root);
  }
  for (const auto& entry : fs::recursive_directory_iterator(root / "compiler"))
    if (entry.is_regular_file()) ++tree.files;
  if (fs::exists(root / "Cargo.toml")) ++tree.files;
  // The parser crate: a directory of a dozen sources, its main type and
  // module, and one of its dependencies.
  tree.directory = "compiler/rustc_parse/src/parser";
  tree.type_name = "Parser";
  tree.source_file = "compiler/rustc_parse/src/parser/mod.rs";
  tree.dependency_fact = "manifest-fact:compiler/rustc_parse/Cargo.toml:dependency:rustc_ast";
  return tree;
}

std::uintmax_t store_bytes(const fs::path& root) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "zul"))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// The files the shell baseline hashes, listed by the same commands.
std::vector<fs::path> baseline_files(const fs::path& root) {
  const std::string command = "cd " + quoted(root.string()) + " && { git ls-files -z; find zul -type f -print0; }";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::abort();
  std::vector<fs::path> files;
  std::string name;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c != 0) {
      name.push_back(static_cast<char>(c));
      continue;
    }
    files.push_back(root / name);
    name.clear();
  }
  ::pclose(pipe);
  return files;
}

// The floor: every file read into one reused buffer and hashed, here, on one
// thread.
Run read_and_hash(const std::vector<fs::path>& files) {
  static std::string buffer;
  const auto start = Clock::now();
  std::size_t digests = 0;
  for (const fs::path& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::size_t size = 0;
    for (;;) {
      if (buffer.size() < size + (1 << 16)) buffer.resize(std::max(buffer.size() * 2, size + (1 << 16)));
      const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
      if (n <= 0) break;
      size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    digests += vantorel::digest::sha256_hex(std::string_view(buffer.data(), size)).size();
  }
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.status = digests == files.size() * 64 ? 0 : 1;
  return r;
}

// This program's resident size now: the pages a forked child copies count in
// its peak memory, before exec replaces its memory.
double resident_mib() {
  long pages_total = 0, pages_resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// ---- Reporting ----------------------------------------------------------------------

struct Goal {
  std::string figure;
  double subject = 0;  // seconds, or MiB for memory
  double baseline = 0;
  double limit = 0;
  bool memory = false;
  double ratio() const { return baseline > 0 ? subject / baseline : 0; }
  bool met() const { return ratio() <= limit; }
};

int g_missed = 0;
int g_met = 0;

void print_goals(const std::vector<Goal>& goals) {
  std::printf("  %-52s %11s %11s %7s %7s\n", "figure (subject / baseline)", "subject", "baseline", "ratio", "goal");
  for (const Goal& g : goals) {
    const char* unit = g.memory ? "MiB" : "s";
    std::printf("  %-52s %7.3f %-3s %7.3f %-3s %7.2f  <=%-4.1f %s\n", g.figure.c_str(), g.subject, unit, g.baseline, unit,
                g.ratio(), g.limit, g.met() ? "PASS" : "MISS");
    (g.met() ? g_met : g_missed) += 1;
  }
}

// Seconds per request for the growth table, by tree and measure.
struct TreeFigures {
  std::string label;
  std::size_t files = 0;
  std::vector<std::pair<std::string, double>> seconds;
};

fs::path request_file(const fs::path& dir, const std::string& name, const Tree& tree, const std::string& operation,
                      const std::string& params) {
  const fs::path file = dir / (name + ".json");
  write_file(file, "{\"protocol\":\"vantorel-engine\",\"protocol_version\":1,\"request_id\":\"latency\",\"operation\":\"" +
                       operation + "\",\"root\":\"" + tree.root.string() + "\",\"params\":" + params + "}");
  return file;
}

TreeFigures measure(const Tree& tree, const std::string& engine, const fs::path& requests, int rounds) {
  const fs::path null_input = "/dev/null";
  auto engine_run = [&](const fs::path& request) {
    return [&engine, &tree, request] { return run_process({engine}, tree.root, request); };
  };
  const fs::path build = request_file(requests, "build", tree, "graph.build", "null");
  const fs::path status = request_file(requests, "status", tree, "graph.status", "null");
  const fs::path update = request_file(requests, "update", tree, "graph.update", "null");
  const fs::path handshake = request_file(requests, "handshake", tree, "handshake", "null");

  // A fresh store to begin with.
  const Run first = run_process({engine}, tree.root, build);
  if (first.status != 0 || first.output.find("\"ok\":true") == std::string::npos) {
    std::fprintf(stderr, "graph.build failed on %s: %.600s\n", tree.root.c_str(), first.output.c_str());
    std::exit(1);
  }
  const std::uintmax_t store = store_bytes(tree.root);
  const std::vector<fs::path> hashed = baseline_files(tree.root);
  std::uintmax_t hashed_bytes = 0;
  for (const fs::path& f : hashed) hashed_bytes += fs::file_size(f);
  std::printf("\n== %s: %zu files; store %.1f MiB, %lld nodes, %lld edges; %zu files, %.1f MiB hashed by the "
              "baselines\n",
              tree.label.c_str(), tree.files, static_cast<double>(store) / 1048576.0,
              member_number(first.output, "node_count"), member_number(first.output, "edge_count"), hashed.size(),
              static_cast<double>(hashed_bytes) / 1048576.0);

  struct Query {
    std::string operation, name, params;
  };
  const std::vector<Query> queries = {
      {"graph.neighbors", "neighbors", "{\"node_id\":\"dir:" + tree.directory + "\"}"},
      {"graph.search", "search", "{\"text\":\"" + tree.type_name + "\"}"},
      {"graph.context", "context", "{\"node_id\":\"file:" + tree.source_file + "\"}"},
      {"graph.orient", "orient", "{\"selector\":{\"type\":\"repository_path\",\"value\":\"" + tree.source_file + "\"}}"},
      {"graph.dependents", "dependents", "{\"node_id\":\"" + tree.dependency_fact + "\"}"},
  };
  std::vector<Subject> subjects = {
      {"graph.status", engine_run(status), "\"ok\":true"},
      {"git ls-files+find | sha256sum",
       [&] {
         return run_process({"/bin/sh", "-c", "{ git ls-files -z; find zul -type f -print0; } | xargs -0 sha256sum"},
                            tree.root, null_input);
       },
       ""},
      {"read+hash, one thread", [&] { return read_and_hash(hashed); }, ""},
      // What starting the engine costs by itself, for reading the others.
      {"handshake", engine_run(handshake), "\"ok\":true"},
  };
  const std::size_t first_query = subjects.size();
  for (const Query& q : queries) {
    const fs::path file = request_file(requests, q.name, tree, q.operation, q.params);
    subjects.push_back({q.operation, engine_run(file), "\"durable_freshness\":\"fresh\""});
  }
  const std::vector<Series> read_side = interleaved(subjects, rounds);

  const std::string edited = tree.source_file;
  const std::string original = [&] {
    std::ifstream in(tree.root / edited, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  int edits = 0;
  const std::vector<Series> write_side = in_sequence(
      {
          {"graph.build", engine_run(build), "\"ok\":true"},
          {"graph.update, one file edited",
           [&] {
             // What an editor's save does: one more function in one source file.
             std::ofstream(tree.root / edited, std::ios::binary | std::ios::app)
                 << "\npub fn latency_edit_" << ++edits << "() {}\n";
             return run_process({engine}, tree.root, update);
           },
           "\"mode\":\"incremental\""},
          {"graph.update, nothing changed", engine_run(update), "\"mode\":\"no_op\""},
      },
      rounds);
  // The tree as it was; its store is stale now, and the next run builds first.
  write_file(tree.root / edited, original);

  const Series& st = read_side[0];
  std::vector<Goal> goals = {
      {"graph.status / git ls-files+find | sha256sum", st.seconds(), read_side[1].seconds(), 1.5},
      {"graph.status / read+hash in one thread (floor)", st.seconds(), read_side[2].seconds(), 3.0},
  };
  for (std::size_t i = first_query; i < read_side.size(); ++i)
    goals.push_back({read_side[i].name + " / graph.status", read_side[i].seconds(), st.seconds(), 1.3});
  for (std::size_t i = first_query; i < read_side.size(); ++i)
    goals.push_back({read_side[i].name + " peak memory / store size", read_side[i].peak_mib(),
                     static_cast<double>(store) / 1048576.0, 1.5, true});
  goals.push_back({"graph.update, one file / graph.build", write_side[1].seconds(), write_side[0].seconds(), 0.2});
  goals.push_back({"graph.update, no-op / graph.build", write_side[2].seconds(), write_side[0].seconds(), 0.1});
  print_goals(goals);

  std::printf("  medians of %d rounds; a child's peak memory may include pages it copied from this program at fork "
              "(%.1f MiB resident now; the handshake's peak shows how much)\n",
              rounds, resident_mib());
  std::printf("  %-34s %9s %9s %9s %9s\n", "request", "wall s", "cpu s", "peak MiB", "answer");
  TreeFigures figures{tree.label, tree.files, {}};
  auto detail = [&](const Series& s) {
    const Run& r = s.last();
    std::string answer;
    if (r.output.find("\"returned_nodes\"") != std::string::npos)
      answer = std::to_string(member_number(r.output, "returned_nodes")) + "n " +
               std::to_string(member_number(r.output, "returned_edges")) + "e";
    std::printf("  %-34s %9.3f %9.3f %9.1f %9s\n", s.name.c_str(), s.seconds(), s.cpu_seconds(), s.peak_mib(),
                answer.c_str());
    figures.seconds.emplace_back(s.name, s.seconds());
  };
  for (const Series& s : read_side) detail(s);
  for (const Series& s : write_side) detail(s);
  return figures;
}

void print_growth(const std::vector<TreeFigures>& sizes) {
  if (sizes.size() < 2) return;
  std::printf("\n== growth: microseconds per file (last column: per-file time at %zu files / at %zu files; linear is "
              "about 1)\n",
              sizes.back().files, sizes.front().files);
  std::printf("  %-34s", "request");
  for (const TreeFigures& t : sizes) std::printf(" %10zu", t.files);
  std::printf(" %8s\n", "growth");
  for (std::size_t m = 0; m < sizes.front().seconds.size(); ++m) {
    std::printf("  %-34s", sizes.front().seconds[m].first.c_str());
    for (const TreeFigures& t : sizes)
      std::printf(" %10.1f", t.seconds[m].second * 1e6 / static_cast<double>(t.files));
    const double first = sizes.front().seconds[m].second / static_cast<double>(sizes.front().files);
    const double last = sizes.back().seconds[m].second / static_cast<double>(sizes.back().files);
    std::printf(" %8.2f\n", last / first);
  }
}

std::vector<std::size_t> parse_sizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t comma = text.find(',', start);
    sizes.push_back(std::stoul(text.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  // Each table shows as soon as it is measured, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string engine = VANTOREL_ENGINE_PATH;
  std::optional<fs::path> work_arg;
  int rounds = 5;
  std::vector<std::size_t> sizes = {2000, 20000};
  const char* large_env = std::getenv("VANTOREL_LATENCY_LARGE");
  bool large = large_env && std::string(large_env) == "1";
  bool real = true;
  bool generated = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--engine") engine = value();
    else if (arg == "--work") work_arg = value();
    else if (arg == "--rounds") rounds = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--sizes") sizes = parse_sizes(value());
    else if (arg == "--large") large = true;
    else if (arg == "--real-only") generated = false;
    else if (arg == "--generated-only") real = false;
    else {
      std::fprintf(stderr,
                   "usage: latency_bench [--engine PATH] [--work DIR] [--rounds N] [--sizes 2000,20000] [--large] "
                   "[--real-only|--generated-only]\n");
      return 2;
    }
  }
  if (large && std::find(sizes.begin(), sizes.end(), 200000) == sizes.end()) sizes.push_back(200000);
  std::sort(sizes.begin(), sizes.end());
  engine = fs::absolute(engine).string();

  const vantorel::bench::WorkDirectory work_directory(work_arg, "vantorel-latency-bench-");
  const fs::path& work = work_directory.path();
  const fs::path requests = work / "requests";
  fs::create_directories(requests);

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  double load[3] = {0, 0, 0};
  const int loads = ::getloadavg(load, 3);
  std::printf("latency of one request per process: %d usable CPUs, load average %.1f at start, %d rounds (medians)\n",
              usable, loads > 0 ? load[0] : 0.0, rounds);
  std::printf("engine: %s\n", engine.c_str());

  if (real) {
    if (const std::optional<fs::path> source = installed_rust_source()) {
      measure(real_tree(*source, work / "real"), engine, requests, rounds);
    } else {
      std::printf("\n== real repository: skipped, no /usr/src/rustc-*/compiler; install it with `apt-get install "
                  "rust-src` (or run scripts/bench-latency.sh)\n");
    }
  }
  std::vector<TreeFigures> growth;
  if (generated) {
    for (std::size_t size : sizes) {
      const Tree tree = generated_tree(work / ("generated-" + std::to_string(size)), size);
      growth.push_back(measure(tree, engine, requests, rounds));
    }
    print_growth(growth);
  }
  std::printf("\ngoals: %d met, %d missed\n", g_met, g_missed);
  return 0;
}
