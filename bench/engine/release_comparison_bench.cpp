// Is any request slower, or bigger in memory, than in the previous release?
// Both engines answer the same requests on the same governed repository (a
// git repository of a few thousand Rust, Python, JavaScript and TypeScript
// sources with thousands of work items and evidence runs), one process per
// request as a client starts them. Each engine works on its own copy of the
// repository, so that each queries the store it built itself. Per request the
// two alternate round by round (one warm-up round first, the order swapped
// each round); the medians and the subject / baseline ratios are printed.
//
// A request that writes starts every run from the same state: its reset runs
// before each run, outside the timing (the store removed before a build, the
// dashboard and the proposed items put back before a work-item change).
//
// Usage: engine_release_comparison_bench --baseline PATH [--engine PATH]
//                                        [--rounds N] [--work DIR] [--tolerance R]
//   --work keeps the generated repository in DIR for the next run.
//   Run it pinned (`taskset -c 2-7`): both engines size their worker pools by
//   the CPUs they may use.
#include <fcntl.h>
#include <sys/resource.h>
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
#include <set>
#include <string>
#include <vector>

#include "graph/realistic_tree.hpp"
#include "support/generated_tree.hpp"
#include "validation/governed_repository.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = -1;
};

// Runs `engine` in `cwd` with the file `request` on standard input and its
// answer written to `answer` (/dev/null when timed).
Run run_engine(const std::string& engine, const fs::path& cwd, const fs::path& request, const fs::path& answer) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(request.c_str(), O_RDONLY);
    const int out = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || null_fd < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(null_fd, 2) < 0)
      ::_exit(127);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    char* args[] = {const_cast<char*>(engine.c_str()), nullptr};
    ::execv(args[0], args);
    ::_exit(127);
  }
  Run r;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.peak_rss_kib = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void git(const fs::path& root, const std::string& args) {
  const std::string command = "cd '" + root.string() +
                              "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=bench "
                              "-c user.email=bench@example.invalid -c commit.gpgsign=false " + args;
  if (vantorel::bench::shell(command) != 0) {
    std::fprintf(stderr, "failed: git %s\n", args.c_str());
    std::exit(1);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// ---- The repository -------------------------------------------------------------

constexpr int kComponents = 50;  // 100 files each, 48 of them sources

// What the queries ask about, taken from the first Rust crate of the tree.
struct Inputs {
  std::string source_file, directory, type_name, manifest, dependency_fact;
};

// Walks the generated tree, writing it under `root` when given.
Inputs tree_files(const fs::path* root) {
  Inputs in;
  for (int c = 0; c < kComponents; ++c) {
    vantorel::bench::realistic::component_files(c, [&](const std::string& path, const std::string& content) {
      if (root) write_file(*root / path, content);
      if (in.source_file.empty() && path.ends_with(".rs") && path.find("/src/") != std::string::npos) {
        const std::size_t at = content.find("pub struct ");
        if (at == std::string::npos) return;
        in.source_file = path;
        in.directory = fs::path(path).parent_path().string();
        in.type_name = content.substr(at + 11, content.find_first_of(" <{(", at + 11) - at - 11);
      }
      if (in.manifest.empty() && path.ends_with("/Cargo.toml")) {
        in.manifest = path;
        in.dependency_fact = "manifest-fact:" + path + ":dependency:serde";
      }
    });
  }
  return in;
}

// The governed records, then the source tree (owned by the scope "governance",
// which the work-item changes need), then the dashboard as `engine` writes it:
// three commits.
void make_template(const fs::path& template_root, const fs::path& requests, const std::string& engine) {
  vantorel::bench::GovernedRepositoryShape shape;
  shape.work_items = 1500;
  shape.dependency_cycles = shape.work_items;  // none: a work-item change needs a valid repository
  shape.evidence_runs = 2000;
  shape.assurance_mappings = 200;
  shape.artifact_bytes = 4096;
  shape.owner_scopes = 20;
  shape.nested_contracts = 20;
  shape.research_documents = 50;
  vantorel::bench::GovernedRepository governed(shape);
  const fs::path root = governed.root();
  tree_files(&root);
  // A reviewed mapping without a snapshot, valid as written: the work-item
  // changes validate the repository they leave and roll back on any error.
  const std::string review = R"("review": {"last_reviewed": "2026-01-01", "next_review": "2099-01-01",)"
                             R"( "snapshot": {"mapping_digest": "00", "references": []}})";
  for (const auto& entry : fs::directory_iterator(root / "assurance/mappings")) {
    std::string mapping = read_file(entry.path());
    const std::size_t at = mapping.find(review);
    if (at == std::string::npos) continue;
    mapping.replace(at, review.size(),
                    R"("review": {"reviewed_at": "2026-01-01T00:00:00Z", "reviewed_by": "maintainer",)"
                    R"( "review_interval_days": 36500})");
    write_file(entry.path(), mapping);
  }
  std::string owners = read_file(root / "governance/owners.json");
  const std::string rest = R"({"id": "rest")";
  owners.insert(owners.find(rest), R"({"id": "governance", "paths": ["crates/*", "python/*", "packages/*"]}, )");
  write_file(root / "governance/owners.json", owners);
  git(root, "add -A && git commit -q -m sources");
  const fs::path request = requests / "template-dashboard.json";
  write_file(request, R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"bench",)"
                      R"("operation":"dashboard.write","root":")" + root.string() + R"("})");
  if (run_engine(engine, root, request, "/dev/null").status != 0) {
    std::fprintf(stderr, "dashboard.write failed on the new repository\n");
    std::exit(1);
  }
  git(root, "add -A && git commit -q -m dashboard");
  fs::copy(root, template_root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// ---- The requests ---------------------------------------------------------------

enum class Reset { None, Store, WorkItems };

struct Request {
  std::string name, operation, params;
  Reset reset = Reset::None;
  // What the answer holds besides "ok": a rolled-back change does other work.
  std::string expect = {};
};

std::vector<Request> requests_for(const Inputs& in) {
  const std::string file = "\"file:" + in.source_file + "\"";
  return {
      {"handshake", "handshake", "null"},
      {"validate", "validate", "null"},
      {"dashboard.write", "dashboard.write", "null", Reset::WorkItems},
      {"assurance.snapshot", "assurance.snapshot", R"({"mapping_id":"map-7"})"},
      {"analyze", "analyze",
       R"({"title":"Bench candidate","owner_scope":"rest","affected_scopes":["scope-3","governance"],)"
       R"("depends_on":["1499"],"status":"active","candidate_paths":[")" + in.source_file +
           R"(","governance/owners.json","work/active/0003-item-0003/README.md"]})"},
      {"work.propose", "work.propose", R"({"title":"Bench proposal","date":"2026-02-01"})", Reset::WorkItems,
       "\"success\":true"},
      {"graph.build", "graph.build", "null", Reset::Store},
      {"graph.update, no-op", "graph.update", "null"},
      {"graph.status", "graph.status", "null"},
      {"graph.verify", "graph.verify", "null"},
      {"graph.search", "graph.search", "{\"text\":\"" + in.type_name + "\"}"},
      {"graph.orient", "graph.orient",
       R"({"selector":{"type":"repository_path","value":")" + in.source_file + "\"}}"},
      {"graph.resolve", "graph.resolve", R"({"selector":{"type":"symbol","value":{"name":")" + in.type_name + "\"}}}"},
      {"graph.context", "graph.context", "{\"node_id\":" + file + "}"},
      {"graph.neighbors", "graph.neighbors", "{\"node_id\":\"dir:" + in.directory + "\"}"},
      {"graph.dependencies", "graph.dependencies", "{\"node_id\":" + file + ",\"transitive\":true}"},
      {"graph.dependents", "graph.dependents", "{\"node_id\":\"" + in.dependency_fact + "\"}"},
      {"graph.impact", "graph.impact", "{\"node_id\":" + file + "}"},
      {"graph.path", "graph.path", R"({"from":"work:0004","to":"evidence:EV-0004"})"},
      {"graph.tests", "graph.tests", "{\"node_id\":\"manifest:" + in.manifest + "\"}"},
      {"graph.governance", "graph.governance", R"({"node_id":"work:0004"})"},
      {"graph (in memory)", "graph", "null"},
  };
}

// One engine with its copy of the repository.
struct Side {
  std::string label, engine;
  fs::path root;
  std::string dashboard;                 // the committed page
  std::set<std::string> proposed;        // work/proposed/* as committed
  std::vector<Run> runs;                 // of the current request
  std::size_t answer_bytes = 0;

  fs::path request_file(const fs::path& dir, const Request& r) const {
    const fs::path path = dir / (label + "-" + r.operation + ".json");
    write_file(path, R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"bench","operation":")" +
                         r.operation + R"(","root":")" + root.string() + R"(","params":)" + r.params + "}");
    return path;
  }

  void reset(Reset what) const {
    if (what == Reset::Store) fs::remove_all(root / "zul");
    if (what != Reset::WorkItems) return;
    write_file(root / "audits/reports/dashboard.md", dashboard);
    for (const auto& entry : fs::directory_iterator(root / "work/proposed"))
      if (!proposed.contains(entry.path().filename().string())) fs::remove_all(entry.path());
  }
};

Side prepare(const std::string& label, const std::string& engine, const fs::path& template_root, const fs::path& work) {
  Side s;
  s.label = label;
  s.engine = engine;
  s.root = work / ("repository-" + label);
  fs::remove_all(s.root);
  fs::copy(template_root, s.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  s.dashboard = read_file(s.root / "audits/reports/dashboard.md");
  for (const auto& entry : fs::directory_iterator(s.root / "work/proposed")) s.proposed.insert(entry.path().filename().string());
  return s;
}

// A run whose answer is not a served request (a stale or absent store
// answers guidance in a fraction of the time) would compare nothing.
bool check_answer(const Side& s, const Request& r, const Run& run, const fs::path& answer) {
  const std::string text = read_file(answer);
  const bool served = run.status == 0 && text.find("\"ok\":true") != std::string::npos &&
                      text.find("\"graph_absent\":true") == std::string::npos &&
                      text.find("\"stale\":true") == std::string::npos &&
                      (r.expect.empty() || text.find(r.expect) != std::string::npos);
  if (!served)
    std::fprintf(stderr, "%s: %s failed (exit %d): %.600s\n", s.label.c_str(), r.name.c_str(), run.status, text.c_str());
  return served;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string baseline, engine = VANTOREL_ENGINE_PATH;
  std::optional<fs::path> work_arg;
  int rounds = 7;
  double tolerance = 1.10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: %s --baseline PATH [--engine PATH] [--rounds N] [--work DIR] [--tolerance R]\n",
                   argv[0]);
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--baseline") baseline = value;
    else if (arg == "--engine") engine = value;
    else if (arg == "--rounds") rounds = std::max(1, std::atoi(value.c_str()));
    else if (arg == "--work") work_arg = value;
    else if (arg == "--tolerance") tolerance = std::atof(value.c_str());
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (baseline.empty() || !fs::exists(baseline)) {
    std::fprintf(stderr, "--baseline PATH (the previous release's engine) is required\n");
    return 2;
  }
  baseline = fs::canonical(baseline).string();
  engine = fs::canonical(engine).string();

  const vantorel::bench::WorkDirectory work_directory(work_arg, "vantorel-release-comparison-");
  const fs::path& work = work_directory.path();
  const fs::path requests = work / "requests";
  fs::create_directories(requests);
  const fs::path template_root = work / "template";
  if (!fs::exists(template_root / ".git")) {
    fs::remove_all(template_root);
    make_template(template_root, requests, engine);
  }
  const Inputs inputs = tree_files(nullptr);

  Side sides[2] = {prepare("baseline", baseline, template_root, work), prepare("subject", engine, template_root, work)};
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(template_root))
    if (e.is_regular_file() && e.path().string().find("/.git/") == std::string::npos) ++files;
  double load[3] = {0, 0, 0};
  std::printf("release comparison: %zu files, %d rounds after one warm-up (medians), load average %.1f at start\n",
              files, rounds, ::getloadavg(load, 3) > 0 ? load[0] : 0.0);
  std::printf("baseline: %s\nsubject:  %s\n\n", baseline.c_str(), engine.c_str());
  std::printf("%-22s %11s %11s %7s %10s %10s %7s %9s %9s\n", "request", "baseline ms", "subject ms", "ratio",
              "base MiB", "subj MiB", "ratio", "base B", "subj B");

  // Queries need each side's own store; it is built once here and rebuilt by
  // the graph.build runs, which leave it as fresh as they found it.
  for (Side& s : sides) {
    Request build{"graph.build", "graph.build", "null"};
    const fs::path answer = requests / (s.label + "-answer.json");
    if (!check_answer(s, build, run_engine(s.engine, s.root, s.request_file(requests, build), answer), answer)) return 1;
  }

  std::vector<std::string> slower, bigger;
  for (const Request& r : requests_for(inputs)) {
    fs::path files_of[2];
    for (int k = 0; k < 2; ++k) {
      files_of[k] = sides[k].request_file(requests, r);
      sides[k].runs.clear();
    }
    for (int round = -1; round < rounds; ++round) {
      for (int j = 0; j < 2; ++j) {
        Side& s = sides[(j + std::max(round, 0)) % 2];
        const int k = &s == &sides[0] ? 0 : 1;
        s.reset(r.reset);
        const bool warm_up = round < 0;
        const fs::path answer = warm_up ? requests / (s.label + "-answer.json") : fs::path("/dev/null");
        const Run run = run_engine(s.engine, s.root, files_of[k], answer);
        if (warm_up) {
          if (!check_answer(s, r, run, answer)) return 1;
          s.answer_bytes = fs::file_size(answer);
        } else if (run.status != 0) {
          std::fprintf(stderr, "%s: %s failed (exit %d)\n", s.label.c_str(), r.name.c_str(), run.status);
          return 1;
        } else {
          s.runs.push_back(run);
        }
      }
    }
    // The store a build leaves is the one the queries read.
    if (r.reset == Reset::WorkItems)
      for (Side& s : sides) s.reset(r.reset);
    double ms[2], mib[2];
    for (int k = 0; k < 2; ++k) {
      std::vector<double> t, m;
      for (const Run& run : sides[k].runs) {
        t.push_back(run.seconds * 1e3);
        m.push_back(static_cast<double>(run.peak_rss_kib) / 1024);
      }
      ms[k] = median(t);
      mib[k] = median(m);
    }
    const double time_ratio = ms[1] / ms[0], memory_ratio = mib[1] / mib[0];
    if (time_ratio > tolerance) slower.push_back(r.name);
    if (memory_ratio > tolerance) bigger.push_back(r.name);
    std::printf("%-22s %11.1f %11.1f %6.2f%s %10.1f %10.1f %6.2f%s %9zu %9zu\n", r.name.c_str(), ms[0], ms[1],
                time_ratio, time_ratio > tolerance ? "!" : " ", mib[0], mib[1], memory_ratio,
                memory_ratio > tolerance ? "!" : " ", sides[0].answer_bytes, sides[1].answer_bytes);
  }

  auto list = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? std::string("none") : out;
  };
  std::printf("\nratios are subject / baseline; \"!\" marks a ratio above %.2f. Answer sizes (B) are the warm-up "
              "round's: a large difference means the two did different work.\n",
              tolerance);
  std::printf("slower than the baseline: %s\n", list(slower).c_str());
  std::printf("more memory than the baseline: %s\n", list(bigger).c_str());
  return 0;
}
