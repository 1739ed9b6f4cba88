// Where one "graph.status" and one query spend their time, stage by stage,
// on a repository whose durable graph is fresh (for example a tree that
// `latency_bench --work DIR` left in DIR). The stages are the calls the two
// requests make, in their order, each timed on its own in this process
// (medians of several rounds); what they add up to is set beside the whole
// road called as the engine calls it, so that a stage left out shows.
//
// Usage: latency_stages ROOT NODE_ID [--rounds N]
//   NODE_ID is the node whose neighbours the query asks for.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/source_projection.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"
#include "graph/query/open.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/status.hpp"
#include "graph/store/verified_store.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "repository/walk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Stage {
  std::string name;
  std::vector<double> ms;
};

class Stopwatch {
 public:
  explicit Stopwatch(std::vector<Stage>& stages) : stages_(stages) {}
  // Milliseconds since the last lap go to the stage named `name`.
  void lap(const std::string& name) {
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start_).count();
    auto it = std::find_if(stages_.begin(), stages_.end(), [&](const Stage& s) { return s.name == name; });
    if (it == stages_.end()) it = stages_.insert(stages_.end(), Stage{name, {}});
    it->ms.push_back(ms);
    start_ = Clock::now();
  }
  void restart() { start_ = Clock::now(); }

 private:
  std::vector<Stage>& stages_;
  Clock::time_point start_ = Clock::now();
};

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// The status road (compute_status without records kept), stage by stage.
void status_stages(const fs::path& root, Stopwatch& watch) {
  watch.restart();
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  watch.lap("open the repository handle");
  auto declared = graph::store::read_capability(root);
  watch.lap("read the capability declaration");
  graph::store::VerifiedStore verified = graph::store::verify_and_load(root, false);
  watch.lap("verify every shard (manifest, read, hash, check)");
  fail_if(!verified.findings.empty() || !declared, "the store does not verify");
  auto manifest = graph::store::read_manifest(root);
  watch.lap("read the manifest again");
  // The engine runs these three beside the verification, on a thread of
  // their own; here each is timed alone.
  repository::RootWalk walk;
  const repository::GitFacts facts =
      repository::load_git_facts(handle, &walk, repository::TrackedPathsWhen::OnFirstUse);
  watch.lap("git facts and the walk (beside the verification)");
  const graph::SourceProjection projection = graph::project_sources(handle, walk, facts);
  watch.lap("hash every source file (beside the verification)");
  const std::string fingerprint = graph::source_projection_fingerprint(projection);
  watch.lap("source projection fingerprint");
  fail_if(!manifest || !*manifest || fingerprint != (**manifest).source_projection_fingerprint, "the store is not fresh");
  verified = {};
  watch.lap("release");
  (void)facts;
}

// The query road (the status with records, the index, the answer), stage by
// stage.
void query_stages(const fs::path& root, const std::string& node_id, Stopwatch& watch) {
  watch.restart();
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  auto declared = graph::store::read_capability(root);
  watch.lap("open the handle, read the capability");
  graph::store::VerifiedShards verified = graph::store::verify_keeping_lines(root);
  watch.lap("verify every shard, keeping its lines");
  fail_if(!verified.findings.empty() || !declared, "the store does not verify");
  graph::store::LoadedGraph loaded = graph::store::LoadedGraph::of_lines(std::move(verified.records));
  watch.lap("put the lines in order");
  auto manifest = graph::store::read_manifest(root);
  const repository::GitFacts facts = repository::load_git_facts(handle);
  const std::string fingerprint = graph::source_projection_fingerprint(graph::project_sources(handle, facts));
  watch.lap("freshness: manifest again, git facts, walk, hash");
  fail_if(!manifest || !*manifest || fingerprint != (**manifest).source_projection_fingerprint, "the store is not fresh");
  {
    graph::query::QueryGraphMetadata metadata;
    metadata.graph_fingerprint = fingerprint;
    const graph::query::QueryEngine engine(loaded, std::move(metadata));
    watch.lap("build the query index");
    const auto envelope = engine.neighbors(node_id, graph::query::Direction::Both, graph::query::QueryBounds{});
    watch.lap("graph.neighbors itself");
    const auto text = graph::query::envelope_text(envelope);
    fail_if(!text, "the envelope could not be written");
    watch.lap("write the envelope");
  }
  watch.lap("release the index");
  loaded = {};
  verified = {};
  watch.lap("release the records");
}

