// Where a root's lock and journal are, and what a request may remove, follow
// from which repository git says the root is in: a governed root below the
// top of a work tree takes the enclosing repository's lock, keeps a journal
// of its own there, and never removes what git tracks; a ".git" that git
// would not accept stops every request that writes; the lock holds while
// someone deletes its file; and "validate" says so when it cannot tell
// whether a request holds the lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "digest/sha256.hpp"
#include "engine/front.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mutation/journal.hpp"
#include "graph/test_support.hpp"
#include "killed_request.hpp"
#include "mutation_fixture.hpp"
#include "platform/fault_injection.hpp"
#include "protocol/protocol.hpp"
#include "support/engine_answer.hpp"
#include "support/engine_in_process.hpp"
#include "support/engine_runner.hpp"
#include "support/git_fixture.hpp"
#include "support/scoped_environment.hpp"

namespace vantorel::mutation {
namespace {

using testing::PlanningTest;
using testing::tree_picture;
using vantorel::testing::own_code;
using vantorel::testing::own_message;
using vantorel::testing::warning;
namespace fs = std::filesystem;

constexpr std::string_view kAuditCreateParams = R"({"title": "Audit log", "date": "2026-03-04"})";
constexpr std::string_view kAmendParams = R"({"id": "404", "title": "t", "date": "2026-04-01"})";
constexpr std::string_view kDashboardPath = "audits/reports/dashboard.md";

// The requests that take the lock.
const std::pair<std::string_view, std::string_view> kLockingRequests[] = {
    {"work.create", kAuditCreateParams},
    {"work.propose", kAuditCreateParams},
    {"work.amend_proposal", kAmendParams},
    {"graph.build", "{}"},
    {"graph.update", "{}"},
    {"graph.reconcile-merge", "{}"},
    {"graph.disable", "{}"},
};

void git(const fs::path& dir, const std::string& args) {
  const std::string command = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=t -c user.email=t@t "
                              "-C '" + dir.string() + "' " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The work tree below `top`, without the git directory.
std::map<std::string, std::string> work_tree(const fs::path& top) {
  auto picture = tree_picture(top);
  std::erase_if(picture, [](const auto& entry) { return entry.first.rfind(".git", 0) == 0; });
  return picture;
}

class RepositoryLocationTest : public PlanningTest {
 protected:
  // The directory that holds the governed root: the top of the work tree
  // where a test makes it one.
  fs::path top() const { return root().parent_path(); }

  json::Value respond_at(const fs::path& at, std::string_view operation, std::string_view params) const {
    return vantorel::testing::respond_in_process(vantorel::testing::request_on(operation, at, params));
  }
  json::Value respond(std::string_view operation, std::string_view params) const {
    return respond_at(root(), operation, params);
  }

  // Runs the request on the root in a child killed just before its file
  // change numbered `step`; true when the kill came.
  bool killed_at(std::uint64_t step, std::string_view operation, std::string_view params) const {
    return testing::request_killed_at(vantorel::testing::request_on(operation, root(), params), step);
  }

  static bool ok(const json::Value& response) {
    const json::Value* flag = response.get("ok");
    return flag != nullptr && flag->as_bool() != nullptr && *flag->as_bool();
  }
};

TEST_F(RepositoryLocationTest, ARootBelowTheTopKeepsWhatGitTracksAndLocksAndJournalsInTheEnclosingRepository) {
  git(top(), "init -q");
  // Named as a killed store writer names its directory and its copy of the
  // declaration, and committed with the rest.
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string leftover = "zul.previous-" + ended + "-1";
  const std::string copy = "governance/.zul-capability.json.tmp-" + ended + "-1-1";
  repo_.write(leftover + "/nodes/shard-0000.jsonl", "committed\n");
  repo_.write(copy, "committed\n");
  git(top(), "add -A");
  git(top(), "commit -qm governed");
  repo_.write(leftover + "/nodes/shard-0000.jsonl", "edited, not yet committed\n");
  repo_.write(copy, "edited, not yet committed\n");
  const auto kept = tree_picture(root() / leftover);

  // Committed, it is the repository's content, not a writer's leftover.
  const json::Value validated = respond("validate", "{}");
  EXPECT_FALSE(warning(validated, "graph.store-leftover")) << json::write_compact(validated);

  // An apply killed once its journal is in place (after the journal's write,
  // name and rename): the journal is in the enclosing git directory, under
  // the root's own name, beside the lock.
  ASSERT_TRUE(killed_at(planning_steps(create("Audit log")) + 4, "work.create", kAuditCreateParams));
  const fs::path git_dir = top() / ".git";
  const fs::path journal = git_dir / journal_file_name("repo/");
  EXPECT_EQ(journal.filename().string(), "vantorel-mutation-" + digest::sha256_hex("repo/").substr(0, 16) + ".journal");
  EXPECT_TRUE(fs::exists(git_dir / std::string(kLockFileName)));
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(git_dir / std::string(kJournalFileName)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / ".git")));
  const std::optional<std::string> notice = warning(respond("validate", "{}"), "mutation.unfinished-apply");
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("'" + std::string(kDashboardPath) + "'"), std::string::npos) << *notice;

