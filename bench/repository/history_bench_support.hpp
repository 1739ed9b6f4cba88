// What the benchmarks of "validate" on long histories share: histories
// written by git as users' own tools write them (`git fast-import`, then
// `git commit` of the generated dashboard), git's own single pass of the
// walk the engine makes, and one "validate" request to the engine's program
// as a client sends it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/fs.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "validation/validation.hpp"

extern char** environ;

namespace vantorel::bench::history {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

// 2021-01-01T00:00:00Z: every date of every history counts from here, so
// each build of a history is the same history.
constexpr std::int64_t kEpoch = 1'609'459'200;
// A run is recorded two minutes after it ran; the late one an hour before
// it ran, well past the five minutes of clock skew the engine allows.
constexpr std::int64_t kRanBeforeRecording = 120;
constexpr std::int64_t kLateBy = 3600;

constexpr std::string_view kRunsDir = "evidence/runs";

inline std::string iso_time(std::int64_t seconds) {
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

inline void shell(const fs::path& root, const std::string& command) {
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
    text_ += "author " + who_ + " <bench@example.invalid> " + when;
    text_ += "committer " + who_ + " <bench@example.invalid> " + when;
    if (!encoding_.empty()) text_ += "encoding " + encoding_ + "\n";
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

  // Every commit after this written in `encoding` (its header names it;
  // none: UTF-8), by `who`, a name in that encoding's bytes.
  void write_as(std::string who, std::string encoding) {
    who_ = std::move(who);
    encoding_ = std::move(encoding);
  }

  // Imports the stream into the repository at `root` and checks HEAD's
  // branch out (the engine reads the runs from the work tree).
  void import_into(const fs::path& root) const {
    // fast-import spends most of a long history's time growing its heap a
    // page at a time: it is given room to grow in large steps.
    const std::string line = "cd '" + root.string() +
                             "' && MALLOC_TOP_PAD_=268435456 MALLOC_TRIM_THRESHOLD_=2000000000 " +
                             std::string(kQuietGit) + "fast-import --quiet";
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
  std::string who_ = "Bench";
  std::string encoding_;
};

// What "validate" needs besides the runs for a clean verdict: the contract,
// the version and release surface, the governance records, the audit
// registry with its one nested contract, and work item 001, which every run
// names.
inline ImportStream::Files governed_files() {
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
inline std::string run_id(int n) {
  const std::string digits = std::to_string(n);
  return "EV-" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

inline std::string run_path(int n) { return std::string(kRunsDir) + "/" + run_id(n) + ".json"; }

inline std::string run_record(int n, std::int64_t timestamp) {
  return R"({"id": ")" + run_id(n) + R"(", "timestamp": ")" + iso_time(timestamp) +
         R"(", "timestamp_basis": "git-recording", "work_item": "001", "result": "passed",)"
         R"( "commands": [{"command": "make test", "exit_code": 0}], "artifacts": [], "environment": {"os": "linux"}})";
}

// The form of a history's objects: as fast-import wrote them, or repacked by
// `git gc`, as they are once git has maintained the repository.
enum class Form { FastImport = 0, Gc = 1 };

inline std::string_view form_name(Form form) { return form == Form::Gc ? "gc" : "fast-import"; }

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

  // A copy of `imported` whose objects `git gc` repacked; its building counts
  // the import's and the repack's. The copy is the same history, and one
  // import fewer where importing the longest takes minutes.
  struct Repacked {};
  History(Repacked, const History& imported) : commits_(imported.commits_), runs_(imported.runs_) {
    const Clock::time_point start = Clock::now();
    root_ = fs::canonical(*platform::create_temp_dir(platform::temp_directory(), "vantorel-run-history-"));
    fs::copy(imported.root_, root_, fs::copy_options::recursive);
    // The index holds the stat data of the files copied from: refreshed, so
    // that no query of the engine's hashes the whole work tree again.
    shell(root_,
          std::string(kQuietGit) + "update-index -q --refresh && " + std::string(kQuietGit) + "-c gc.auto=0 gc -q");
    build_seconds_ = imported.build_seconds_ + std::chrono::duration<double>(Clock::now() - start).count();
  }
  ~History() { (void)platform::remove_dir_all(root_); }
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  const fs::path& root() const { return root_; }
  double build_seconds() const { return build_seconds_; }
  int commits() const { return commits_; }
  int runs() const { return runs_; }

  // The run `n`, recorded at `time`: late when it is the one late run.
  std::pair<std::string, std::string> run(int n, std::int64_t time, bool late) {
    ++runs_;
    const std::int64_t timestamp = late ? time + kLateBy : time - kRanBeforeRecording;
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
};

// Both sides' git reads no configuration of the machine's: git's pass
// inherits these, and the engine's runner passes them on to its git. Set
// before a history is built, as its dashboard is the engine's.
inline void use_quiet_git_config() {
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
}

// `git <options> <command>` at `root`, with the options the engine gives its
// history queries: the commits' objects alone decide the parents.
inline std::vector<std::string> history_command(const fs::path& root, std::initializer_list<std::string> command) {
  std::vector<std::string> args = {"git", "-C", root.string(), "--no-replace-objects"};
  args.insert(args.end(), {"-c", "core.useReplaceRefs=false", "-c", "core.commitGraph=false"});
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Starts `args` with `in` as its standard input (-1: this process's) and
// `out` as its standard output; returns its process id, or -1.
inline pid_t spawn(const std::vector<std::string>& args, int in, int out) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline bool exited_cleanly(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads `fd` to its end, handing each piece to `on_piece`, then closes it.
template <typename OnPiece>
void read_to_end(int fd, OnPiece&& on_piece) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    on_piece(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  ::close(fd);
}

// git's own single pass of the walk, with no bound: rev-list's commits, oldest
// first, piped into diff-tree, which compares each with its first parent
// under evidence/runs. Returns how many additions it printed (each a field
// that starts with ':' in its NUL-ended output; a commit's name or a path
// never does), or nothing where either git failed.
inline std::optional<std::uint64_t> git_single_pass(const fs::path& root) {
  int commits[2];
  int printed[2];
  if (::pipe2(commits, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(printed, O_CLOEXEC) != 0) {
    ::close(commits[0]);
    ::close(commits[1]);
    return std::nullopt;
  }
  const pid_t listing = spawn(history_command(root, {"rev-list", "--reverse", "--topo-order", "HEAD"}), -1, commits[1]);
  const pid_t comparing = spawn(history_command(root, {"diff-tree", "--stdin", "-r", "-z", "--raw", "--root",
                                                       "--no-renames", "--diff-merges=first-parent", "--diff-filter=AT",
                                                       "--relative", "--", std::string(kRunsDir)}),
                                commits[0], printed[1]);
  ::close(commits[0]);
  ::close(commits[1]);
  ::close(printed[1]);
  std::uint64_t additions = 0;
  bool field_starts = true;
  read_to_end(printed[0], [&](std::string_view piece) {
    for (const char byte : piece) {
      if (field_starts && byte == ':') ++additions;
      field_starts = byte == '\0';
    }
  });
  const bool listed = listing > 0 && exited_cleanly(listing);
  const bool compared = comparing > 0 && exited_cleanly(comparing);
  if (!listed || !compared) return std::nullopt;
  return additions;
}

// Where git's one-process pass looks: at evidence/runs alone (a walk
// limited to it, comparing only the commits that change it), or at the whole
// tree (every commit compared, with no pathspec to match against).
enum class LogScope { Runs, Tree };

// git's one-process pass of the same walk, with no bound: `git log
// --full-history --diff-filter=A --name-only HEAD`, at `scope`, each commit
// named with the files it adds, as git's log walks and compares in one
// process. Returns how many paths under evidence/runs it printed, or nothing
// where git failed.
inline std::optional<std::uint64_t> git_log_pass(const fs::path& root, LogScope scope = LogScope::Runs) {
  int printed[2];
  if (::pipe2(printed, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> args =
      history_command(root, {"log", "--full-history", "--diff-filter=A", "--name-only", "--format=%H", "HEAD"});
  if (scope == LogScope::Runs) args.insert(args.end(), {"--", std::string(kRunsDir)});
  const pid_t logging = spawn(args, -1, printed[1]);
  ::close(printed[1]);
  std::uint64_t paths = 0;
  std::string pending;
  read_to_end(printed[0], [&](std::string_view piece) {
    pending.append(piece);
    std::size_t start = 0;
    for (std::size_t feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n', start)) {
      if (std::string_view(pending).substr(start, feed - start).starts_with(kRunsDir)) ++paths;
      start = feed + 1;
    }
    pending.erase(0, start);
  });
  if (logging <= 0 || !exited_cleanly(logging)) return std::nullopt;
  return paths;
}

struct Validated {
  std::string verdict;
  std::uint64_t other_findings = 0;
  double peak_kib = 0;
  std::string unknown_because;  // the first "evidence.recording-unknown" message, where there is one
};

// The late run's verdict by the engine's own "validate": one request to the
// engine's program, as a client sends it, its answer read whole; with its
// peak resident memory (the engine's own, not its git children's).
// `tag` tells apart the request files of requests sent at once.
inline Validated validate(const History& history, const std::string& tag = "") {
  const fs::path request =
      history.root().parent_path() / (history.root().filename().string() + "-request" + tag + ".json");
  {
    std::ofstream out(request, std::ios::binary | std::ios::trunc);
    out << R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"bench","operation":"validate","root":)"
        << json::write_compact(json::Value(history.root().string())) << "}";
  }
  int answer[2];
  if (::pipe(answer) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(request.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(answer[1], 1) < 0) ::_exit(127);
    ::close(answer[0]);
    // Another build of the engine (a previous release's) where one is named.
    const char* named = std::getenv("VANTOREL_BENCH_ENGINE");
    const char* engine = named != nullptr && *named != '\0' ? named : VANTOREL_ENGINE_PATH;
    ::execl(engine, engine, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(answer[1]);
  std::string text;
  read_to_end(answer[0], [&](std::string_view piece) { text.append(piece); });
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run_history_bench: the engine gave no answer in %s\n", history.root().c_str());
    std::abort();
  }
  fs::remove(request);
  Validated validated;
  validated.peak_kib = static_cast<double>(usage.ru_maxrss);
  auto parsed = json::parse(text);
  const json::Value* result = parsed ? parsed->get("result") : nullptr;
  const json::Value* diagnostics = result != nullptr ? result->get("diagnostics") : nullptr;
  bool late = false;
  bool unknown = false;
  if (diagnostics != nullptr && diagnostics->as_array() != nullptr) {
    for (const json::Value& d : *diagnostics->as_array()) {
      const json::Value* code = d.get("code");
      const std::string said = code != nullptr && code->as_string() != nullptr ? *code->as_string() : "";
      if (said == "evidence.timestamp-after-recording")
        late = true;
      else if (said == "evidence.recording-unknown") {
        const json::Value* message = d.get("message");
        if (!unknown && message != nullptr && message->as_string() != nullptr)
          validated.unknown_because = *message->as_string();
        unknown = true;
      }
      else
        ++validated.other_findings;
    }
  }
  validated.verdict = late ? "late" : unknown ? "unknown" : "passes";
  return validated;
}

}  // namespace vantorel::bench::history