Result<double, int> whole(const std::function<bool()>& road) {
  const auto start = Clock::now();
  const bool ok = road();
  if (!ok) return fail(1);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print(const char* title, const std::vector<Stage>& stages, const std::vector<double>& whole_ms) {
  std::printf("\n%s\n", title);
  double sum = 0;
  for (const Stage& s : stages) {
    const double m = median(s.ms);
    sum += m;
    std::printf("  %-52s %9.1f ms\n", s.name.c_str(), m);
  }
  std::printf("  %-52s %9.1f ms\n", "sum of the stages", sum);
  std::printf("  %-52s %9.1f ms\n", "the whole road as the engine calls it", median(whole_ms));
}

// Runs `work` in a forked child, so that it starts with fresh memory as an
// engine process does (page faults included); returns the text the child
// wrote, lines "road<TAB>stage<TAB>ms".
std::string in_child(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = work();
    const ssize_t written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fail_if(!WIFEXITED(status) || WEXITSTATUS(status) != 0, "a round failed");
  return text;
}

// One round: the two roads stage by stage, then each whole, every one in a
// process of its own.
std::string round_in_children(const fs::path& root, const std::string& node_id) {
  auto staged = [&](const char* road, const std::function<void(Stopwatch&)>& stages) {
    return in_child([&] {
      std::vector<Stage> s;
      Stopwatch watch(s);
      stages(watch);
      std::string out;
      for (const Stage& stage : s) out += std::string(road) + "\t" + stage.name + "\t" + std::to_string(stage.ms[0]) + "\n";
      return out;
    });
  };
  auto whole_in_child = [&](const char* road, const std::function<bool()>& run) {
    return in_child([&] {
      auto ms = whole(run);
      return std::string(road) + "\twhole\t" + (ms ? std::to_string(*ms) : "-1") + "\n";
    });
  };
  std::string text = staged("status", [&](Stopwatch& w) { status_stages(root, w); });
  text += staged("query", [&](Stopwatch& w) { query_stages(root, node_id, w); });
  text += whole_in_child("status", [&] {
    const repository::RepositoryHandle handle = repository::open_repository_handle(root);
    return graph::store::graph_status(handle).freshness != graph::store::Freshness::Corrupt;
  });
  text += whole_in_child("query", [&] {
    auto opened = graph::query::load_query_graph(root, false);
    if (!opened) return false;
    const graph::query::QueryEngine engine(opened->graph, std::move(opened->metadata));
    return graph::query::envelope_text(engine.neighbors(node_id, graph::query::Direction::Both, {})).ok();
  });
  return text;
}

void add(std::vector<Stage>& stages, const std::string& name, double ms) {
  auto it = std::find_if(stages.begin(), stages.end(), [&](const Stage& x) { return x.name == name; });
  if (it == stages.end()) it = stages.insert(stages.end(), Stage{name, {}});
  it->ms.push_back(ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: latency_stages ROOT NODE_ID [--rounds N]\n");
    return 2;
  }
  const fs::path root = fs::canonical(argv[1]);
  const std::string node_id = argv[2];
  int rounds = 5;
  if (argc >= 5 && std::string(argv[3]) == "--rounds") rounds = std::max(1, std::atoi(argv[4]));

  std::vector<Stage> status, query;
  std::vector<double> status_whole, query_whole;
  for (int round = -1; round < rounds; ++round) {
    const std::string text = round_in_children(root, node_id);
    if (round < 0) continue;  // warm-up
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const std::size_t tab1 = line.find('\t');
      const std::size_t tab2 = line.rfind('\t');
      const std::string road = line.substr(0, tab1);
      const std::string name = line.substr(tab1 + 1, tab2 - tab1 - 1);
      const double ms = std::stod(line.substr(tab2 + 1));
      fail_if(ms < 0, "the whole road failed");
      if (name == "whole")
        (road == "status" ? status_whole : query_whole).push_back(ms);
      else
        add(road == "status" ? status : query, name, ms);
    }
  }
  std::printf("%s: medians of %d rounds, each in a fresh process (no process start, no request or response text)\n",
              root.c_str(), rounds);
  print("graph.status", status, status_whole);
  print(("graph.neighbors of " + node_id).c_str(), query, query_whole);
  return 0;
}
