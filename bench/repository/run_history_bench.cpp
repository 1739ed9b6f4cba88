// "validate" on long histories of evidence runs whose timestamp is judged
// against the commit that recorded them ("timestamp_basis": "git-recording"),
// where every git query has the runner's 5-second bound and one past it
// leaves every such run unjudged ("evidence.recording-unknown").
//
// Each history holds exactly one late run (its timestamp an hour after its
// recording commit), so the right verdict is always "late":
// - flat/N: N commits, each adding one run to the one flat directory of
//   runs, an hour apart. Asking git for the commits that touch the runs
//   compares every commit's directory of runs with its parent's, so git's
//   work grows with N squared;
// - project: a long history with few runs, as a real project has one:
//   40,000 commits that change one to three of 1,600 source files, side
//   branches merged back, 300 of the commits adding a run.
//
// In the same iteration, on the same tree:
// - before: the queries of the first reader of the history, reproduced here
//   so that the comparison outlives it: `rev-list` of the commits that touch
//   the runs, then, side by side, `diff-tree` of what each of them adds and
//   `cat-file --batch` of their objects, each under the default bound; the
//   late run's verdict from their output, "unknown" where a query ran out of
//   time or failed;
// - after: the engine's whole "validate" through the library (load and
//   every check, all of its git queries included), its verdict from its
//   diagnostics. With a reader no faster than the first one it takes
//   longer than "before" by the load and the other checks.
// The counters are both times, after/before, the seconds that building the
// history took (untimed: once per process, with `git fast-import`, the flat
// histories' trees written as a pack here; about half a minute for all four
// on two cores, most of it the project's 40,000 commits), and the findings
// other than the runs' recordings (none: the tree is otherwise valid). The
// label holds both verdicts.
//
// The times are git's as much as the engine's: run it on the cores it is
// compared on, e.g. `taskset -c 0,1 run_history_bench`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pack_writer.hpp"
#include "platform/fs.hpp"
#include "repository/context.hpp"
#include "repository/git.hpp"
#include "repository/handle.hpp"
#include "validation/validation.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

// 2021-01-01T00:00:00Z: every date of every history counts from here, so
// each build of a history is the same history.
constexpr std::int64_t kEpoch = 1'609'459'200;
// A run is recorded two minutes after it ran; the late one an hour before
// it ran, well past the five minutes of clock skew allowed.
constexpr std::int64_t kRanBeforeRecording = 120;
constexpr std::int64_t kLateBy = 3600;
constexpr std::int64_t kClockSkew = 300;

constexpr std::string_view kRunsDir = "evidence/runs";

std::string iso_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The environment of the commands that build a history: no configuration of
// the machine's shapes it.
constexpr std::string_view kQuietGit = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git ";

void shell(const fs::path& root, const std::string& command) {
  const std::string line = "cd '" + root.string() + "' && " + command;
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "run_history_bench: failed: %s\n", line.c_str());
    std::abort();
  }
}

// A `git fast-import` stream, built in memory and fed to git at once.
class ImportStream {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;

  // A commit on `branch` at `time` changing `files` (path, content), after
  // `from` (a mark; 0: the branch's tip, or none for its first commit),
  // merging `merged` (a mark; 0: none), and setting `named` ("<mode>
  // <object name> <path>", an object the repository holds). Returns its mark.
  int commit(std::string_view branch, std::int64_t time, std::string_view message, const Files& files, int from = 0,
             int merged = 0, std::string_view named = {}) {
    const int mark = next_mark_++;
    text_ += "commit refs/heads/";
    text_ += branch;
    text_ += "\nmark :" + std::to_string(mark) + "\n";
    const std::string when = std::to_string(time) + " +0000\n";
    text_ += "author Bench <bench@example.invalid> " + when;
    text_ += "committer Bench <bench@example.invalid> " + when;
    data(message);
    if (from != 0) text_ += "from :" + std::to_string(from) + "\n";
    if (merged != 0) text_ += "merge :" + std::to_string(merged) + "\n";
    for (const auto& [path, content] : files) {
      text_ += "M 100644 inline " + path + "\n";
      data(content);
    }
    if (!named.empty()) {
      text_ += "M ";
      text_ += named;
      text_ += "\n";
    }
    text_ += "\n";
    return mark;
  }

