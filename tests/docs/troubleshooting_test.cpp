// The troubleshooting guide quotes the engine: every request printed in
// docs/troubleshooting.md runs, in document order within its group (see
// kStretches), on a repository put into the situation its entry describes,
// and every line of the "json excerpt" block after it must be found in the
// engine's one-line answer.
//
// Marking (fenced blocks, by their info string):
// - "json request": one request; "<repo>" stands for the repository's path,
//   in the request and in the answer alike;
// - "json excerpt": fragments of the answer just before, one per line, each a
//   substring of the answer as the engine writes it; "{commit}" stands for
//   the id of the commit that the request's situation names;
// - "<language> template <path>": a file written into the repository before
//   the next request, as a user following the guide would write it;
// - "shell command": a command the guide gives for the situation of the
//   request before it; its situation runs it where the guide says to.
//
// Each request id names its situation: kSituations says what is done to the
// repository before the request runs, and what else the guide claims that an
// excerpt cannot show (line endings, a count, the lock's wait) is checked
// after it. An id without a situation or a group, or a situation the guide
// no longer shows, fails the test.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "digest/sha256.hpp"
#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/engine_runner.hpp"
#include "support/forged_manifest.hpp"
#include "support/scoped_environment.hpp"
#include "support/git_fixture.hpp"

namespace vantorel::docs {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

const fs::path kSourceDir = VANTOREL_SOURCE_DIR;
// Variables of the environment, each with its value, or none to unset it.
using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;
constexpr std::string_view kDocument = "docs/troubleshooting.md";
constexpr std::string_view kRepositoryPlaceholder = "<repo>";
constexpr std::string_view kCommitPlaceholder = "{commit}";

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// `text` as a JSON string.
std::string json_text(const std::string& text) {
  std::string quoted;
  json::append_quoted(quoted, text);
  return quoted;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

struct Template {
  std::string path;
  std::string content;
};

struct Example {
  std::size_t line = 0;  // of the request's opening fence
  std::string request;
  std::string id;
  std::vector<Template> templates;  // written before the request runs
  std::vector<std::string> excerpt;
  std::vector<std::string> commands;  // the "shell command" blocks after it
};

// The requests of the guide in order, each with the templates before it and
// the excerpt after it.
std::vector<Example> parse_guide(const std::string& doc) {
  std::vector<Example> examples;
  std::vector<Template> pending;
  std::istringstream in(doc);
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string_view fence = trimmed(line);
    if (!fence.starts_with("```")) continue;
    std::vector<std::string> words;
    std::istringstream info{std::string(fence.substr(3))};
    for (std::string word; info >> word;) words.push_back(word);
    const std::size_t opening = number;
    std::string content;
    bool closed = false;
    while (std::getline(in, line)) {
      ++number;
      if (trimmed(line) == "```") {
        closed = true;
        break;
      }
      content += line + "\n";
    }
    EXPECT_TRUE(closed) << kDocument << ":" << opening << ": unclosed code block";
    const bool request = words.size() == 2 && words[0] == "json" && words[1] == "request";
    const bool excerpt = words.size() == 2 && words[0] == "json" && words[1] == "excerpt";
    const bool command = words.size() == 2 && words[0] == "shell" && words[1] == "command";
    if (command) {
      if (examples.empty()) ADD_FAILURE() << kDocument << ":" << opening << ": a command before any request";
      else examples.back().commands.push_back(content);
    } else if (words.size() == 3 && words[1] == "template") {
      pending.push_back({words[2], content});
    } else if (request) {
      Example example;
      example.line = opening;
      example.request = content;
      example.templates = std::move(pending);
      pending.clear();
      auto parsed = json::parse(content);
      const json::Value* id = parsed.ok() ? parsed->get("request_id") : nullptr;
      EXPECT_TRUE(id != nullptr && id->is_string()) << kDocument << ":" << opening << ": no request_id";
      if (id != nullptr && id->is_string()) example.id = *id->as_string();
      examples.push_back(std::move(example));
    } else if (excerpt) {
      if (examples.empty() || !examples.back().excerpt.empty()) {
        ADD_FAILURE() << kDocument << ":" << opening << ": an excerpt must follow a request";
        continue;
      }
      std::istringstream fragments(content);
      for (std::string fragment; std::getline(fragments, fragment);)
        if (!trimmed(fragment).empty()) examples.back().excerpt.emplace_back(trimmed(fragment));
    }
  }
  EXPECT_TRUE(pending.empty()) << kDocument << ": a template after the last request";
  return examples;
}

// The repositories the requests run on, each made once under a name and
// kept, so that later entries can go on with one an earlier entry made; the
// requests run on the current one.
class Bench {
 public:
  const fs::path& root() const { return current_->root(); }

  // Goes on with the repository made earlier under `name`.
  void use(const std::string& name) {
    const auto found = trees_.find(name);
    ASSERT_NE(found, trees_.end()) << "no repository named " << name;
    current_ = found->second.get();
  }

  // examples/governed-repo as a git repository with one commit. It is made
  // once in the process, for every group, and copied, git directory and all,
  // for each situation that starts from it: a copy costs no git command and
  // no engine request.
  void example(const std::string& name) {
    if (!made_once().count(kExampleOnce)) {
      fresh(kExampleOnce);
      fs::copy(kSourceDir / "examples" / "governed-repo", root(), fs::copy_options::recursive);
      commit_all("Example repository", true);
      keep_for_every_group(kExampleOnce);
    }
    copy_of(made_once().at(kExampleOnce)->root(), name);
  }

  // The example with its graph built and committed, made once and copied
  // the same way.
  void example_with_graph(const std::string& name) {
    if (!made_once().count(kExampleWithGraphOnce)) {
      example(kExampleWithGraphOnce);
      engine("graph.build");
      commit_all("Graph");
      keep_for_every_group(kExampleWithGraphOnce);
    }
    copy_of(made_once().at(kExampleWithGraphOnce)->root(), name);
  }

  // A copy of the repository made earlier under `from`, its git directory
  // included (a merge left open stays open), under `name`.
  void copy(const std::string& name, const std::string& from) {
    const auto found = trees_.find(from);
    ASSERT_NE(found, trees_.end()) << "no repository named " << from;
    copy_of(found->second->root(), name);
  }