  const json::Value created = respond("work.create", kAuditCreateParams);
  EXPECT_TRUE(*created.get("result")->get("success")->as_bool()) << json::write_compact(created);
  EXPECT_TRUE(warning(created, "mutation.recovered")) << json::write_compact(created);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(tree_picture(root() / leftover), kept);
  EXPECT_EQ(validation::testing::read_file(root() / copy), "edited, not yet committed\n");
}

TEST_F(RepositoryLocationTest, EachRootOfARepositoryRecoversOnlyItsOwnJournal) {
  git(top(), "init -q");
  const fs::path git_dir = top() / ".git";
  const std::string dashboard = validation::testing::read_file(root() / kDashboardPath);
  // The top holds a file at the governed root's dashboard path too, which a
  // journal of the governed root must never restore.
  repo_.write_at(top() / kDashboardPath, dashboard);
  // Each journal would put "before\n" back in place of the dashboard.
  auto journal_of = [&](const std::string& target) {
    return encode_journal(ApplyJournal{4242, {}, {{target, "before\n", digest::sha256_hex(dashboard)}}, {}});
  };
  struct Case {
    std::string name;
    fs::path owner, other;
    std::string journal_name, target;
  } cases[] = {
      {"the top's journal", top(), root(), std::string(kJournalFileName), "repo/" + std::string(kDashboardPath)},
      {"the governed root's journal", root(), top(), journal_file_name("repo/"), std::string(kDashboardPath)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path journal = git_dir / c.journal_name;
    const std::string bytes = journal_of(c.target);
    repo_.write_at(journal, bytes);
    const auto before = work_tree(top());

    EXPECT_FALSE(warning(respond_at(c.other, "validate", "{}"), "mutation.unfinished-apply"));
    const json::Value other = respond_at(c.other, "work.amend_proposal", kAmendParams);
    EXPECT_EQ(own_code(other), "mutation.work-not-found") << json::write_compact(other);
    EXPECT_FALSE(warning(other, "mutation.recovered")) << json::write_compact(other);
    EXPECT_EQ(work_tree(top()), before);
    EXPECT_EQ(validation::testing::read_file(journal), bytes);

    EXPECT_TRUE(warning(respond_at(c.owner, "validate", "{}"), "mutation.unfinished-apply"));
    const json::Value owner = respond_at(c.owner, "work.amend_proposal", kAmendParams);
    EXPECT_EQ(warning(owner, "mutation.recovered"), "unfinished apply rolled back: restored '" + c.target + "'")
        << json::write_compact(owner);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(validation::testing::read_file(c.owner / c.target), "before\n");
    repo_.write_at(c.owner / c.target, dashboard);
  }
  // One lock for both roots: while the governed root's is held, the top's is too.
  const auto held = lock_repository(root());
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(probe_repository_lock(top()).state, LockProbe::State::Held);
}

TEST_F(RepositoryLocationTest, AGitEntryThatGitDoesNotAcceptRefusesEveryLockingRequest) {
  const fs::path outside = repo_.outside();
  repo_.write_at(outside / "plain" / "notes.txt", "no repository\n");
  const std::string entry = (root() / ".git").string();
  const std::string remedy =
      "; make it the repository's git directory (or a file \"gitdir: <that directory>\"), or remove it if the root "
      "is in no repository of its own; then send the request again";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string problem;
  } cases[] = {
      {"a gitdir naming a directory that is no repository",
       [&] { repo_.write(".git", "gitdir: " + (outside / "plain").string() + "\n"); },
       entry + " names '" + (outside / "plain").string() +
           "', which git does not accept as a git directory: it has no valid HEAD"},
      {"a gitdir naming the work tree", [&] { repo_.write(".git", "gitdir: .\n"); },
       entry + " names '" + root().string() + "', which git does not accept as a git directory: it has no valid HEAD"},
      {"a gitdir naming a missing directory", [&] { repo_.write(".git", "gitdir: missing\n"); },
       entry + " names '" + (root() / "missing").string() + "', which is not a directory"},
      {"a directory that is no repository", [&] { repo_.write(".git/description", "not a repository\n"); },
       entry + " is a directory that git does not accept as a git directory: it has no valid HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / ".git");
    c.make();
    const auto before = tree_picture(root());
    const auto outside_before = tree_picture(outside);
    for (const auto& [operation, params] : kLockingRequests) {
      SCOPED_TRACE(operation);
      const json::Value answer = respond(operation, params);
      ASSERT_EQ(own_code(answer), "mutation.lock-failed") << json::write_compact(answer);
      EXPECT_EQ(own_message(answer), "cannot take the repository's lock: " + c.problem + remedy);
    }
    // No lock file, in the work tree or outside it, nor anything else.
    EXPECT_EQ(tree_picture(root()), before);
    EXPECT_EQ(tree_picture(outside), outside_before);
    // Reading goes on.
    const json::Value validated = respond("validate", "{}");
    EXPECT_TRUE(ok(validated)) << json::write_compact(validated);
    EXPECT_FALSE(warning(validated, "mutation.lock-failed")) << json::write_compact(validated);
    EXPECT_TRUE(ok(respond("graph.status", "{}")));
  }
  fs::remove_all(root() / ".git");
}

// A ".git" above the root that git takes for none (a pipe, an empty
// directory; one this user cannot read is the same to git) leaves which
// repository holds the root untold, as for every git fact: every locking
// request is refused with nothing written anywhere, and "validate" says it
// cannot tell whether a request holds the lock.
TEST_F(RepositoryLocationTest, AGitEntryAboveThatGitTakesForNoneRefusesEveryLockingRequest) {
  const std::string refusal = "cannot take the repository's lock: git finds no repository for " + root().string() +
                              " (\"not a git repository (or any of the parent directories): .git\"), though " +
                              (top() / ".git").string() +
                              " stands above it; make that a repository git takes (`git status` in the root says "
                              "why it takes none), or remove it if the root is in no repository; then send the "
                              "request again";
  struct Case {
    std::string name;
    std::function<void()> make;
  } cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo((top() / ".git").c_str(), 0600), 0); }},
      {"an empty directory", [&] { fs::create_directory(top() / ".git"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const auto before = tree_picture(top());
    for (const auto& [operation, params] : kLockingRequests) {
      SCOPED_TRACE(operation);
      const json::Value answer = respond(operation, params);
      ASSERT_EQ(own_code(answer), "mutation.lock-failed") << json::write_compact(answer);
      EXPECT_EQ(own_message(answer), refusal);
    }
    EXPECT_EQ(tree_picture(top()), before);
    const json::Value validated = respond("validate", "{}");
    EXPECT_TRUE(warning(validated, "mutation.lock-failed")) << json::write_compact(validated);
    fs::remove(top() / ".git");
  }
}

using vantorel::testing::GitRefusesTheCheckout;

// The messages with this code among an answer's diagnostics (which hold
// its result's, when the result lists any).
std::vector<std::string> messages_of(const json::Value& response, std::string_view code) {
  std::vector<std::string> found;
  const json::Value* list = response.get("diagnostics");
  if (list == nullptr || list->as_array() == nullptr) return found;
  for (const json::Value& d : *list->as_array())
    if (*d.get("code")->as_string() == code) found.push_back(*d.get("message")->as_string());
  return found;
}

// git's refusal of the checkout turns no check off in silence: a rule the
// records switch on is an error that names git's reason and the way out, a
// store is never enabled without a word about the ignore check, and an entry
// named like a store leftover is kept and said to be, at a root at the top of
// its work tree and at one below it.
TEST_F(RepositoryLocationTest, GitsRefusalOfTheCheckoutIsSaidNeverPassed) {
  repo_.write("governance/owners.json",
              R"({"scopes": [{"id": "core", "paths": ["*"]}], "roles": [{"id": "maintainer", "scopes": ["core"]}],)"
              R"( "enforce_tracked_path_ownership": true})");
  // Recorded long before the time it claims to have run.
  repo_.write("evidence/runs/EV-1.json",
              R"({"id": "EV-1", "timestamp": "2099-01-01T00:00:00Z", "timestamp_basis": "git-recording",)"
              R"( "work_item": "001", "result": "passed", "commands": [], "artifacts": [], "environment": {}})");
  const std::string leftover = "zul.previous-" + std::to_string(graph::testing::ended_process_id()) + "-1";
  repo_.write(leftover + "/nodes/shard-0000.jsonl", "committed\n");
  for (const bool below : {true, false}) {
    SCOPED_TRACE(below ? "a root below the top" : "a root at the top");
    const fs::path top = below ? this->top() : root();
    fs::remove_all(top / ".git");
    git(top, "init -q");
    git(top, "add -A");
    git(top, "commit -qm governed");
    repo_.write(leftover + "/nodes/shard-0000.jsonl", "edited, not yet committed\n");
    const auto kept = tree_picture(root() / leftover);

    // As the checkout's owner: the recording commit is compared, below the
    // top too, and what git tracks is kept.
    const json::Value owned = respond("validate", "{}");
    EXPECT_EQ(messages_of(owned, "evidence.timestamp-after-recording").size(), 1u) << json::write_compact(owned);
    EXPECT_TRUE(messages_of(owned, "owners.tracked-paths-unknown").empty()) << json::write_compact(owned);
    EXPECT_TRUE(messages_of(owned, "graph.store-leftover").empty()) << json::write_compact(owned);

    const GitRefusesTheCheckout refusing(top);
    const std::string refusal = "detected dubious ownership in repository at '" + top.string() + "'";
    const std::string way_out = "run the engine as the user who owns the checkout, or mark the directory safe in "
                                "your own git configuration (`git config --global --add safe.directory " +
                                top.string() + "`), then send the request again";
    const std::string reason = "git refuses the repository of " + root().string() + ": " + refusal;
    const json::Value validated = respond("validate", "{}");
    const std::string shown = json::write_compact(validated);
    EXPECT_FALSE(*validated.get("result")->get("valid")->as_bool()) << shown;
    EXPECT_EQ(messages_of(validated, "owners.tracked-paths-unknown"),
              std::vector<std::string>{"enforce_tracked_path_ownership is on, but the tracked paths cannot be judged: " +
                                       reason + "; " + way_out})
        << shown;
    EXPECT_EQ(messages_of(validated, "evidence.recording-unknown"),
              std::vector<std::string>{"timestamp_basis 'git-recording' of this run cannot be checked against the "
                                       "recording commit: " +
                                       reason + "; " + way_out})
        << shown;
    const std::vector<std::string> unjudged = {
        "'" + leftover +
        "' is named like a store leftover of a writer that no longer runs, but whether git tracks it cannot be "
        "told, so it is kept, and counts as the repository's content: " +
        reason + "; " + way_out};
    EXPECT_EQ(messages_of(validated, "graph.store-leftover-unjudged"), unjudged) << shown;
    EXPECT_EQ(messages_of(respond("graph.status", "{}"), "graph.store-leftover-unjudged"), unjudged);
    if (below) {
      // Which repository holds the root cannot be told: nor whether a
      // request holds its lock, and no request may take it.
      EXPECT_EQ(messages_of(validated, "mutation.lock-failed"),
                std::vector<std::string>{"cannot tell whether a request holds the repository's lock, so no unfinished "
                                         "apply was looked for: " +
                                         reason + "; " + way_out})
          << shown;
      const json::Value built = respond("graph.build", "{}");
      EXPECT_EQ(own_code(built), "mutation.lock-failed") << json::write_compact(built);
    } else {
      const json::Value built = respond("graph.build", "{}");
      EXPECT_TRUE(ok(built)) << json::write_compact(built);
      EXPECT_EQ(messages_of(built, "graph.ignore-unchecked"),
                std::vector<std::string>{"git did not say whether it ignores the store's files, so the store was "
                                         "enabled without that check: " +
                                         reason + "; " + way_out})
          << json::write_compact(built);
      EXPECT_TRUE(fs::exists(root() / "zul" / "manifest.json"));
    }
    EXPECT_EQ(tree_picture(root() / leftover), kept);
  }
}

// The caller's GIT_CEILING_DIRECTORIES does not make a root below the top of
// a work tree "no repository"; where git still sees none though a ".git"
// stands above the root, nothing counts as a leftover and nothing is removed.
TEST_F(RepositoryLocationTest, ACeilingDoesNotHideTheRepositoryAndNoAnswerRemovesNothing) {
  git(top(), "init -q");
  const std::string leftover = "zul.previous-" + std::to_string(graph::testing::ended_process_id()) + "-1";
  repo_.write(leftover + "/notes.txt", "committed\n");
  git(top(), "add -A");
  git(top(), "commit -qm governed");
  repo_.write(leftover + "/notes.txt", "edited, not yet committed\n");
  {
    const vantorel::testing::ScopedEnvironment ceiling({{"GIT_CEILING_DIRECTORIES", top().string()}});
    const json::Value built = respond("graph.build", "{}");
    EXPECT_TRUE(ok(built)) << json::write_compact(built);
    // The enclosing repository's lock, taken.
    EXPECT_TRUE(fs::exists(top() / ".git" / std::string(kLockFileName)));
  }
  EXPECT_EQ(validation::testing::read_file(root() / leftover / "notes.txt"), "edited, not yet committed\n");

  // A ".git" above that git takes for none: git answers "not a git
  // repository", which cannot say what the repository above tracks.
  fs::rename(top() / ".git", repo_.outside() / "git-aside");
  fs::create_directory(top() / ".git");
  const json::Value validated = respond("validate", "{}");
  EXPECT_EQ(messages_of(validated, "graph.store-leftover-unjudged").size(), 1u) << json::write_compact(validated);
  const json::Value built = respond("graph.build", "{}");
  EXPECT_TRUE(ok(built)) << json::write_compact(built);
  EXPECT_EQ(validation::testing::read_file(root() / leftover / "notes.txt"), "edited, not yet committed\n");
  fs::remove_all(top() / ".git");
}

// Whether /proc/locks lists a lock request blocked on the file of inode `inode`.
bool blocked_on(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string key = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(key) != std::string::npos) return true;
  return false;
}