  // Imports the stream into the repository at `root` and checks HEAD's
  // branch out (the engine reads the runs from the work tree).
  void import_into(const fs::path& root) const {
    const std::string line = "cd '" + root.string() + "' && " + std::string(kQuietGit) + "fast-import --quiet";
    FILE* pipe = popen(line.c_str(), "w");
    if (pipe == nullptr || std::fwrite(text_.data(), 1, text_.size(), pipe) != text_.size() || pclose(pipe) != 0) {
      std::fprintf(stderr, "run_history_bench: git fast-import failed in %s\n", root.string().c_str());
      std::abort();
    }
    shell(root, std::string(kQuietGit) + "reset -q --hard");
  }

 private:
  void data(std::string_view bytes) {
    text_ += "data " + std::to_string(bytes.size()) + "\n";
    text_ += bytes;
    text_ += "\n";
  }

  std::string text_;
  int next_mark_ = 1;
};

// What "validate" needs besides the runs for a clean verdict: the contract,
// the version and release surface, the governance records, the audit
// registry with its one nested contract, and work item 001, which every run
// names.
ImportStream::Files governed_files() {
  return {
      {"AGENTS.md", "# Contract\n"},
      {"VERSION", "1.4.0\n"},
      {"scripts/VANTOREL_VERSION", "1.4.0\n"},
      {"README.md", "# Project\n\nThe current release **1.4.0** ships.\nSee [changes](CHANGELOG.md#140).\n"},
      {"CHANGELOG.md", "# Changes\n"},
      {"governance/invariants.json",
       R"({"version": 1, "invariants": [{"id": "INV-1", "statement": "Records are canonical.",)"
       R"( "rationale": "Diffs stay small.", "escalation": "Owners.", "enforced_by": null}]})"},
      {"governance/frozen-surface.json",
       R"({"version": 1, "protected": [{"glob": "governance/*", "reason": "Reviewed by owners."}]})"},
      {"governance/owners.json",
       R"({"scopes": [{"id": "core", "paths": ["*"]}], "roles": [{"id": "maintainer", "scopes": ["core"]}]})"},
      {"audits/registry.json",
       R"({"scopes": [{"path": ".", "last_reviewed": "2026-01-01", "next_review": "2099-01-01"},)"
       R"( {"path": "docs", "contract": "docs/AGENTS.md", "last_reviewed": "2026-01-01",)"
       R"( "next_review": "2099-01-01"}]})"},
      {"docs/AGENTS.md", "# Docs contract\n"},
      {"docs/_audit/README.md", "x\n"},
      {"docs/_audit/inventory.md", "x\n"},
      {"docs/_audit/alignment-report.md", "x\n"},
      {"work/active/001-item/work-item.json",
       R"({"id": "001", "title": "Ship it", "status": "active", "owner_scope": "core", "affected_scopes": [],)"
       R"( "depends_on": [], "acceptance_criteria": [{"id": "AC-1", "text": "Works", "state": "pending",)"
       R"( "evidence": []}], "created": "2021-01-01", "updated": "2021-01-01", "preflight":)"
       R"( {"created_before_work_started": true, "created_at": "2021-01-01T00:00:00Z", "note": "Planned first."}})"},
      {"work/active/001-item/README.md", "# Ship it\n\n- [ ] **AC-1** Works\n"},
  };
}

// Five digits, so that the runs sort as they were recorded.
std::string run_id(int n) {
  const std::string digits = std::to_string(n);
  return "EV-" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

std::string run_path(int n) { return std::string(kRunsDir) + "/" + run_id(n) + ".json"; }

std::string run_record(int n, std::int64_t timestamp) {
  return R"({"id": ")" + run_id(n) + R"(", "timestamp": ")" + iso_time(timestamp) +
         R"(", "timestamp_basis": "git-recording", "work_item": "001", "result": "passed",)"
         R"( "commands": [{"command": "make test", "exit_code": 0}], "artifacts": [], "environment": {"os": "linux"}})";
}

// A repository with a history, checked out, in the system's temporary
// directory; removed at exit.
class History {
 public:
  // The history `fill` writes after a root commit of the governed files.
  template <class Fill>
  explicit History(Fill fill) {
    const Clock::time_point start = Clock::now();
    root_ = fs::canonical(*platform::create_temp_dir(platform::temp_directory(), "vantorel-run-history-"));
    shell(root_, std::string(kQuietGit) + "init -q -b main");
    ImportStream stream;
    const int base = stream.commit("main", kEpoch, "governed repository", governed_files());
    fill(stream, base, *this);
    stream.import_into(root_);
    add_dashboard();
    ++commits_;
    build_seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
  }
  ~History() { (void)platform::remove_dir_all(root_); }
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  const fs::path& root() const { return root_; }
  double build_seconds() const { return build_seconds_; }
  int commits() const { return commits_; }
  int runs() const { return runs_; }
  const std::string& late_path() const { return late_path_; }
  std::int64_t late_timestamp() const { return late_timestamp_; }

  // The run `n`, recorded at `time`: late when it is the one late run.
  std::pair<std::string, std::string> run(int n, std::int64_t time, bool late) {
    ++runs_;
    const std::int64_t timestamp = late ? time + kLateBy : time - kRanBeforeRecording;
    if (late) {
      late_path_ = run_path(n);
      late_timestamp_ = timestamp;
    }
    return {run_path(n), run_record(n, timestamp)};
  }
  void counted_commit() { ++commits_; }

 private:
  // The generated dashboard, as the engine renders it for the final tree,
  // committed after the history (it counts the runs, so it is written last).
  void add_dashboard() const {
    const auto text = validation::render_dashboard(
        repository::load_repository(repository::open_repository_handle(root_), repository::ContextUse::Judging));
    if (!text) {
      std::fprintf(stderr, "run_history_bench: no dashboard: %s\n", text.error().c_str());
      std::abort();
    }
    const fs::path file = root_ / validation::kDashboardPath;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *text;
    const std::string date = "@" + std::to_string(kEpoch + 100'000'000) + " +0000";
    shell(root_, std::string(kQuietGit) + "add -- " + std::string(validation::kDashboardPath) + " && " +
                     "GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date + "' " + std::string(kQuietGit) +
                     "-c user.name=Bench -c user.email=bench@example.invalid -c commit.gpgsign=false "
                     "-c gc.auto=0 -c maintenance.auto=false commit -q -m dashboard");
  }

  fs::path root_;
  double build_seconds_ = 0;
  int commits_ = 1;  // the root commit
  int runs_ = 0;
  std::string late_path_;
  std::int64_t late_timestamp_ = 0;
};

// `n` commits an hour apart, each adding one run to the flat directory; the
// run in the middle is late. The runs' trees, one a commit, come from a pack
// written here (see pack_writer.hpp); fast-import writes the commits, which
// name them.
std::unique_ptr<History> flat_history(int n) {
  return std::make_unique<History>([n](ImportStream& stream, int, History& history) {
    std::vector<std::int64_t> times(static_cast<std::size_t>(n) + 1);
    std::vector<std::string> runs(static_cast<std::size_t>(n) + 1);
    // Each tree entry has one length: every name has as many digits.
    std::string entries;
    bench::Sha1 sha;
    for (int i = 1; i <= n; ++i) {
      times[i] = kEpoch + std::int64_t{i} * 3600;
      auto [path, content] = history.run(i, times[i], i == n / 2);
      const bench::ObjectName blob = bench::object_name(sha, "blob", content);
      entries += "100644 " + path.substr(kRunsDir.size() + 1) + std::string(1, '\0');
      entries.append(reinterpret_cast<const char*>(blob.data()), blob.size());
      runs[i] = std::move(content);
    }
    const std::size_t entry = entries.size() / static_cast<std::size_t>(n);
    if (entry * static_cast<std::size_t>(n) != entries.size()) std::abort();

    // The tree after commit i is the first i entries: each hashed on its own.
    std::vector<bench::ObjectName> trees(static_cast<std::size_t>(n) + 1);
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
      threads.emplace_back([&, w] {
        bench::Sha1 own;
        for (int i = 1 + static_cast<int>(w); i <= n; i += static_cast<int>(workers))
          trees[i] = bench::object_name(own, "tree", std::string_view(entries).substr(0, i * entry));
      });
    for (std::thread& thread : threads) thread.join();

    // Whole every 50 trees, as deep as git's own delta chains go; each
    // other tree the one before it plus its new entry.
    constexpr int kChain = 50;
    bench::PackWriter pack(history.root() / ".git" / "objects", static_cast<std::uint32_t>(2 * n));
    std::uint64_t previous = 0;
    for (int i = 1; i <= n; ++i) {
      pack.add(bench::object_name(sha, "blob", runs[i]), bench::PackWriter::Type::Blob, runs[i]);
      const std::string_view tree = std::string_view(entries).substr(0, i * entry);
      if ((i - 1) % kChain == 0) {
        previous = pack.add(trees[i], bench::PackWriter::Type::Tree, tree);
      } else {
        bench::Delta delta((i - 1) * entry, i * entry);
        delta.copy(0, (i - 1) * entry);
        delta.insert(tree.substr((i - 1) * entry));
        previous = pack.add_delta(trees[i], previous, delta.bytes());
      }
    }
    pack.finish();

    for (int i = 1; i <= n; ++i) {
      stream.commit("main", times[i], "record " + run_id(i), {}, 0, 0,
                    "040000 " + bench::hex(trees[i]) + " " + std::string(kRunsDir));
      history.counted_commit();
    }
  });
}

// A source file's content at a revision: a few short lines, each revision
// its own.
std::string source_text(int file, int revision) {
  std::string text = "// unit " + std::to_string(file) + "\n";
  for (int line = 0; line < 8; ++line)
    text += "int value_" + std::to_string(line) + " = " + std::to_string(revision * 8 + line) + ";\n";
  return text;
}

constexpr int kProjectCommits = 40'000;
constexpr int kProjectRuns = 300;
constexpr int kSourceFiles = 1'600;
constexpr int kSourceDirs = 16;
constexpr int kSideEvery = 1'000;  // a side branch forks every this many commits
constexpr int kSideLength = 60;    // and is merged back this many commits later
constexpr int kLateProjectRun = 150;

std::string source_path(int file) {
  static const char* kDirs[kSourceDirs] = {
      "src/core",   "src/io",   "src/net",   "src/ui",    "src/util", "src/store", "src/query", "src/cli",
      "tests/unit", "tests/io", "tests/net", "tests/cli", "tools",    "lib/json",  "lib/text",  "docs/examples"};
  return std::string(kDirs[file % kSourceDirs]) + "/unit_" + std::to_string(file) + ".cpp";
}

// 40,000 commits half an hour apart, each changing one to three of 1,600
// source files in 16 directories; every 1,000 commits a side branch takes
// about a third of the next 60 commits and is merged back into main; one
// commit in 133 adds a run (on whichever branch it falls, a merge bringing
// the side's in), 300 in all.
std::unique_ptr<History> project_history() {
  return std::make_unique<History>([](ImportStream& stream, int base, History& history) {
    std::mt19937 random(20260101);  // fixed: the same history every build
    ImportStream::Files sources;
    for (int f = 0; f < kSourceFiles; ++f) sources.emplace_back(source_path(f), source_text(f, 0));
    std::int64_t time = kEpoch + 60;
    int main_tip = stream.commit("main", time, "sources", sources, base);
    history.counted_commit();

    int revision = 1;
    int runs = 0;
    int side_tip = 0;
    int side_started = -1;
    // What the side branch changed since it forked: its merge brings it in.
    std::map<std::string, std::string> side_changes;
    for (int k = 1; k < kProjectCommits; ++k) {
      time += 1800;
      if (side_started >= 0 && k - side_started >= kSideLength) {
        ImportStream::Files brought(side_changes.begin(), side_changes.end());
        main_tip =
            stream.commit("main", time, "merge side " + std::to_string(side_started), brought, main_tip, side_tip);
        history.counted_commit();
        side_started = -1;
        side_changes.clear();
        continue;
      }
      if (side_started < 0 && k % kSideEvery == kSideEvery / 2) {
        side_started = k;
        side_tip = main_tip;
      }
      const bool on_side = side_started >= 0 && random() % 3 == 0;
      ImportStream::Files files;
      const int changed = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < changed; ++c) {
        const int f = static_cast<int>(random() % kSourceFiles);
        files.emplace_back(source_path(f), source_text(f, revision++));
      }
      if (k % 133 == 0 && runs < kProjectRuns) {
        ++runs;
        files.push_back(history.run(runs, time, runs == kLateProjectRun));
      }
      const std::string message = "change " + std::to_string(k);
      if (on_side) {
        side_tip = stream.commit("side", time, message, files, side_tip);
        for (auto& [path, content] : files) side_changes[path] = content;
      } else {
        main_tip = stream.commit("main", time, message, files, main_tip);
      }
      history.counted_commit();
    }
  });
}

const History& flat(int n) {
  static std::map<int, std::unique_ptr<History>> histories;
  auto& slot = histories[n];
  if (!slot) slot = flat_history(n);
  return *slot;
}

const History& project() {
  static const std::unique_ptr<History> history = project_history();
  return *history;
}

// The first reader's queries, as it ran them: each with the options that let
// the commits' objects alone decide the parents, at the root with the work
// tree given.
std::vector<std::string> history_query(const fs::path& root, std::initializer_list<std::string> command) {
  std::vector<std::string> args = {
      "--work-tree=" + root.string(), "--no-replace-objects", "-c", "core.useReplaceRefs=false", "-c",
      "core.commitGraph=false"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

using Answer = Result<repository::GitOutput, repository::GitError>;

bool answered(const Answer& answer) { return answer && answer->status.code && *answer->status.code == 0; }

bool is_commit_name(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The first commit that adds `path` in diff-tree's NUL-ended output: each
// commit's name, then the names it adds.
std::string first_addition(std::string_view output, std::string_view path) {
  std::string_view commit;
  while (!output.empty()) {
    const std::size_t end = output.find('\0');
    const std::string_view field = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (is_commit_name(field))
      commit = field;
    else if (field == path && !commit.empty())
      return std::string(commit);
  }
  return {};
}

// The committer time of `commit` among cat-file's objects ("<name> <type>
// <size>", the bytes, a line feed).
std::optional<std::int64_t> committer_time_of(std::string_view output, std::string_view commit) {
  while (!output.empty()) {
    const std::size_t feed = output.find('\n');
    if (feed == std::string_view::npos) return std::nullopt;
    const std::string_view header = output.substr(0, feed);
    output.remove_prefix(feed + 1);
    const std::size_t size_at = header.rfind(' ');
    if (size_at == std::string_view::npos || header.ends_with(" missing")) continue;
    const std::size_t size = std::strtoull(std::string(header.substr(size_at + 1)).c_str(), nullptr, 10);
    if (size > output.size()) return std::nullopt;
    const std::string_view bytes = output.substr(0, size);
    output.remove_prefix(std::min(size + 1, output.size()));
    if (header.substr(0, header.find(' ')) != commit) continue;
    const std::size_t line = bytes.find("\ncommitter ");
    if (line == std::string_view::npos) return std::nullopt;
    const std::size_t address_end = bytes.find("> ", line);
    if (address_end == std::string_view::npos) return std::nullopt;
    return std::strtoll(std::string(bytes.substr(address_end + 2, 20)).c_str(), nullptr, 10);
  }
  return std::nullopt;
}

// The late run's verdict by the first reader's queries.
std::string before_verdict(const History& history) {
  const repository::NativeGitRunner git = repository::NativeGitRunner::default_runner();
  const fs::path& root = history.root();
  const std::string runs(kRunsDir);
  const Answer walked =
      git.run(root, history_query(root, {"rev-list", "--reverse", "HEAD", "--", runs}), "bench-recording-commits");
  if (!answered(walked)) return "unknown";
  const std::string& commits = walked->stdout_bytes;
  const std::string objects = commits + "HEAD:./" + runs + "\n";
  std::optional<Answer> added;
  std::optional<Answer> read;
  std::thread beside([&] {
    added.emplace(git.run(
        root,
        history_query(root, {"diff-tree", "--stdin", "-r", "-z", "--root", "--no-renames", "--diff-merges=first-parent",
                             "--diff-filter=A", "--name-only", "--relative", "--", runs}),
        "bench-recording-additions", commits));
  });
  read.emplace(git.run(root, history_query(root, {"cat-file", "--batch"}), "bench-recording-times", objects));
  beside.join();
  if (!answered(*added) || !answered(*read)) return "unknown";
  const std::string commit = first_addition((*added)->stdout_bytes, history.late_path());
  if (commit.empty()) return "unknown";
  const std::optional<std::int64_t> time = committer_time_of((*read)->stdout_bytes, commit);
  if (!time) return "unknown";
  return history.late_timestamp() - kClockSkew > *time ? "late" : "passes";
}

struct AfterVerdict {
  std::string verdict;
  std::uint64_t other_findings = 0;
};

// The late run's verdict by the engine's own "validate".
AfterVerdict after_verdict(const History& history) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(history.root());
  const repository::RepositoryContext context = repository::load_repository(handle, repository::ContextUse::Judging);
  const types::ValidationFindings findings = validation::validate_repository(context);
  bool late = false;
  bool unknown = false;
  std::uint64_t evidence = 0;
  findings.for_each_by_rank([&](const auto& held) {
    const std::string& code = held.item.code;
    if (code == "evidence.timestamp-after-recording") {
      late = true;
      ++evidence;
    } else if (code == "evidence.recording-unknown") {
      unknown = true;
      ++evidence;
    }
  });
  return {late ? "late" : unknown ? "unknown" : "passes", findings.total() - evidence};
}

void measure(benchmark::State& state, const History& history) {
  double before_s = 0;
  double after_s = 0;
  std::string before;
  AfterVerdict after;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    before = before_verdict(history);
    before_s += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    after = after_verdict(history);
    after_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["before_s"] = before_s / iterations;
  state.counters["after_s"] = after_s / iterations;
  state.counters["after_over_before"] = after_s / before_s;
  state.counters["build_s"] = history.build_seconds();
  state.counters["commits"] = history.commits();
  state.counters["runs"] = history.runs();
  state.counters["other_findings"] = static_cast<double>(after.other_findings);
  state.SetLabel("before=" + before + " after=" + after.verdict);
}

void BM_FlatRunHistory(benchmark::State& state) { measure(state, flat(static_cast<int>(state.range(0)))); }

void BM_ProjectRunHistory(benchmark::State& state) { measure(state, project()); }

BENCHMARK(BM_FlatRunHistory)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_ProjectRunHistory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