  // Ten packages of 23 Python modules, eight test files, a pyproject.toml and
  // a README: 250 files, with the graph built and committed.
  void generated(const std::string& name) {
    fresh(name);
    static constexpr std::string_view kAreas[] = {"billing",  "catalog", "orders", "users",  "search",
                                                  "shipping", "reports", "auth",   "notify", "admin"};
    write("pyproject.toml", "[project]\nname = \"shop\"\nversion = \"0.1.0\"\ndependencies = [\"requests\"]\n");
    write("README.md", "# shop\n");
    for (std::string_view area_view : kAreas) {
      const std::string area(area_view);
      write("src/shop/" + area + "/__init__.py", "");
      for (int i = 0; i < 23; ++i) {
        const std::string next = two_digits((i + 1) % 23);
        const std::string n = std::to_string(i);
        write("src/shop/" + area + "/m" + two_digits(i) + ".py",
              "from shop." + area + " import m" + next + "\nimport os\n\nclass Model" + n +
                  ":\n    def load(self):\n        return m" + next +
                  "\n\n    def save(self):\n        return os.sep\n\ndef handle_" + area + "_" + n +
                  "(x):\n    return x\n\ndef helper_" + n + "():\n    return 1\n");
      }
    }
    for (int i = 0; i < 8; ++i) {
      const std::string area(kAreas[i]);
      write("tests/test_" + area + ".py",
            "from shop." + area + " import m00\n\ndef test_" + std::to_string(i) + "():\n    assert m00\n");
    }
    commit_all("Generated repository", true);
    engine("graph.build");
    commit_all("Graph");
  }

  // A git repository with one source file and no records.
  void bare(const std::string& name) {
    fresh(name);
    write("app.py", "print('hello')\n");
    git("init -q");
  }

  void write(const std::string& relative, const std::string& content) const { current_->write(relative, content); }
  void append(const std::string& relative, const std::string& content) const {
    std::ofstream(root() / relative, std::ios::binary | std::ios::app) << content;
  }
  std::string read(const std::string& relative) const { return graph::testing::read_file(root() / relative); }
  // git commands run one after another in the repository, with a fixed
  // identity and no user configuration, from one shell (a shell for each
  // would cost as much as the git commands themselves), up to the first
  // that fails: its exit status, or 0.
  int git_status(std::initializer_list<std::string> commands) const {
    std::string line = "cd " + graph::testing::shell_quote(root().string()) +
                       " && export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1";
    for (const std::string& args : commands)
      line += " && git -c user.name=t -c user.email=t@t -c init.defaultBranch=main " + args;
    return graph::testing::run_shell("{ " + line + "; } >/dev/null 2>&1");
  }
  // A git command that may fail (a merge that conflicts): its exit status.
  int git_status(const std::string& args) const { return git_status({args}); }
  void git(std::initializer_list<std::string> commands) const {
    ASSERT_EQ(git_status(commands), 0) << "in " << root() << ": git " << *commands.begin() << " ...";
  }
  void git(const std::string& args) const { git({args}); }
  void commit_all(const std::string& message, bool init = false) const {
    const std::string commit = "commit -qm " + graph::testing::shell_quote(message);
    if (init) git({"init -q", "add -A", commit});
    else git({"add -A", commit});
  }
  // The answer to a request that a situation makes or checks with, beside
  // the guide's own, from the built engine. (Not answered in this process:
  // each git the engine starts would then be forked from the test process,
  // whose memory, under AddressSanitizer above all, makes every fork slow.)
  std::string answer(const std::string& operation, const std::string& params = "null") const {
    return testing::run_engine(testing::request(operation, "\"root\":" + json_text(root().string()) +
                                                               ",\"params\":" + params))
        .out;
  }
  // A request that must succeed, to put the repository into its situation.
  void engine(const std::string& operation, const std::string& params = "null") const {
    const std::string out = answer(operation, params);
    ASSERT_NE(out.find("\"ok\":true"), std::string::npos) << operation << ": " << out;
    ASSERT_EQ(out.find("\"success\":false"), std::string::npos) << operation << ": " << out;
  }

  // Two branches that both changed src/lib.rs and updated the graph, merged:
  // the merge stops with conflicts in src/lib.rs and zul/manifest.json.
  void conflicting_merge(const std::string& name) {
    example_with_graph(name);
    git("checkout -qb side");
    append("src/lib.rs", "pub fn side() {}\n");
    engine("graph.update");
    git({"add -A", "commit -qm Side", "checkout -q main"});
    append("src/lib.rs", "pub fn other() {}\n");
    engine("graph.update");
    commit_all("Main");
    ASSERT_NE(git_status("merge side -m Merge"), 0) << "the merge was expected to conflict";
  }

  // A change of records: an operation and its parameters.
  using RecordsChange = std::pair<std::string, std::string>;

  // Two branches that both changed records (`side` on one, `main` on the
  // other) and updated the graph, merged: the merge stops with conflicts in
  // the dashboard and zul/manifest.json.
  void records_merge(const std::string& name, const RecordsChange& side, const RecordsChange& main) {
    example_with_graph(name);
    git("checkout -qb side");
    engine(side.first, side.second);
    engine("graph.update");
    git({"add -A", "commit -qm Side", "checkout -q main"});
    engine(main.first, main.second);
    engine("graph.update");
    commit_all("Main");
    ASSERT_NE(git_status("merge side -m Merge"), 0) << "the merge was expected to conflict";
  }

  // Two branches that each added one evidence run to the example's one and
  // wrote the dashboard and the graph anew, merged: both pages count two
  // runs, so git merges the page with no conflict; only zul/manifest.json
  // conflicts.
  void runs_merge(const std::string& name) {
    example_with_graph(name);
    git("checkout -qb side");
    add_run("EV-002");
    engine("graph.update");
    git({"add -A", "commit -qm 'Run EV-002'", "checkout -q main"});
    add_run("EV-003");
    engine("graph.update");
    commit_all("Run EV-003");
    ASSERT_NE(git_status("merge side -m Merge"), 0) << "the merge was expected to conflict in zul/";
  }

  // The same two runs, with the graph updated on main only: nothing
  // conflicts, and git concludes the merge itself.
  void concluded_merge(const std::string& name) {
    example_with_graph(name);
    git("checkout -qb side");
    add_run("EV-002");
    git({"add -A", "commit -qm 'Run EV-002'", "checkout -q main"});
    add_run("EV-003");
    engine("graph.update");
    git({"add -A", "commit -qm 'Run EV-003'", "merge -q side -m 'Merge side'"});
  }

  // A run dated by its recording, stamped 10:30 and recorded on `side` at
  // 10:00 with the page and the graph brought up to date; then a change of
  // src/lib.rs on `side` alone, without "graph.update"; and main's
  // cherry-pick of the run's commit at 12:00. Not merged yet.
  void cherry_picked_run(const std::string& name) {
    example_with_graph(name);
    git("checkout -qb side");
    std::string run = read("evidence/runs/EV-001.json");
    replace_all(run, "EV-001", "EV-002");
    replace_all(run, "\"timestamp\": \"2026-11-20T10:15:00Z\",",
                "\"timestamp\": \"2026-03-06T10:30:00Z\",\n  \"timestamp_basis\": \"git-recording\",");
    ASSERT_NE(run.find("git-recording"), std::string::npos) << "the example's run has another timestamp";
    write("evidence/runs/EV-002.json", run);
    engine("dashboard.write");
    engine("graph.update");
    {
      const testing::ScopedEnvironment at(Variables{{"GIT_COMMITTER_DATE", "2026-03-06T10:00:00Z"}});
      git({"add -A", "commit -qm 'Run EV-002'"});
    }
    append("src/lib.rs", "pub fn side() {}\n");
    git({"commit -qam Side", "checkout -q main"});
    const testing::ScopedEnvironment at(Variables{{"GIT_COMMITTER_DATE", "2026-03-06T12:00:00Z"}});
    git("cherry-pick side~1");
  }