// Waits for `ready`, a minute at most: it comes at once unless the code is
// wrong (a busy machine only makes it later), and then the test fails with
// its message instead of waiting on.
bool eventually(const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Memory shared with the processes forked after it is made.
template <class T>
class Shared {
 public:
  Shared() {
    void* memory = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(memory, MAP_FAILED);
    value_ = new (memory) T();
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    value_->~T();
    ::munmap(value_, sizeof(T));
  }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_ = nullptr;
};

// How many processes hold the lock, and whether two ever did at once.
struct HolderCounts {
  std::atomic<int> holders{0};
  std::atomic<bool> together{false};
};

// A process that takes the repository's lock as a request does, holds it
// until told, and counts the holders meanwhile. However the lock misbehaves,
// the test never waits on it: a holder that cannot let go in seconds is
// killed, and so is every holder still there when the test ends.
class Holder {
 public:
  Holder(const fs::path& root, HolderCounts& counts) {
    int release[2];
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release[1]);
      auto lock = lock_repository(root);
      if (!lock || !*lock) {
        state_->store(State::Failed);
        ::_exit(0);
      }
      if (counts.holders.fetch_add(1) != 0) counts.together = true;
      state_->store(State::Holds);
      // Until the test lets go: a byte comes (the pipe's end is no sign,
      // as every later holder's process has a copy of its writing end).
      char byte;
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      state_->store(State::LetGo);
      counts.holders.fetch_sub(1);
      ::_exit(0);  // the lock goes with the process
    }
    ::close(release[0]);
    release_ = release[1];
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool holds() const { return state_->load() == State::Holds; }
  bool failed() const { return state_->load() == State::Failed; }
  // Tells it to let go of the lock; true once it has, within seconds.
  bool let_go() {
    if (release_ >= 0) {
      EXPECT_EQ(::write(release_, "x", 1), 1);
    }
    return eventually([&] { return state_->load() == State::LetGo; });
  }

 private:
  enum class State { Waits, Holds, Failed, LetGo };
  Shared<std::atomic<State>> state_;
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST_F(RepositoryLocationTest, ALockFileDeletedUnderItsHolderKeepsEveryOtherRequestWaiting) {
  git(root(), "init -q");
  const fs::path lock = root() / ".git" / std::string(kLockFileName);
  Shared<HolderCounts> counts;
  Holder first(root(), *counts);
  ASSERT_TRUE(eventually([&] { return first.holds() || first.failed(); })) << "the first request took no lock";
  ASSERT_TRUE(first.holds());
  const ino_t first_file = inode_of(lock);
  // One request waits on the file, opened before it is deleted (as one
  // deletes a stale lock file); one comes after, makes a new file and locks
  // it, and waits on the git directory.
  Holder opened_before(root(), *counts);
  ASSERT_TRUE(eventually([&] { return blocked_on(first_file); })) << "the second request did not wait";
  fs::remove(lock);
  Holder came_after(root(), *counts);
  ASSERT_TRUE(eventually([&] { return blocked_on(inode_of(root() / ".git")); })) << "the later request did not wait";
  EXPECT_FALSE(opened_before.holds() || came_after.holds());

  // Once the holder is done, the later request holds both; the earlier one,
  // whose file is gone, waits for the file that stands at the name now.
  ASSERT_TRUE(first.let_go()) << "the first request did not let go";
  ASSERT_TRUE(eventually([&] { return came_after.holds(); })) << "the later request did not take the lock";
  const ino_t second_file = inode_of(lock);
  EXPECT_NE(second_file, first_file);
  ASSERT_TRUE(eventually([&] { return blocked_on(second_file); })) << "the earlier request did not wait again";
  EXPECT_FALSE(opened_before.holds());
  ASSERT_TRUE(came_after.let_go()) << "the later request did not let go";
  ASSERT_TRUE(eventually([&] { return opened_before.holds(); })) << "the earlier request did not take the lock";
  ASSERT_TRUE(opened_before.let_go()) << "the earlier request did not let go";
  EXPECT_FALSE(counts->together) << "two requests held the lock at once";
}

// Fails every lock file's open, as a system that refuses it would.
class RefusedLockOpen final : public platform::FsFaults {
 public:
  RefusedLockOpen() : previous_(platform::install_fs_faults(this)) {}
  ~RefusedLockOpen() override { platform::install_fs_faults(previous_); }
  std::optional<platform::OsError> before(platform::FsStep step, const fs::path&) override {
    if (step == platform::FsStep::LockFile) return platform::OsError{EACCES};
    return std::nullopt;
  }

 private:
  platform::FsFaults* previous_;
};

TEST_F(RepositoryLocationTest, TheProbeTellsAFreeLockFromAHeldOneAndSaysWhenItCannotTell) {
  git(root(), "init -q");
  const fs::path lock = root() / ".git" / std::string(kLockFileName);
  const std::string cannot = "cannot tell whether a request holds the repository's lock " + lock.string() +
                             ", so no unfinished apply was looked for: ";
  const std::string removal = ", not a regular file; remove it, and the next request makes the file";
  std::optional<Result<std::optional<RepositoryLock>, std::string>> held;
  std::optional<RefusedLockOpen> refused;
  struct Case {
    std::string name;
    std::function<void()> make;
    LockProbe::State state;
    std::string reason;
  } cases[] = {
      {"no lock file", [] {}, LockProbe::State::Free, ""},
      {"a lock file nobody holds", [&] { repo_.write_at(lock, ""); }, LockProbe::State::Free, ""},
      {"held", [&] { held.emplace(lock_repository(root())); }, LockProbe::State::Held, ""},
      {"held, its file deleted since",
       [&] {
         held.emplace(lock_repository(root()));
         fs::remove(lock);
       },
       LockProbe::State::Held, ""},
      {"a directory", [&] { fs::create_directory(lock); }, LockProbe::State::Unknown,
       cannot + "it is a directory" + removal},
      {"a link", [&] { fs::create_symlink(root() / "AGENTS.md", lock); }, LockProbe::State::Unknown,
       cannot + "it is a symbolic link" + removal},
      {"a dangling link", [&] { fs::create_symlink(root() / "missing", lock); }, LockProbe::State::Unknown,
       cannot + "it is a symbolic link" + removal},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, LockProbe::State::Unknown,
       cannot + "it is a pipe, a socket or a device" + removal},
      {"an open the system refuses", [&] { refused.emplace(); }, LockProbe::State::Unknown,
       cannot + "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lock);
    c.make();
    if (held) {
      ASSERT_TRUE(*held && **held);
    }
    const LockProbe probe = probe_repository_lock(root());
    EXPECT_EQ(probe.state, c.state);
    EXPECT_EQ(probe.reason, c.reason);
    // Free: the lock is held shared, and the root's journal is where a writer keeps it.
    EXPECT_EQ(probe.place.has_value(), c.state == LockProbe::State::Free);
    EXPECT_EQ(probe.shared_directory.has_value(), c.state == LockProbe::State::Free);
    if (probe.place) {
      EXPECT_EQ(probe.place->journal_name, kJournalFileName);
    }
    held.reset();
    refused.reset();
  }
  fs::remove(lock);
}

}  // namespace
}  // namespace vantorel::mutation