  // The example's run again under `id`, and the dashboard written anew.
  void add_run(const std::string& id) {
    std::string run = read("evidence/runs/EV-001.json");
    replace_all(run, "EV-001", id);
    write("evidence/runs/" + id + ".json", run);
    engine("dashboard.write");
  }

  // A clone of the repository made earlier under `from`, under `name`.
  void clone(const std::string& name, const std::string& from, const std::string& options = "") {
    use(from);
    const fs::path origin = root();
    fresh(name);
    git("clone -q " + options + graph::testing::shell_quote(origin.string()) + " .");
  }

  // The repository's lock, held by this process until released; the guide's
  // commands for the situation run while another process waits for it. As
  // an earlier release held it, the file alone; or as a request of this one
  // does, the file and then the git directory, the file deleted since.
  void hold_lock(bool as_a_request_with_its_file_deleted = false) {
    const fs::path lock = root() / ".git" / "vantorel-mutation.lock";
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock_fd_, 0);
    ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(lock_fd_, &st), 0);
    if (as_a_request_with_its_file_deleted) {
      directory_fd_ = ::open((root() / ".git").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(directory_fd_, 0);
      ASSERT_EQ(::flock(directory_fd_, LOCK_EX), 0);
      ASSERT_EQ(::fstat(directory_fd_, &st), 0);
      ASSERT_TRUE(fs::remove(lock));
    }
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    // Lets the lock go once another process is seen waiting for it (a
    // blocked request is listed with "->" in /proc/locks), or once the
    // request has ended without waiting: a lock that makes nobody wait fails
    // the test at once, and a machine slow to start the request costs time,
    // never a failure. Only a waiter that never shows (which no lock can
    // make) meets the bound, which lets the lock go so that the request
    // ends, and fails the test saying so.
    // What an earlier hold saw says nothing of this one.
    saw_waiter_ = false;
    waiter_pid_.clear();
    request_ended_ = false;
    gave_up_ = false;
    releaser_ = std::thread([this, inode] {
      const auto give_up = std::chrono::steady_clock::now() + kWaiterBound;
      while (!saw_waiter_ && !request_ended_) {
        if (std::chrono::steady_clock::now() >= give_up) {
          gave_up_ = true;
          break;
        }
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
          if (line.find("->") == std::string::npos || line.find(inode) == std::string::npos) continue;
          // "1: -> FLOCK  ADVISORY  WRITE <pid> <device>:<inode> 0 EOF"
          std::istringstream fields(line.substr(line.find("->") + 2));
          std::string type, kind, mode;
          fields >> type >> kind >> mode >> waiter_pid_;
          saw_waiter_ = true;
        }
        if (!saw_waiter_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (saw_waiter_) {
        for (const std::string& command : commands_) command_output_ += run_command(command);
        commands_ran_ = true;
      }
      ::close(lock_fd_);
      if (directory_fd_ >= 0) ::close(directory_fd_);
      directory_fd_ = -1;
    });
  }
  // Whether a request waited for the lock held by hold_lock.
  bool waited_for_lock() {
    // Asked once the request has ended: a waiter can no longer come.
    request_ended_ = true;
    if (releaser_.joinable()) releaser_.join();
    EXPECT_FALSE(gave_up_) << "no request was seen waiting for the lock within "
                           << std::chrono::duration_cast<std::chrono::seconds>(kWaiterBound).count()
                           << " s, so the lock was let go for the request to end";
    return saw_waiter_;
  }
  // The process that waited, and what the guide's commands printed meanwhile
  // (both known once waited_for_lock has answered).
  const std::string& waiter_pid() const { return waiter_pid_; }
  const std::string& command_output() const { return command_output_; }

  // The guide's commands for the request about to run, which names no
  // commit yet.
  void set_commands(std::vector<std::string> commands) {
    commands_ = std::move(commands);
    commands_ran_ = false;
    excerpt_commit_.clear();
  }
  // Names the commit whose id "{commit}" stands for in the excerpt of the
  // request about to run: the one git calls `revision` in the repository.
  void commit_in_excerpt(const std::string& revision) {
    excerpt_commit_ = std::string(trimmed(run_command("git rev-parse --verify -q " + revision)));
    EXPECT_FALSE(excerpt_commit_.empty()) << "no commit " << revision << " in " << root();
  }
  // A fragment of the guide's excerpt as the engine would write it.
  std::string fragment(std::string text) const {
    if (!excerpt_commit_.empty()) replace_all(text, kCommitPlaceholder, excerpt_commit_);
    return text;
  }
  // A folder outside every repository, for what a situation moves aside.
  const fs::path& aside() const { return scratch_.root(); }

  // Runs the guide's commands for the request just answered, in order;
  // each must succeed.
  void run_commands() {
    for (const std::string& command : commands_) {
      int status = -1;
      const std::string printed = run_command(command, &status);
      command_output_ += printed;
      EXPECT_EQ(status, 0) << "the guide's command failed in " << root() << ":\n" << command << printed;
    }
    commands_ran_ = true;
  }

  // Whether a situation ran them (a command that none runs is untested).
  bool commands_ran() const { return commands_ran_; }

  // Runs a command of the guide in the repository with `sh -e`, with a
  // fixed git identity and none of the user's git configuration: what it
  // printed, standard error included, and its exit status in `status`.
  std::string run_command(const std::string& command, int* status = nullptr) const {
    scratch_.write("command.sh", command);
    const fs::path output = scratch_.root() / "command.out";
    const int exit_status = graph::testing::run_shell(
        "cd " + graph::testing::shell_quote(root().string()) +
        " && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t "
        "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t sh -e " +
        graph::testing::shell_quote((scratch_.root() / "command.sh").string()) + " > " +
        graph::testing::shell_quote(output.string()) + " 2>&1");
    if (status != nullptr) *status = exit_status;
    return graph::testing::read_file(output);
  }

  // Points the engine's temporary directory (TMPDIR, which the engine
  // inherits) at `directory`; none puts back what the test process had, as
  // the end of the bench does, whatever ended it.
  void point_tmpdir_at(const std::optional<fs::path>& directory) {
    tmpdir_.reset();
    if (directory) tmpdir_.emplace(*directory);
  }

  // Sets (or unsets, where a value is none) variables of the environment
  // the engine and the guide's commands inherit, until the next call; no
  // variables put back what the test process had, as the end of the bench
  // does, whatever ended it.
  void set_environment(const Variables& vars) {
    environment_.reset();
    if (!vars.empty()) environment_.emplace(vars);
  }

  ~Bench() {
    if (releaser_.joinable()) releaser_.join();
  }

 private:
  std::optional<testing::ScopedTmpdir> tmpdir_;
  std::optional<testing::ScopedEnvironment> environment_;
  static std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

  void fresh(const std::string& name) {
    auto& tree = trees_[name];
    tree = std::make_unique<TempTree>();
    current_ = tree.get();
  }

  // A new repository under `name` that is a copy of the one at `origin`.
  void copy_of(const fs::path& origin, const std::string& name) {
    fresh(name);
    fs::copy(origin, root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // The repositories made once in the process, which every group copies;
  // removed as the process ends.
  static std::map<std::string, std::unique_ptr<TempTree>>& made_once() {
    static std::map<std::string, std::unique_ptr<TempTree>> made;
    return made;
  }
  // Hands the repository made under `name` over to them.
  void keep_for_every_group(const std::string& name) {
    made_once()[name] = std::move(trees_.at(name));
    trees_.erase(name);
  }

  // The names of the repositories made once to be copied.
  static constexpr const char* kExampleOnce = "example, made once";
  static constexpr const char* kExampleWithGraphOnce = "example with its graph, made once";
  std::map<std::string, std::unique_ptr<TempTree>> trees_;
  TempTree* current_ = nullptr;
  int lock_fd_ = -1;
  int directory_fd_ = -1;
  std::thread releaser_;
  std::atomic<bool> saw_waiter_{false};
  std::atomic<bool> request_ended_{false};
  std::atomic<bool> gave_up_{false};
  // How long the releaser looks for a waiter before it lets go regardless.
  static constexpr std::chrono::seconds kWaiterBound{300};
  std::string waiter_pid_;
  std::vector<std::string> commands_;
  std::string command_output_;
  std::atomic<bool> commands_ran_{false};
  std::string excerpt_commit_;
  TempTree scratch_;  // the commands' scripts and output, kept out of the repositories
};

std::size_t count_of(std::string_view text, std::string_view fragment) {
  std::size_t n = 0;
  for (std::size_t at = text.find(fragment); at != std::string_view::npos;
       at = text.find(fragment, at + fragment.size()))
    ++n;
  return n;
}

struct Situation {
  using Before = std::function<void(Bench&)>;
  using After = std::function<void(Bench&, const std::string& answer)>;
  Situation(Before set_up, After check = {}) : before(std::move(set_up)), after(std::move(check)) {}
  Before before;
  After after;
};

void nothing(Bench&) {}

// Makes git refuse the checkout at `root`, or accept it again (nothing).
void refuse_checkout(const std::optional<fs::path>& root) {
  static std::optional<testing::GitRefusesTheCheckout> refusing;
  refusing.reset();
  if (root) refusing.emplace(*root);
}

// The lines of `lslocks --output PID,TYPE,MODE,PATH` for process `pid`, each
// without the PID and with single blanks.
std::vector<std::string> lock_lines(const std::string& output, const std::string& pid) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first, rest;
    if (!(fields >> first) || first != pid) continue;
    for (std::string field; fields >> field;) rest += (rest.empty() ? "" : " ") + field;
    lines.push_back(rest);
  }
  return lines;
}

// A Rust source whose comment "auto-generated" ends at byte `end` of the
// file (counted from 1), after a line of padding.
std::string marked_source(std::size_t end, const std::string& function) {
  constexpr std::string_view kMarker = "auto-generated";
  const std::string before = "//\n// ";  // the padding goes between the two slashes and the line feed
  const std::size_t padding = end - kMarker.size() - before.size();
  std::string text =
      "//" + std::string(padding, '=') + "\n// " + std::string(kMarker) + "\npub fn " + function + "() {}\n";
  EXPECT_EQ(text.find(kMarker) + kMarker.size(), end);
  return text;
}

const std::map<std::string, Situation>& situations() {
  static const std::map<std::string, Situation> table = {
      // 1. stale or corrupt
      {"ts-stale-status", {[](Bench& b) {
         b.example_with_graph("graph");
         b.append("src/lib.rs", "// edited\n");
       }}},
      {"ts-stale-query", {nothing}},
      {"ts-stale-validate", {nothing}},
      {"ts-stale-update", {nothing}},
      {"ts-corrupt-status", {[](Bench& b) { b.write("zul/nodes/shard-0003.jsonl", "damaged\n"); }}},
      {"ts-corrupt-query", {nothing}},
      // The manifest of the store just damaged, put back, with its first
      // relation shard's entry given twice.
      {"ts-manifest-status", {[](Bench& b) {
         b.git("checkout -- zul/");
         std::string manifest = graph::testing::read_file(b.root() / "zul/manifest.json");
         const std::string list = "\"edge_shards\": [\n";
         const std::size_t first = manifest.find(list) + list.size();
         const std::size_t end = manifest.find('}', first) + 1;
         manifest.insert(first, manifest.substr(first, end - first) + ",\n");
         b.write("zul/manifest.json", manifest);
       }}},
      {"ts-corrupt-build", {nothing}},
      // 2. a merge conflict in zul/
      {"ts-merge-status", {[](Bench& b) { b.conflicting_merge("merge"); }}},
      {"ts-merge-source", {nothing}},
      {"ts-merge-reconcile", {[](Bench& b) {
         b.write("src/lib.rs", graph::testing::read_file(kSourceDir / "examples" / "governed-repo" / "src" / "lib.rs") +
                                   "pub fn other() {}\npub fn side() {}\n");
         b.git("add src/lib.rs");
       }}},
      {"ts-merge-after", {[](Bench& b) { b.git("commit -q --no-edit"); }}},
      // Both branches changed records (a work item created on one, another
      // amended on the other): the dashboard conflicts too.
      {"ts-merge-records-source", {[](Bench& b) {
         b.records_merge("merge-records",
                         {"work.amend_proposal", R"({"id":"002","title":"Count lines and words","date":"2026-03-05"})"},
                         {"work.create", R"({"title":"Count bytes","date":"2026-03-04"})"});
       }}},
      {"ts-merge-records-dashboard",
       {nothing,
        [](Bench& b, const std::string&) {
          EXPECT_EQ(b.read("audits/reports/dashboard.md").find("<<<<<<<"), std::string::npos);
          b.run_commands();
          // Staged, the dashboard is no longer unresolved.
          EXPECT_EQ(b.git_status("diff --quiet --diff-filter=U -- audits/reports/dashboard.md"), 0);
          EXPECT_NE(b.git_status("diff --quiet --cached -- audits/reports/dashboard.md"), 0);
        }}},
      {"ts-merge-records-reconcile", {nothing}},
      {"ts-merge-records-valid", {nothing, [](Bench& b, const std::string&) { b.git("commit -q --no-edit"); }}},
      // Both branches added an evidence run and wrote the dashboard: git
      // merges the page with no conflict, and it is stale.
      {"ts-merge-runs-stale",
       {[](Bench& b) {
          // The same merge, copied before any step, for the other order
          // of the steps below.
          b.runs_merge("merge-runs");
          b.copy("merge-runs-store-first", "merge-runs");
          b.use("merge-runs");
        },
        [](Bench& b, const std::string&) {
          EXPECT_EQ(b.run_command("git diff --name-only --diff-filter=U"), "zul/manifest.json\n");
          EXPECT_NE(b.read("audits/reports/dashboard.md").find("| Evidence runs | 2 |"), std::string::npos);
          EXPECT_EQ(std::distance(fs::directory_iterator(b.root() / "evidence" / "runs"), fs::directory_iterator()), 3);
        }}},
      {"ts-merge-runs-dashboard",
       {nothing,
        [](Bench& b, const std::string&) {
          EXPECT_NE(b.read("audits/reports/dashboard.md").find("| Evidence runs | 3 |"), std::string::npos);
          b.run_commands();
          EXPECT_EQ(b.git_status("diff --quiet -- audits/reports/dashboard.md"), 0);
        }}},
      {"ts-merge-runs-reconcile", {nothing}},
      {"ts-merge-runs-valid", {nothing, [](Bench& b, const std::string&) { b.git("commit -q --no-edit"); }}},
      {"ts-merge-runs-after",
       {nothing,
        [](Bench& b, const std::string&) {
          // The other order on the same merge: the store reconciled before
          // the page is written holds the stale page, and is stale once it
          // is written, though "validate" is valid.
          b.use("merge-runs-store-first");
          b.engine("graph.reconcile-merge");
          b.engine("dashboard.write");
          b.git("add audits/reports/dashboard.md");
          const std::string status = b.answer("graph.status");
          EXPECT_NE(status.find("\"freshness\":\"stale\""), std::string::npos) << status;
          const std::string valid = b.answer("validate");
          EXPECT_NE(valid.find("\"valid\":true"), std::string::npos) << valid;
          EXPECT_EQ(valid.find("dashboard.stale"), std::string::npos) << valid;
          b.use("merge-runs");
        }}},
      // Both branches made a work item: one id, renumbered.
      {"ts-merge-items-duplicate",
       {[](Bench& b) {
          // Each made a work item, the next id of its branch (003).
          b.records_merge("merge-items", {"work.create", R"({"title":"Count sentences","date":"2026-03-05"})"},
                          {"work.create", R"({"title":"Count bytes","date":"2026-03-04"})"});
          b.engine("dashboard.write");
          b.git("add audits/reports/dashboard.md");
        },
        [](Bench& b, const std::string&) {
          b.run_commands();
          const std::string record = b.read("work/active/004-count-sentences/work-item.json");
          EXPECT_NE(record.find("\"id\": \"004\""), std::string::npos) << record;
          EXPECT_EQ(b.read("work/active/004-count-sentences/README.md").rfind("# 004 ", 0), 0u);
          EXPECT_FALSE(fs::exists(b.root() / "work" / "active" / "003-count-sentences"));
        }}},
      {"ts-merge-items-dashboard",
       {nothing,
        [](Bench& b, const std::string&) {
          b.run_commands();
          EXPECT_EQ(b.git_status("diff --quiet -- work audits/reports/dashboard.md"), 0);
        }}},
      {"ts-merge-items-reconcile", {nothing}},
      {"ts-merge-items-valid", {nothing, [](Bench& b, const std::string&) { b.git("commit -q --no-edit"); }}},
      // A merge git concluded itself: each branch added a run and wrote the
      // page, main alone updated the graph.
      {"ts-merged-reconcile",
       {[](Bench& b) { b.concluded_merge("merged"); },
        [](Bench& b, const std::string&) {
          // No merge is open: HEAD is the merge commit git made, and a
          // commit finds nothing to commit.
          EXPECT_NE(b.git_status("rev-parse -q --verify MERGE_HEAD"), 0);
          EXPECT_EQ(b.git_status("rev-parse -q --verify HEAD^2"), 0);
          EXPECT_EQ(b.run_command("git status --porcelain"), "");
          EXPECT_NE(b.git_status("commit -q --no-edit"), 0);
        }}},
      {"ts-merged-status", {nothing}},
      {"ts-merged-stale", {nothing}},
      {"ts-merged-dashboard", {nothing}},
      {"ts-merged-update", {nothing}},
      {"ts-merged-valid",
       {nothing,
        [](Bench& b, const std::string&) {
          b.run_commands();
          EXPECT_EQ(b.run_command("git status --porcelain"), "");
        }}},
      // The guide's `git merge --no-commit` on a run that main took by
      // cherry-pick before merging its branch.
      {"ts-merged-after",
       {nothing,
        [](Bench& b, const std::string&) {
          b.cherry_picked_run("merge-open");
          b.run_commands();
          EXPECT_EQ(b.git_status("rev-parse -q --verify MERGE_HEAD"), 0) << "the merge was to stay open";
          EXPECT_EQ(b.run_command("git diff --name-only --diff-filter=U"), "");
        }}},
      {"ts-open-reconcile", {nothing}},
      {"ts-open-update", {nothing, [](Bench& b, const std::string&) { b.run_commands(); }}},
      {"ts-open-valid",
       {nothing,
        [](Bench& b, const std::string&) {
          b.run_commands();
          EXPECT_NE(b.git_status("rev-parse -q --verify MERGE_HEAD"), 0) << "the merge was to be committed";
          EXPECT_EQ(b.run_command("git status --porcelain"), "");
        }}},
      // The recording is the branch's commit of 10:00, not main's.
      {"ts-open-committed", {[](Bench& b) { b.commit_in_excerpt("side~1"); }}},
      // 3. node not found
      // On the graph that "ts-corrupt-build" wrote afresh.
      {"ts-not-found", {[](Bench& b) { b.use("graph"); }}},
      {"ts-not-found-search", {nothing}},
      // 4. search_truncated_before_proof
      {"ts-path-default", {[](Bench& b) { b.generated("generated"); }}},
      {"ts-path-size", {nothing}},
      {"ts-path-raised", {nothing}},
      // 5. line endings
      {"ts-crlf-create",
       {[](Bench& b) { b.example("example"); },
        [](Bench& b, const std::string&) {
          for (const char* path : {"audits/reports/dashboard.md", "work/proposed/003-count-bytes/README.md",
                                   "work/proposed/003-count-bytes/work-item.json"}) {
            const std::string text = b.read(path);
            EXPECT_EQ(count_of(text, "\r\n"), count_of(text, "\n")) << path << " is not CRLF";
          }
        }}},
      {"ts-crlf-dashboard",
       {nothing,
        [](Bench& b, const std::string&) {
          EXPECT_EQ(b.read("audits/reports/dashboard.md").find('\r'), std::string::npos);
        }}},
      {"ts-crlf-validate", {nothing}},
      {"ts-crlf-build",
       {nothing,
        [](Bench& b, const std::string&) {
          EXPECT_NE(("\n" + b.read(".gitattributes")).find("\n* -text\n"), std::string::npos);
        }}},
      // 6. a missing record
      {"ts-missing", {[](Bench& b) { b.bare("bare"); }}},
      {"ts-missing-dashboard", {nothing}},
      {"ts-missing-valid", {nothing}},
      // 7. one damaged shard, on the generated repository of entry 4
      {"ts-damaged-status",
       {[](Bench& b) {
          b.use("generated");
          b.write("zul/nodes/shard-0003.jsonl", "damaged\n");
        },
        [](Bench&, const std::string& answer) {
          // The guide says 214.
          EXPECT_EQ(count_of(answer, "\"code\":\"graph.dangling-edge\""), 214u);
        }}},
      {"ts-damaged-validate", {nothing}},
      {"ts-damaged-restored", {[](Bench& b) { b.git("checkout -- zul/"); }}},
      // 8. the lock, on the example of entry 5
      {"ts-lock-wait",
       {[](Bench& b) {
          b.use("example");
          b.hold_lock();
        },
        [](Bench& b, const std::string&) {
          EXPECT_TRUE(b.waited_for_lock()) << "the request did not wait for the lock";
          EXPECT_TRUE(fs::exists(b.root() / ".git" / "vantorel-mutation.lock"));
          // The guide's command, run while this process held the lock and the
          // request waited: the holder's line reads WRITE, the waiter's WRITE*.
          const std::string lock_path = (b.root() / ".git" / "vantorel-mutation.lock").string();
          EXPECT_EQ(lock_lines(b.command_output(), std::to_string(::getpid())),
                    std::vector<std::string>({"FLOCK WRITE " + lock_path}))
              << b.command_output();
          EXPECT_EQ(lock_lines(b.command_output(), b.waiter_pid()),
                    std::vector<std::string>({"FLOCK WRITE* " + lock_path}))
              << b.command_output();
        }}},
      // The lock held as a request holds it, its file deleted: the request
      // waits on the git directory.
      {"ts-lock-deleted",
       {[](Bench& b) { b.hold_lock(true); },
        [](Bench& b, const std::string&) {
          EXPECT_TRUE(b.waited_for_lock()) << "the request did not wait for the git directory's lock";
          EXPECT_TRUE(fs::is_regular_file(b.root() / ".git" / "vantorel-mutation.lock"));
        }}},
      // 9. internal references: the fixture note on the graph of entry 1; the
      // rest on the example of entries 5 and 8, each situation changing what
      // the one before left.
      {"ts-ref-fixtures", {[](Bench& b) { b.use("graph"); }}},
      {"ts-ref-wi050-validate", {[](Bench& b) {
         b.use("example");
         b.write("governance/admission-policy.json", "{}\n");
       }}},
      {"ts-ref-wi050-create", {[](Bench& b) {
         fs::remove(b.root() / "governance" / "admission-policy.json");
         fs::create_directories(b.root() / "governance" / "adapters");
       }}},
      {"ts-ref-p2", {[](Bench& b) {
         fs::remove(b.root() / "governance" / "adapters");
         for (const char* path : {"work/completed/001-count-words/work-item.json", "evidence/runs/EV-001.json"}) {
           std::string text = b.read(path);
           replace_all(text, "\"provenance\": \"concrete\"", "\"provenance\": \"provisional\"");
           b.write(path, text);
         }
       }}},
      {"ts-ref-f014", {[](Bench& b) {
         b.write("research/metadata.json",
                 R"({"version": 1, "proposed_state_trace": {"finding": "F-001", "capture": "captures/001.md"}})");
       }}},
      // 10. a file skipped as generated, on the graph of entry 1
      {"ts-generated-search", {[](Bench& b) {
         b.use("graph");
         b.write("src/wire.rs",
                 "// Wire helpers; the ones below that are auto-generated come from the schema.\n"
                 "pub fn encode() {}\n");
         b.write("src/at_limit.rs", marked_source(1024, "at_limit"));
         b.write("src/past_limit.rs", marked_source(1025, "past_limit"));
         b.engine("graph.update");
       }}},
      {"ts-generated-status", {nothing}},
      {"ts-generated-update", {nothing}},
      {"ts-generated-found", {nothing}},
      // 11. writers' leftovers: a disable killed after its move, one killed
      // before it renamed its declaration, and a "dashboard.write" killed
      // before it renamed the page, on the graph of entry 1
      {"ts-leftover-validate", {[](Bench& b) {
         b.use("graph");
         const std::string ended = std::to_string(graph::testing::ended_process_id());
         fs::rename(b.root() / "zul", b.root() / ("zul.previous-" + ended + "-1"));
         const std::string disabled =
             "{\n  \"$schema\": \"../vantorel/schemas/zul-capability.schema.json\",\n  \"version\": 1,\n"
             "  \"capabilities\": {\n    \"zul\": \"disabled\"\n  }\n}\n";
         b.write("governance/zul-capability.json", disabled);
         b.write("governance/.zul-capability.json.tmp-" + ended + "-1-0", disabled);
         b.write("audits/reports/.dashboard.md.tmp-" + ended + "-1-0", "# Dashboard, half written\n");
       }}},
      {"ts-leftover-status", {nothing}},
      {"ts-leftover-removed",
       {nothing,
        [](Bench& b, const std::string&) {
          for (const auto& entry : fs::directory_iterator(b.root()))
            EXPECT_NE(entry.path().filename().string().rfind("zul.", 0), 0u) << entry.path();
          for (const auto& entry : fs::directory_iterator(b.root() / "governance"))
            EXPECT_NE(entry.path().filename().string().rfind(".zul-capability.json.tmp-", 0), 0u) << entry.path();
          for (const auto& entry : fs::directory_iterator(b.root() / "audits/reports"))
            EXPECT_NE(entry.path().filename().string().rfind(".dashboard.md.tmp-", 0), 0u) << entry.path();
        }}},
      // 12. the lock that cannot be taken, on the example of entry 9
      {"ts-lock-refused",
       {[](Bench& b) {
          b.use("example");
          const fs::path lock = b.root() / ".git" / "vantorel-mutation.lock";
          fs::remove(lock);
          fs::create_directory(lock);
        },
        [](Bench& b, const std::string&) {
          EXPECT_FALSE(fs::exists(b.root() / "work" / "active" / "003-count-lines"));
        }}},
      {"ts-lock-refused-validate",
       {nothing, [](Bench& b, const std::string&) { fs::remove(b.root() / ".git" / "vantorel-mutation.lock"); }}},
      // 13. a ".git" naming a directory that is not there, on the same example
      {"ts-gitdir-refused",
       {[](Bench& b) {
          fs::rename(b.root() / ".git", b.aside() / "git");
          b.write(".git", "gitdir: " + (b.aside() / "moved" / ".git").string() + "\n");
        },
        [](Bench& b, const std::string&) {
          EXPECT_FALSE(fs::exists(b.root() / "work" / "active" / "003-count-lines"));
          EXPECT_FALSE(fs::exists(b.root() / "vantorel-mutation.lock"));
          EXPECT_FALSE(fs::exists(b.aside() / "moved"));
        }}},
      {"ts-gitdir-validate",
       {nothing,
        [](Bench& b, const std::string&) {
          fs::remove(b.root() / ".git");
          fs::rename(b.aside() / "git", b.root() / ".git");
        }}},
      // 14. TMPDIR inside the repository, on a new example: the change
      // leaves nothing there, and the repository validates
      {"ts-tmpdir-create",
       {[](Bench& b) {
          b.example("tmpdir");
          fs::create_directory(b.root() / "tmp");
          b.point_tmpdir_at(b.root() / "tmp");
        },
        [](Bench& b, const std::string&) {
          b.point_tmpdir_at(std::nullopt);
          EXPECT_TRUE(fs::is_empty(b.root() / "tmp"));
          EXPECT_TRUE(fs::exists(b.root() / "work" / "active" / "003-count-lines" / "work-item.json"));
          const std::string valid = b.answer("validate");
          EXPECT_NE(valid.find("\"valid\":true"), std::string::npos) << valid;
        }}},
      // 20. git refuses the checkout, on a new example whose owners enforce
      // tracked-path ownership
      {"ts-git-refused",
       {[](Bench& b) {
          b.example("refused");
          std::string owners = b.read("governance/owners.json");
          owners.insert(owners.rfind('}'), ",\n  \"enforce_tracked_path_ownership\": true\n");
          b.write("governance/owners.json", owners);
          b.commit_all("Ownership enforced");
          refuse_checkout(b.root());
        }}},
      {"ts-git-refused-build",
       {nothing,
        [](Bench& b, const std::string&) {
          EXPECT_TRUE(fs::exists(b.root() / "zul" / "manifest.json"));
          // The guide's commands, still refused, as in a job whose HOME is
          // not set: the configuration they make is the one file mktemp
          // leaves in the job's temporary directory.
          const fs::path job_tmp = b.aside() / "job-tmp";
          fs::create_directory(job_tmp);
          b.set_environment({{"HOME", std::nullopt}, {"TMPDIR", job_tmp.string()}});
          b.run_commands();
          std::vector<fs::path> made;
          for (const auto& entry : fs::directory_iterator(job_tmp)) made.push_back(entry.path());
          ASSERT_EQ(made.size(), 1u) << b.command_output();
          EXPECT_NE(graph::testing::read_file(made[0]).find(b.root().string()), std::string::npos);
          // The engine runs with it, HOME still unset.
          b.set_environment({{"HOME", std::nullopt}, {"GIT_CONFIG_GLOBAL", made[0].string()}});
        }}},
      {"ts-git-safe",
       {nothing,
        [](Bench& b, const std::string&) {
          b.set_environment({});
          refuse_checkout(std::nullopt);
        }}},
      // 21. files git ignores in the store: the example with an ignored
      // .env, its store built and committed, then cloned; the guide's
      // command runs in the checkout the store was built in
      {"ts-ignored-status",
       {[](Bench& b) {
          b.example("ignored");
          b.write(".gitignore", ".env\n");
          b.write(".env", "TOKEN=abc\n");
          b.commit_all("Ignore .env");
          b.engine("graph.build");
          b.commit_all("Graph");
          b.clone("ignored-clone", "ignored");
        },
        [](Bench& b, const std::string& answer) {
          EXPECT_NE(answer.find("\"source_digest\":\"" + digest::sha256_hex("TOKEN=abc\n") + "\""), std::string::npos);
          b.use("ignored");
          b.run_commands();
          EXPECT_NE(("\n" + b.command_output()).find("\n!! .env\n"), std::string::npos) << b.command_output();
          b.use("ignored-clone");
        }}},
      {"ts-ignored-build",
       {nothing,
        [](Bench& b, const std::string&) {
          EXPECT_EQ(b.read("zul/manifest.json").find("\".env\""), std::string::npos);
        }}},
      {"ts-ignored-fresh", {nothing}},
      // 22. a store whose manifest was given the tree's fingerprint and a
      // changed file's digest, on a new example with its graph
      {"ts-trust-status", {[](Bench& b) {
         b.example_with_graph("trust");
         b.append("src/lib.rs", "pub fn count_chars() {}\n");
         testing::give_manifest_the_trees_fingerprint(b.root(), "src/lib.rs");
       }}},
      {"ts-trust-search", {nothing}},
      {"ts-trust-update", {[](Bench& b) { b.append("README.md", "\nChanged.\n"); }}},
      {"ts-trust-update-search", {nothing}},
      {"ts-trust-build", {nothing}},
      {"ts-trust-found", {nothing}},
      // The manifest moved out of the tree, a link to it in its place.
      {"ts-trust-link", {[](Bench& b) {
         fs::rename(b.root() / "zul" / "manifest.json", b.aside() / "manifest.json");
         fs::create_symlink(b.aside() / "manifest.json", b.root() / "zul" / "manifest.json");
       }}},
      // 24. the example's run dated by its recording, a later commit, and a
      // clone of it one commit deep; the guide's command fetches the rest
      {"ts-shallow",
       {[](Bench& b) {
          b.example("recorded");
          std::string run = b.read("evidence/runs/EV-001.json");
          run.insert(run.find('{') + 1, "\n  \"timestamp_basis\": \"git-recording\",");
          b.write("evidence/runs/EV-001.json", run);
          b.commit_all("Runs dated by their recording");
          b.clone("recorded-shallow", "recorded", "--depth 1 file://");
        },
        [](Bench& b, const std::string&) {
          EXPECT_EQ(b.read(".git/shallow").empty(), false);
          b.run_commands();
        }}},
      {"ts-shallow-fetched", {nothing}},
      // 25. the late run of entry 2's committed merge
      {"ts-late-create",
       {[](Bench& b) {
          b.use("merge-open");
          b.commit_in_excerpt("side~1");
        },
        [](Bench& b, const std::string&) {
          // The merge as it is, for the other way out.
          b.copy("late-basis-dropped", "merge-open");
          b.use("merge-open");
          b.run_commands();
          EXPECT_EQ(b.run_command("git status --porcelain"), "");
        }}},
      {"ts-late-recorded-again",
       {nothing,
        [](Bench& b, const std::string&) {
          // The new run is compared with the commit that added it: stamped
          // later than that commit by more than 5 minutes, it is late.
          const std::string path = "evidence/runs/EV-003.json";
          const std::string recorded = b.read(path);
          std::string later = recorded;
          replace_all(later, "2026-03-06T10:30:00Z", "2099-01-01T00:00:00Z");
          b.write(path, later);
          const std::string head = std::string(trimmed(b.run_command("git rev-parse HEAD")));
          const std::string valid = b.answer("validate");
          EXPECT_NE(valid.find("is later than its recording commit " + head + " by"), std::string::npos) << valid;
          b.write(path, recorded);
        }}},
      {"ts-late-basis-dropped",
       {[](Bench& b) { b.use("late-basis-dropped"); },
        [](Bench& b, const std::string&) {
          // The guide's file is the recorded one without the basis line.
          std::string recorded = b.run_command("git show HEAD:evidence/runs/EV-002.json");
          replace_all(recorded, "  \"timestamp_basis\": \"git-recording\",\n", "");
          EXPECT_EQ(b.read("evidence/runs/EV-002.json"), recorded);
        }}},
  };
  return table;
}

// The guide's requests run in groups, each on repositories of its own, so
// that ctest runs the groups side by side, each in its own process and
// within its own time. A group is made of stretches of requests in the
// guide's order: each stretch begins at the request named here and runs up
// to the next one named; a group runs its stretches in order, on one bench.
struct Stretch {
  std::string_view first;  // the request the stretch begins with
  std::string_view group;
};
constexpr Stretch kStretches[] = {
    {"ts-stale-status", "TheExampleAndItsGraph"},           // 1, on which 3 and 9 to 13 go on
    {"ts-merge-status", "ConflictsInTheStore"},             // 2: sources and records in conflict
    {"ts-merge-runs-stale", "RunsAndItemsOfBothBranches"},  // 2: runs and work items of both branches
    {"ts-merged-reconcile", "MergesWithoutAConflict"},      // 2: concluded by git, or kept open; 25 goes on
    {"ts-not-found", "TheExampleAndItsGraph"},              // 3
    {"ts-path-default", "TheGeneratedRepository"},          // 4, on which 7 goes on
    {"ts-crlf-create", "TheExampleAndItsGraph"},            // 5
    {"ts-missing", "RepositoriesOfTheirOwn"},               // 6
    {"ts-damaged-status", "TheGeneratedRepository"},        // 7
    {"ts-lock-wait", "TheExampleAndItsGraph"},              // 8 to 13
    {"ts-tmpdir-create", "RepositoriesOfTheirOwn"},         // 14, 20 to 24
    {"ts-late-create", "MergesWithoutAConflict"},           // 25
};

// The guide's requests in order, each with the group it runs in ("" before
// the first stretch).
std::vector<std::pair<Example, std::string>> guide_in_groups() {
  const std::string doc = graph::testing::read_file(kSourceDir / kDocument);
  EXPECT_FALSE(doc.empty()) << kDocument;
  std::vector<std::pair<Example, std::string>> requests;
  std::string group;
  for (Example& example : parse_guide(doc)) {
    for (const Stretch& stretch : kStretches)
      if (example.id == stretch.first) group = stretch.group;
    requests.emplace_back(std::move(example), group);
  }
  return requests;
}

// What the groups take for granted: each request has its id alone, a
// situation, an excerpt and a group; each situation and each stretch is
// the guide's.
TEST(TroubleshootingGuide, EveryRequestHasItsSituationAndItsGroup) {
  const auto requests = guide_in_groups();
  ASSERT_FALSE(requests.empty());
  std::set<std::string> shown;
  for (const auto& [example, group] : requests) {
    const std::string where = std::string(kDocument) + ":" + std::to_string(example.line) + " (" + example.id + ")";
    EXPECT_TRUE(shown.insert(example.id).second) << where << ": request id used twice";
    EXPECT_TRUE(situations().count(example.id)) << where << ": no situation is set up for this request";
    EXPECT_FALSE(example.excerpt.empty()) << where << ": a request without an excerpt";
    EXPECT_FALSE(group.empty()) << where << ": a request before the first stretch of a group";
  }
  for (const auto& [id, situation] : situations())
    EXPECT_TRUE(shown.count(id)) << "the guide no longer shows the request \"" << id << "\"";
  for (const Stretch& stretch : kStretches)
    EXPECT_TRUE(shown.count(std::string(stretch.first))) << "no request \"" << stretch.first << "\" begins a stretch";
}

class EveryQuotedAnswerIsTheEngines : public ::testing::TestWithParam<std::string_view> {};

TEST_P(EveryQuotedAnswerIsTheEngines, InItsGroup) {
  const auto requests = guide_in_groups();
  Bench bench;
  bool ran = false;
  for (const auto& [example, group] : requests) {
    if (group != GetParam()) continue;
    ran = true;
    const std::string where = std::string(kDocument) + ":" + std::to_string(example.line) + " (" + example.id + ")";
    const auto situation = situations().find(example.id);
    ASSERT_NE(situation, situations().end()) << where << ": no situation is set up for this request";

    bench.set_commands(example.commands);
    situation->second.before(bench);
    if (::testing::Test::HasFatalFailure()) return;
    for (const Template& file : example.templates) bench.write(file.path, file.content);

    std::string request = example.request;
    replace_all(request, kRepositoryPlaceholder, bench.root().string());
    const testing::EngineRun run = testing::run_engine(request);
    std::string answer = run.out;
    replace_all(answer, bench.root().string(), kRepositoryPlaceholder);
    ASSERT_TRUE(json::parse(answer).ok()) << where << ": the engine answered " << run.out << run.err;
    EXPECT_EQ(run.exit_code, answer.find("\"ok\":true") != std::string::npos ? 0 : 1) << where;
    for (const std::string& written : example.excerpt) {
      const std::string fragment = bench.fragment(written);
      EXPECT_NE(answer.find(fragment), std::string::npos)
          << where << ": the answer does not hold\n  " << fragment << "\nit is\n  " << answer;
    }
    if (situation->second.after) situation->second.after(bench, answer);
    EXPECT_TRUE(example.commands.empty() || bench.commands_ran())
        << where << ": the guide gives a command that its situation never runs";
  }
  EXPECT_TRUE(ran) << "the group " << GetParam() << " has no request";
}

// Each group once, named after it.
std::vector<std::string_view> groups() {
  std::vector<std::string_view> names;
  for (const Stretch& stretch : kStretches)
    if (std::find(names.begin(), names.end(), stretch.group) == names.end()) names.push_back(stretch.group);
  return names;
}

INSTANTIATE_TEST_SUITE_P(TroubleshootingGuide, EveryQuotedAnswerIsTheEngines, ::testing::ValuesIn(groups()),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace vantorel::docs
