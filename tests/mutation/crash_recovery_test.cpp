// An apply that a kill ends half-way is rolled back by the next request that
// takes the repository's lock, from the journal the apply keeps beside it,
// all of it or (when a target changed since) none of it, and both "validate"
// and the recovering answer say so; a rollback killed in turn is finished by
// the next one; a journal that was tampered with never carries a write
// outside the root, and one larger than it says, or than any apply writes,
// or naming more than its writers do, is refused from its first bytes, by
// "validate" and the recovery alike. A lock that cannot be taken stops every
// write before it begins; "validate" says nothing of the journal of an apply
// that holds the lock; the planning copy of a request killed while it planned
// goes at the next plan.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "digest/sha256.hpp"
#include "engine/front.hpp"
#include "json/reader.hpp"
#include "mutation/journal.hpp"
#include "mutation/scratch.hpp"
#include "killed_request.hpp"
#include "mutation_fixture.hpp"
#include "graph/test_support.hpp"
#include "platform/clock.hpp"
#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "platform/writer_liveness.hpp"
#include "protocol/protocol.hpp"
#include "support/child_wait.hpp"
#include "support/directory_watch.hpp"
#include "support/engine_answer.hpp"
#include "support/engine_in_process.hpp"
#include "support/engine_runner.hpp"
#include "support/git_fixture.hpp"

namespace vantorel::mutation {
namespace {

using testing::PlanningTest;
using testing::tree_picture;
using vantorel::testing::own_code;
using vantorel::testing::own_message;
using vantorel::testing::warning;
namespace fs = std::filesystem;

// Whether AddressSanitizer or ThreadSanitizer instruments this build. They
// reserve terabytes of address space for their shadow memory, so a test
// leaves the address space unlimited under them. g++ says so with
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang defines neither and
// answers __has_feature instead (which g++ 12 does not have).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::string_view kCreateParams = R"({"title": "Audit log", "date": "2026-03-04"})";
constexpr std::string_view kDashboard = "audits/reports/dashboard.md";
const std::string kItem = "work/active/001-audit-log/";

class CrashRecoveryTest : public PlanningTest {
 protected:
  void SetUp() override {
    PlanningTest::SetUp();
    ASSERT_EQ(std::system(("git init -q '" + repo_.root().string() + "'").c_str()), 0);
  }

  std::string input(std::string_view operation, std::string_view params) const {
    return vantorel::testing::request_on(operation, repo_.root(), params);
  }

  // Runs the request in a child killed just before its file change numbered
  // `step`; true when the kill came, false when the request ended first.
  bool killed_at(std::uint64_t step, std::string_view operation, std::string_view params) const {
    return testing::request_killed_at(input(operation, params), step);
  }
  // Runs the request in a child killed just before its apply is committed
  // (the journal's removal), its writes done and validated.
  bool killed_before_commit(std::string_view operation, std::string_view params) const {
    return testing::request_killed_before(input(operation, params), platform::FsStep::Remove, kJournalFileName);
  }

  // Answers the request on the engine's own road, in this process.
  json::Value respond(std::string_view operation, std::string_view params) const {
    return vantorel::testing::respond_in_process(input(operation, params));
  }
  // The next request: it takes the lock and writes nothing of its own.
  json::Value next_request() const {
    return respond("work.amend_proposal", R"({"id": "404", "title": "t", "date": "2026-04-01"})");
  }
  static bool names(const std::string& message, const std::string& path) {
    return message.find('\'' + path + '\'') != std::string::npos;
  }

  // The working tree, without the git directory.
  std::map<std::string, std::string> work_tree() const {
    auto picture = tree_picture(repo_.root());
    std::erase_if(picture, [](const auto& entry) { return entry.first.rfind(".git", 0) == 0; });
    return picture;
  }
  // What the apply keeps in the git directory: the journal and its temporaries.
  std::vector<std::string> journal_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(repo_.root() / ".git"))
      if (entry.path().filename().string().find(kJournalFileName) != std::string::npos)
        names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path journal_path() const { return repo_.root() / ".git" / std::string(kJournalFileName); }

  // Kills the request at every step of its apply in turn. While the journal
  // waits, "validate" warns that the next request restores the apply's
  // targets; the next request finds the tree exactly as it was, with no
  // temporary sibling and no journal, and its answer names every path it
  // restored or removed. The one run that is not killed goes through. The
  // kills reach every state an apply passes through: the journal waiting
  // over an untouched tree, and for each target, its temporary sibling
  // beside it and then its new bytes in place (for those of `targets` whose
  // bytes change: `changed`), whatever the steps between.
  void expect_every_kill_rolled_back(std::string_view operation, std::string_view params,
                                     const MutationRequest& same, const std::vector<std::string>& targets,
                                     const std::vector<std::string>& changed) {
    const auto before = work_tree();
    std::set<std::string> reached;
    for (std::uint64_t step = planning_steps(same) + 1; killed_at(step, operation, params); ++step) {
      SCOPED_TRACE("killed before change " + std::to_string(step));
      const auto killed = work_tree();
      const bool waits = fs::exists(journal_path());
      if (waits && killed == before) reached.insert("journal over the tree as it was");
      for (const std::string& target : targets) {
        const auto now = killed.find(target);
        const auto was = before.find(target);
        if (waits && now != killed.end() && (was == before.end() || was->second != now->second))
          reached.insert("written " + target);
        const std::size_t slash = target.rfind('/');
        const std::string sibling = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".tmp-";
        for (const auto& [path, content] : killed)
          if (waits && path.rfind(sibling, 0) == 0) reached.insert("temporary of " + target);
      }
      const std::optional<std::string> notice = warning(respond("validate", "{}"), "mutation.unfinished-apply");
      ASSERT_EQ(notice.has_value(), waits);
      for (const std::string& target : targets) {
        if (notice) {
          EXPECT_TRUE(names(*notice, target)) << *notice;
        }
      }

      const json::Value next = next_request();
      EXPECT_EQ(own_code(next), "mutation.work-not-found") << json::write_compact(next);
      const std::optional<std::string> recovered = warning(next, "mutation.recovered");
      ASSERT_EQ(recovered.has_value(), waits) << json::write_compact(next);
      for (const auto& [path, content] : killed) {
        const auto was = before.find(path);
        if (recovered && path.find(".tmp-") == std::string::npos && (was == before.end() || was->second != content)) {
          EXPECT_TRUE(names(*recovered, path)) << path << " in " << *recovered;
        }
      }
      EXPECT_EQ(work_tree(), before);
      EXPECT_EQ(journal_files(), std::vector<std::string>{});
    }
    std::set<std::string> expected = {"journal over the tree as it was"};
    for (const std::string& target : targets) expected.insert("temporary of " + target);
    for (const std::string& target : changed) expected.insert("written " + target);
    EXPECT_EQ(reached, expected);
    EXPECT_NE(work_tree(), before);
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
  }
};

TEST_F(CrashRecoveryTest, AKilledCreateIsRolledBackByTheNextRequest) {
  // A running writer's temporary (one that holds its lock, as a writer in
  // another process-id namespace does) is not the killed apply's to remove,
  // nor anyone's while it runs.
  const std::string running = "audits/reports/.dashboard.md.tmp-" +
                              std::to_string(vantorel::graph::testing::ended_process_id()) + "-" +
                              std::to_string(platform::unix_time_ns()) + "-3";
  repo_.write(running, "another writer's\n");
  const platform::WriterLock held = platform::WriterLock::hold(repo_.root() / running);
  ASSERT_TRUE(held.held());
  const std::vector<std::string> targets = {std::string(kDashboard), kItem + "README.md", kItem + "work-item.json"};
  expect_every_kill_rolled_back("work.create", kCreateParams, create("Audit log"), targets, targets);
  EXPECT_TRUE(fs::exists(repo_.root() / "work/active/001-audit-log/README.md"));
  EXPECT_TRUE(repo_.validate().empty());
}

TEST_F(CrashRecoveryTest, AKilledAmendIsRolledBackByTheNextRequest) {
  const json::Value proposed = respond("work.propose", R"({"title": "Draft", "date": "2026-03-04"})");
  ASSERT_TRUE(*proposed.get("result")->get("success")->as_bool()) << json::write_compact(proposed);
  expect_every_kill_rolled_back("work.amend_proposal", R"({"id": "001", "title": "Final", "date": "2026-04-01"})",
                                AmendWorkItem{"001", WorkItemEdits::title_only("Final"), "2026-04-01"},
                                {std::string(kDashboard), "work/proposed/001-draft/work-item.json"},
                                // The page lists no proposal's title: its bytes stay.
                                {"work/proposed/001-draft/work-item.json"});
  EXPECT_NE(validation::testing::read_file(repo_.root() / "work/proposed/001-draft/work-item.json")
                .find("\"title\": \"Final\""),
            std::string::npos);
}

TEST_F(CrashRecoveryTest, AGraphWriteAlsoRollsBackAnUnfinishedApplyFirst) {
  // The store's writers take the same lock, and the graph they write must
  // not hold a half-applied work item.
  const auto before = work_tree();
  // Past the journal and the item's directories: the record is written.
  ASSERT_TRUE(killed_at(planning_steps(create("Audit log")) + 9, "work.create", kCreateParams));
  ASSERT_NE(work_tree(), before);
  const json::Value built = respond("graph.build", "{}");
  EXPECT_TRUE(*built.get("ok")->as_bool()) << json::write_compact(built);
  EXPECT_FALSE(fs::exists(repo_.root() / "work/active/001-audit-log"));
  // Its answer, whatever the operation, says what it undid.
  const std::optional<std::string> recovered = warning(built, "mutation.recovered");
  ASSERT_TRUE(recovered) << json::write_compact(built);
  EXPECT_TRUE(names(*recovered, "work/active/001-audit-log")) << *recovered;
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
}

TEST_F(CrashRecoveryTest, ATargetChangedSinceTheCrashLeavesTheWholeApplyAsItIs) {
  const std::string dashboard = validation::testing::read_file(repo_.root() / kDashboard);
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string changed;
  } cases[] = {
      {"README edited", [&] { repo_.write(kItem + "README.md", "# Mine\n"); }, kItem + "README.md"},
      {"record edited", [&] { repo_.write(kItem + "work-item.json", "{}\n"); }, kItem + "work-item.json"},
      {"dashboard edited", [&] { repo_.write(std::string(kDashboard), "# Dashboard\n"); }, std::string(kDashboard)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Killed after its last write, while its post-state validation runs.
    ASSERT_TRUE(killed_before_commit("work.create", kCreateParams));
    ASSERT_TRUE(fs::exists(journal_path()));
    // The tree is whole and valid; "validate" says it is about to be undone.
    const json::Value validated = respond("validate", "{}");
    EXPECT_TRUE(*validated.get("result")->get("valid")->as_bool()) << json::write_compact(validated);
    const std::optional<std::string> notice = warning(validated, "mutation.unfinished-apply");
    ASSERT_TRUE(notice) << json::write_compact(validated);
    EXPECT_TRUE(names(*notice, kItem + "README.md")) << *notice;

    c.change();
    const auto changed = work_tree();
    const json::Value next = next_request();
    EXPECT_EQ(own_code(next), "mutation.work-not-found") << json::write_compact(next);
    EXPECT_EQ(work_tree(), changed);  // every byte as it was left
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
    const std::optional<std::string> recovered = warning(next, "mutation.recovered");
    ASSERT_TRUE(recovered) << json::write_compact(next);
    EXPECT_EQ(recovered->rfind("unfinished apply not rolled back, since '" + c.changed + "' changed after it: ", 0), 0u)
        << *recovered;
    for (const std::string& target : {std::string(kDashboard), kItem + "README.md", kItem + "work-item.json"})
      EXPECT_TRUE(names(*recovered, target)) << *recovered;

    fs::remove_all(repo_.root() / "work");
    repo_.write(std::string(kDashboard), dashboard);
  }
}

TEST_F(CrashRecoveryTest, AKilledRollbackIsFinishedByTheNextWithNoTemporaryLeft) {
  const auto before = work_tree();
  const std::string record = kItem + "work-item.json";
  // What the killed rollbacks left while the journal still waited, whatever
  // the steps between: each part of the undo done, and the dashboard's
  // restore half-way.
  std::set<std::string> reached;
  for (std::uint64_t step = 1;; ++step) {
    SCOPED_TRACE("rollback killed before its change " + std::to_string(step));
    ASSERT_TRUE(killed_before_commit("work.create", kCreateParams));
    // The request rolling it back is killed in turn.
    if (!killed_at(step, "work.amend_proposal", R"({"id": "404", "title": "t", "date": "2026-04-01"})")) break;
    const auto killed = work_tree();
    if (fs::exists(journal_path())) {
      if (!decode_journal(validation::testing::read_file(journal_path())).value().restorers.empty())
        reached.insert("the rollback named in the journal");
      if (killed.at(std::string(kDashboard)) == before.at(std::string(kDashboard)))
        reached.insert("the dashboard restored");
      for (const auto& [path, content] : killed)
        if (path.rfind("audits/reports/.dashboard.md.tmp-", 0) == 0) reached.insert("the dashboard's restore half-way");
      if (killed.count(kItem + "README.md") == 0) reached.insert("the README removed");
      if (killed.count(record) == 0) reached.insert("the record removed");
      if (killed.count("work") == 0) reached.insert("the directories removed");
    }
    const json::Value next = next_request();
    EXPECT_EQ(own_code(next), "mutation.work-not-found") << json::write_compact(next);
    EXPECT_EQ(work_tree(), before);  // no temporary sibling of either process
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
  }
  EXPECT_EQ(reached, (std::set<std::string>{"the rollback named in the journal", "the dashboard restored",
                                            "the dashboard's restore half-way", "the README removed",
                                            "the record removed", "the directories removed"}));
  EXPECT_EQ(work_tree(), before);
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
}

TEST_F(CrashRecoveryTest, AJournalLargerThanItSaysOrThanAnyApplyWritesIsRefusedFromItsFirstBytes) {
  // Sparse files of 3 GiB: the requests run in a child whose address space
  // (where the sanitizers leave it to be limited) has room for far less, so
  // reading one whole ends the child instead of answering.
  const std::string whole =
      encode_journal(ApplyJournal{4242, {}, {{std::string(kDashboard), "old\n", digest::sha256_hex("new\n")}}, {}});
  struct Case {
    std::string name, first_bytes, damage;
  } cases[] = {
      {"zeros", "", "not a journal"},
      {"a whole journal, then zeros", whole, "longer than its header says"},
      {"the first line of the older format, then zeros", "vantorel-mutation-journal 1\n",
       "longer than its header says"},
      {"a first line that tells its size truly", "vantorel-mutation-journal 2 3221225472 11\n",
       "larger than any apply writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(journal_path(), std::ios::binary | std::ios::trunc);
      out << c.first_bytes;
    }
    ASSERT_EQ(::truncate(journal_path().c_str(), off_t{3} << 30), 0);
    const std::string expected = "unfinished apply journal is damaged (" + c.damage + ")";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!kSanitized) {
        const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        rlimit room{std::uint64_t{1} << 30, limit.rlim_max};
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        room.rlim_cur += pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        ::setrlimit(RLIMIT_AS, &room);
      }
      try {
        const json::Value next = next_request();
        const std::optional<std::string> notice = warning(respond("validate", "{}"), "mutation.unfinished-apply");
        const bool refused = own_code(next) == "mutation.recovery-failed" && own_message(next).rfind(expected, 0) == 0;
        ::_exit(refused && notice && notice->rfind(expected, 0) == 0 ? 0 : 1);
      } catch (...) {
        ::_exit(2);  // out of memory, say
      }
    }
    const std::optional<int> status = vantorel::testing::wait_for_child(pid);
    ASSERT_TRUE(status) << "the requests on the journal did not end within "
                        << vantorel::testing::kChildLimit.count() << " s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(fs::file_size(journal_path()), std::uintmax_t{3} << 30);  // kept for whoever checks the tree
  }
  fs::remove(journal_path());
}

TEST_F(CrashRecoveryTest, AHeadNamingMoreThanItsWritersDoIsRefusedBeforeAnyTargetIsLookedAt) {
  // A recovery reads every target it names and removes the temporaries of
  // every process it names beside them: a head of thousands of each is
  // damage, found while the head is read. The targets lie in a directory of
  // their own that nothing else reads: the system tells of every look into
  // it, and a refused head gets none.
  auto journal_of = [](std::size_t restorers, std::size_t targets, std::size_t directories) {
    ApplyJournal journal{4242, {}, {}, {}};
    for (std::size_t i = 0; i < restorers; ++i) journal.restorers.push_back(static_cast<std::uint32_t>(4000001 + i));
    for (std::size_t i = 0; i < targets; ++i)
      journal.targets.push_back({"targets/t" + std::to_string(i), std::nullopt, digest::sha256_hex("new\n")});
    for (std::size_t i = 0; i < directories; ++i) journal.directories.push_back("made/d" + std::to_string(i));
    return encode_journal(journal);
  };
  struct Case {
    std::string name, bytes, damage;  // no damage: rolled back
  } cases[] = {
      {"20,000 restorers of 100 targets", journal_of(20000, 100, 0), "too many restorers"},
      {"one restorer too many", journal_of(kMaxJournalRestorers + 1, 1, 0), "too many restorers"},
      {"one target too many", journal_of(1, kMaxJournalTargets + 1, 0), "too many targets"},
      {"one directory too many", journal_of(1, 1, kMaxJournalDirectories + 1), "too many directories"},
      {"every count at its bound", journal_of(kMaxJournalRestorers, kMaxJournalTargets, kMaxJournalDirectories), ""},
  };
  fs::create_directory(repo_.root() / "targets");
  const auto before = work_tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo_.write_at(journal_path(), c.bytes);
    const std::optional<std::string> notice = warning(respond("validate", "{}"), "mutation.unfinished-apply");
    ASSERT_TRUE(notice);
    vantorel::testing::DirectoryWatch targets(repo_.root() / "targets");
    ASSERT_TRUE(targets.watching());
    const json::Value next = next_request();
    const std::size_t looks = targets.take().size();
    EXPECT_EQ(work_tree(), before);
    if (c.damage.empty()) {
      EXPECT_GT(looks, 0u);  // a head within the bounds is rolled back: its targets are looked at
      EXPECT_EQ(notice->rfind("unfinished apply: the next request that takes the lock restores 'targets/t", 0), 0u)
          << *notice;
      EXPECT_EQ(warning(next, "mutation.recovered"), "unfinished apply rolled back: nothing was left to restore");
      EXPECT_FALSE(fs::exists(journal_path()));
      continue;
    }
    EXPECT_EQ(looks, 0u);
    const std::string expected = damaged_journal_message(c.damage, journal_path());
    EXPECT_EQ(*notice, expected);
    EXPECT_EQ(own_code(next), "mutation.recovery-failed") << json::write_compact(next);
    EXPECT_EQ(own_message(next), expected);
  }
}

TEST_F(CrashRecoveryTest, RecoveriesKilledOverAndOverNeverOutgrowTheJournal) {
  // A journal at the bound of its restorers, from earlier engines that added
  // one per killed recovery: a recovery removes their temporaries and names
  // itself alone, so each kill is finished by the next request still.
  const std::string dashboard = validation::testing::read_file(repo_.root() / kDashboard);
  const auto before = work_tree();
  ApplyJournal journal{4242, {}, {{std::string(kDashboard), dashboard, digest::sha256_hex("applied\n")}}, {}};
  // Ids that no process may have now, or one that started after the
  // temporary below was named: either way its writer has ended.
  const std::uint32_t first = platform::process_id_limit() - 1 - kMaxJournalRestorers;
  for (std::uint32_t i = 0; i < kMaxJournalRestorers; ++i) journal.restorers.push_back(first + i);
  const std::string temporary =
      "audits/reports/.dashboard.md.tmp-" + std::to_string(first + 4) + "-1-1";  // a restorer's
  // What the killed recoveries left while the journal still waited,
  // whatever the steps between.
  std::set<std::string> reached;
  for (std::uint64_t step = 1;; ++step) {
    SCOPED_TRACE("recovery killed before its change " + std::to_string(step));
    repo_.write(std::string(kDashboard), "applied\n");
    repo_.write(temporary, "half a restore\n");
    repo_.write_at(journal_path(), encode_journal(journal));
    if (!killed_at(step, "work.amend_proposal", R"({"id": "404", "title": "t", "date": "2026-04-01"})")) break;
    if (fs::exists(journal_path())) {
      const ApplyJournal left = decode_journal(validation::testing::read_file(journal_path())).value();
      EXPECT_TRUE(left.restorers == journal.restorers || left.restorers.size() == 1) << left.restorers.size();
      if (!fs::exists(repo_.root() / temporary)) reached.insert("the earlier restorers' temporary removed");
      if (left.restorers.size() == 1) reached.insert("the recovery named alone");
      if (validation::testing::read_file(repo_.root() / kDashboard) == dashboard) reached.insert("the dashboard restored");
    }
    const json::Value next = next_request();
    EXPECT_EQ(own_code(next), "mutation.work-not-found") << json::write_compact(next);
    EXPECT_EQ(work_tree(), before);
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
  }
  EXPECT_EQ(reached, (std::set<std::string>{"the earlier restorers' temporary removed", "the recovery named alone",
                                            "the dashboard restored"}));
  EXPECT_EQ(work_tree(), before);
}

// A recovery removes the temporaries that the processes its journal names
// left, and nothing else: a name no writer makes, a file git tracks, and a
// temporary of an id the journal names that a process took since the apply
// ended (one that writes without the lock, "dashboard.write", and may be at
// work on it) all stay.
TEST_F(CrashRecoveryTest, ARecoveryRemovesOnlyTheTemporariesItsEndedWritersLeft) {
  const std::string dashboard = validation::testing::read_file(repo_.root() / kDashboard);
  const vantorel::graph::testing::RunningProcess reused;  // took the apply's id after it ended
  const std::string id = std::to_string(reused.id());
  const std::string now = std::to_string(platform::unix_time_ns());
  const std::string at = "audits/reports/.dashboard.md.tmp-";
  const std::vector<std::pair<std::string, bool>> temporaries = {
      // path, removed
      {at + id + "-1-1", true},         // named by the apply, long before the process of its id started
      {at + id + "-" + now + "-2", false},  // named by the process that holds the id now
      {at + "0" + id + "-1-3", false},  // no writer's name
      {at + id + "-1-4", false},        // tracked by git
  };
  for (const auto& [path, removed] : temporaries) repo_.write(path, "half a write\n");
  vantorel::graph::testing::git(repo_.root(), "add -- " + temporaries.back().first);
  repo_.write(std::string(kDashboard), "applied\n");
  const JournalTarget target{std::string(kDashboard), dashboard, digest::sha256_hex("applied\n")};
  repo_.write_at(journal_path(), encode_journal(ApplyJournal{reused.id(), {}, {target}, {}}));
  // Recovered in a process of its own: running git, the engine ends the
  // children it did not start, the running process above among them.
  const pid_t recovering = ::fork();
  if (recovering == 0) {
    (void)next_request();
    ::_exit(0);
  }
  ASSERT_TRUE(vantorel::testing::wait_for_child(recovering))
      << "the recovering request did not end within " << vantorel::testing::kChildLimit.count() << " s";
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
  EXPECT_EQ(validation::testing::read_file(repo_.root() / kDashboard), dashboard);
  for (const auto& [path, removed] : temporaries) EXPECT_EQ(fs::exists(repo_.root() / path), !removed) << path;
}

// Where git cannot say what it tracks, a temporary that an ended writer the
// journal names left is kept, as it may be the repository's, and the
// recovery's answer names it with git's reason.
TEST_F(CrashRecoveryTest, ATemporaryKeptWhereGitCannotSayIsNamed) {
  const std::string dashboard = validation::testing::read_file(repo_.root() / kDashboard);
  const std::uint32_t writer = vantorel::graph::testing::ended_process_id();
  const std::string temporary = "audits/reports/.dashboard.md.tmp-" + std::to_string(writer) + "-1-1";
  repo_.write(temporary, "half a write\n");
  repo_.write(std::string(kDashboard), "applied\n");
  const JournalTarget target{std::string(kDashboard), dashboard, digest::sha256_hex("applied\n")};
  repo_.write_at(journal_path(), encode_journal(ApplyJournal{writer, {}, {target}, {}}));
  const vantorel::testing::GitRefusesTheCheckout refusing(repo_.root());
  const json::Value next = next_request();
  const std::optional<std::string> recovered = warning(next, "mutation.recovered");
  ASSERT_TRUE(recovered) << json::write_compact(next);
  EXPECT_EQ(recovered->rfind("unfinished apply rolled back: restored '" + std::string(kDashboard) + "'; kept '" +
                                 temporary +
                                 "', temporaries of its writers, since whether git tracks them cannot be told: git "
                                 "refuses the repository of ",
                             0),
            0u)
      << *recovered;
  EXPECT_TRUE(fs::exists(repo_.root() / temporary));
  EXPECT_EQ(validation::testing::read_file(repo_.root() / kDashboard), dashboard);
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
}

TEST_F(CrashRecoveryTest, ValidateAndTheRecoveryJudgeAJournalAlike) {
  // Killed after its last write: the journal holds the dashboard's bytes from before.
  ASSERT_TRUE(killed_before_commit("work.create", kCreateParams));
  const std::string whole = validation::testing::read_file(journal_path());
  const std::size_t body = whole.find("before ");
  ASSERT_NE(body, std::string::npos);
  auto resealed = [](std::string bytes) {
    bytes.resize(bytes.size() - std::string_view("sha256 64\n").size() - 65);
    return bytes + "sha256 64\n" + digest::sha256_hex(bytes) + "\n";
  };
  std::string flipped = whole;
  flipped[body + 20] ^= 1;
  std::string renamed = whole;
  renamed[body + 1] = 'x';
  std::string digit = whole;
  digit[digit.size() - 2] = digit[digit.size() - 2] == '0' ? '1' : '0';
  const fs::path elsewhere = repo_.outside() / "journal";
  repo_.write_at(elsewhere, whole);
  struct Case {
    std::string name;
    std::function<void()> place;
    std::string damage;
  } cases[] = {
      {"a body byte flipped", [&] { repo_.write_at(journal_path(), flipped); }, "checksum mismatch"},
      {"a digit of the seal changed", [&] { repo_.write_at(journal_path(), digit); }, "checksum mismatch"},
      {"a body field renamed and sealed again", [&] { repo_.write_at(journal_path(), resealed(renamed)); },
       "malformed field"},
      {"a link to a whole journal", [&] { fs::create_symlink(elsewhere, journal_path()); }, "a symbolic link"},
      {"a dangling link", [&] { fs::create_symlink(repo_.outside() / "none", journal_path()); }, "a symbolic link"},
      {"a directory", [&] { fs::create_directory(journal_path()); }, "not a regular file"},
      {"a target named past what the system holds",
       [&] {
         repo_.write_at(journal_path(),
                        encode_journal(ApplyJournal{
                            4242, {}, {{"work/" + std::string(300, 'n'), std::nullopt, digest::sha256_hex("x")}}, {}}));
       },
       "invalid path"},
  };
  const auto killed = work_tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(journal_path());
    c.place();
    const std::string expected = damaged_journal_message(c.damage, journal_path());
    EXPECT_EQ(warning(respond("validate", "{}"), "mutation.unfinished-apply"), expected);
    const json::Value next = next_request();
    EXPECT_EQ(own_code(next), "mutation.recovery-failed") << json::write_compact(next);
    EXPECT_EQ(own_message(next), expected);
    fs::remove_all(journal_path());  // a link there would show in the picture as its target
    EXPECT_EQ(work_tree(), killed);  // nothing restored from what cannot be trusted
    EXPECT_EQ(validation::testing::read_file(elsewhere), whole);
  }
  // The journal as the apply left it is still restored, and "validate" says so first.
  repo_.write_at(journal_path(), whole);
  const std::optional<std::string> notice = warning(respond("validate", "{}"), "mutation.unfinished-apply");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(names(*notice, std::string(kDashboard))) << *notice;
  EXPECT_TRUE(warning(next_request(), "mutation.recovered"));
  EXPECT_FALSE(fs::exists(repo_.root() / "work/active/001-audit-log"));
}

TEST_F(CrashRecoveryTest, ARollbackThatFailsNamesTheJournalAndWhatToDo) {
  const std::string dashboard = validation::testing::read_file(repo_.root() / kDashboard);
  repo_.write(std::string(kDashboard), "applied\n");
  repo_.write_at(journal_path(),
                 encode_journal(ApplyJournal{
                     4242, {}, {{std::string(kDashboard), dashboard, digest::sha256_hex("applied\n")}}, {}}));
  const auto lock = lock_repository(root());
  ASSERT_TRUE(lock && *lock);
  {
    const platform::NumberedFaults failing({1}, ENOSPC);
    const auto recovered = recover_unfinished_apply(root(), **lock);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error(), "unfinished apply could not be rolled back: " + platform::OsError{ENOSPC}.text() +
                                     "; the next request that takes the lock tries again: fix what stops it, or "
                                     "check the work tree, then remove " +
                                     journal_path().string());
  }
  EXPECT_TRUE(recover_unfinished_apply(root(), **lock).value());
  EXPECT_EQ(validation::testing::read_file(repo_.root() / kDashboard), dashboard);
}

TEST_F(CrashRecoveryTest, AFailingStepUnderTheLockIsRolledBackAndDropsTheJournal) {
  // The journal's own steps included: a journal that cannot be written stops
  // the apply before its first write, and one that cannot be removed (the
  // commit) turns the apply into a rollback.
  const auto before = work_tree();
  const auto lock = lock_repository(root());
  ASSERT_TRUE(lock && *lock);
  for (std::uint64_t step = 1;; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    const MutationPlan made = plan(create("Audit log"));
    std::optional<platform::NumberedFaults> failing(std::in_place, std::vector<std::uint64_t>{step});
    std::optional<testing::TreeWrittenBeforeTheFailure> watched(std::in_place, *failing);
    const MutationOutcome outcome = apply_plan(made, ApplyOptions{{}, &**lock});
    const std::uint64_t steps = failing->counted();
    const bool written = watched->written;
    watched.reset();
    failing.reset();
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
    if (step > steps) {
      EXPECT_TRUE(outcome.success);
      break;
    }
    // Rolled back once something of the tree was written; the journal's
    // own steps before it write nothing there.
    EXPECT_EQ(outcome.rolled_back, written);
    EXPECT_EQ(work_tree(), before);
  }
}

// The system refuses to make a file in a directory that its user cannot
// write, but root, who runs the tests, is refused nothing: the refusal is
// given where the lock file is opened and made.
class UnwritableGitDirectory final : public platform::FsFaults {
 public:
  UnwritableGitDirectory() : previous_(platform::install_fs_faults(this)) {}
  ~UnwritableGitDirectory() override { platform::install_fs_faults(previous_); }
  std::optional<platform::OsError> before(platform::FsStep step, const fs::path&) override {
    if (step == platform::FsStep::LockFile) return platform::OsError{EACCES};
    return std::nullopt;
  }

 private:
  platform::FsFaults* previous_;
};

// A journal of an apply whose process ended after it wrote the dashboard:
// the next request that takes the lock would put "before\n" back.
std::string waiting_journal(const std::string& dashboard) {
  return encode_journal(ApplyJournal{4242, {}, {{std::string(kDashboard), "before\n", digest::sha256_hex(dashboard)}}, {}});
}

TEST_F(CrashRecoveryTest, ALockThatCannotBeTakenRefusesEveryLockingRequestAndWritesNothing) {
  const fs::path lock = root() / ".git" / std::string(kLockFileName);
  const fs::path outside = repo_.outside();
  repo_.write_at(outside / "lock-target", "keep\n");
  const std::string removal = ", not a regular file; remove it, and the next request makes the file";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"a directory", [&] { fs::create_directory(lock); }, "it is a directory" + removal},
      {"a link to a file", [&] { fs::create_symlink(outside / "lock-target", lock); },
       "it is a symbolic link" + removal},
      {"a dangling link", [&] { fs::create_symlink(outside / "missing", lock); }, "it is a symbolic link" + removal},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "it is a pipe, a socket or a device" + removal},
      {"an unwritable git directory", [] {}, "Permission denied (os error 13)"},
  };
  const std::pair<std::string_view, std::string_view> requests[] = {
      {"work.create", kCreateParams},
      {"work.propose", kCreateParams},
      {"work.amend_proposal", R"({"id": "404", "title": "t", "date": "2026-04-01"})"},
      {"graph.build", "{}"},
      {"graph.update", "{}"},
      {"graph.reconcile-merge", "{}"},
      {"graph.disable", "{}"},
  };
  const std::string dashboard = validation::testing::read_file(repo_.root() / kDashboard);
  for (const Case& c : cases) {
    for (const bool journal_waits : {false, true}) {
      SCOPED_TRACE(c.name + (journal_waits ? ", a journal waiting" : ""));
      fs::remove(lock);
      c.make();
      if (journal_waits) repo_.write_at(journal_path(), waiting_journal(dashboard));
      const auto before = tree_picture(repo_.root());
      const auto outside_before = tree_picture(outside);
      {
        std::optional<UnwritableGitDirectory> unwritable;
        if (c.reason.rfind("Permission denied", 0) == 0) unwritable.emplace();
        for (const auto& [operation, params] : requests) {
          SCOPED_TRACE(operation);
          // Every request takes the lock the same way before it looks at a
          // journal: one work-item change and one store writer stand for all.
          if (journal_waits && operation != "work.create" && operation != "graph.disable") continue;
          const json::Value answer = respond(operation, params);
          EXPECT_EQ(own_code(answer), "mutation.lock-failed") << json::write_compact(answer);
          if (own_code(answer) == "mutation.lock-failed") {
            EXPECT_EQ(own_message(answer), "cannot take the repository's lock " + lock.string() + ": " + c.reason);
          }
          EXPECT_EQ(tree_picture(repo_.root()), before);
        }
      }
      EXPECT_EQ(tree_picture(outside), outside_before);
      if (journal_waits) {
        // Where something else stands at the lock's name, whether a request
        // holds the lock cannot be told (it may have taken it before that
        // came), and "validate" says so rather than call the journal
        // unfinished; once the lock can be looked at again, the journal waits.
        const json::Value validated = respond("validate", "{}");
        if (c.reason.rfind("Permission denied", 0) == 0) {
          EXPECT_TRUE(warning(validated, "mutation.unfinished-apply")) << json::write_compact(validated);
        } else {
          EXPECT_FALSE(warning(validated, "mutation.unfinished-apply")) << json::write_compact(validated);
          EXPECT_EQ(warning(validated, "mutation.lock-failed"),
                    "cannot tell whether a request holds the repository's lock " + lock.string() +
                        ", so no unfinished apply was looked for: " + c.reason);
        }
        fs::remove(journal_path());
      }
    }
    fs::remove(lock);
  }
}

TEST_F(CrashRecoveryTest, ValidateSaysNothingOfTheJournalOfAProcessThatHoldsTheLock) {
  const fs::path lock = root() / ".git" / std::string(kLockFileName);
  fs::remove(lock);
  repo_.write_at(journal_path(), waiting_journal(validation::testing::read_file(repo_.root() / kDashboard)));
  // Nobody holds a lock file that is not there, and "validate" makes none.
  EXPECT_TRUE(warning(respond("validate", "{}"), "mutation.unfinished-apply"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
  {
    // The journal is that of an apply under way, not one left unfinished.
    const auto held = lock_repository(root());
    ASSERT_TRUE(held && *held);
    const json::Value validated = respond("validate", "{}");
    EXPECT_FALSE(warning(validated, "mutation.unfinished-apply")) << json::write_compact(validated);
  }
  EXPECT_TRUE(warning(respond("validate", "{}"), "mutation.unfinished-apply"));
  fs::remove(journal_path());
}

TEST_F(CrashRecoveryTest, APlanningKillLeavesNoCopyAfterTheNextPlan) {
  auto copies = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_)) names.push_back(entry.path().filename().string());
    return names;
  };
  const std::uint64_t planning = planning_steps(create("Audit log"));
  ASSERT_GE(planning, 4u);
  // Just after the copy's directory is made under its staging name (an empty
  // hidden directory), just after it is named, half-way through the copy,
  // and at planning's last change.
  for (const std::uint64_t step : {std::uint64_t{2}, std::uint64_t{3}, planning / 2, planning}) {
    SCOPED_TRACE("killed before planning step " + std::to_string(step));
    ASSERT_TRUE(killed_at(step, "work.create", kCreateParams));
    const std::vector<std::string> left = copies();
    ASSERT_EQ(left.size(), 1u);
    if (step == 2) {
      EXPECT_EQ(left[0].rfind("." + std::string(kScratchPrefix), 0), 0u) << left[0];
      EXPECT_TRUE(fs::is_empty(temp_ / left[0]));
    } else {
      EXPECT_EQ(left[0].rfind(kScratchPrefix, 0), 0u) << left[0];
    }
    (void)plan(create("Audit log"));
    EXPECT_EQ(copies(), std::vector<std::string>{});
  }
}

TEST_F(CrashRecoveryTest, APlanRemovesOnlyTheCopiesOfEndedPlannersOfItsOwnUser) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_TRUE(vantorel::testing::wait_for_child(ended)) << "a child that only exits did not end";
  const std::string prefix(kScratchPrefix);
  const std::string dead = prefix + std::to_string(ended) + "-";
  const fs::path outside = repo_.outside();
  repo_.write_at(outside / "kept/file", "keep\n");
  // A copy as a planner leaves it, with a link to outside among its entries.
  auto copy_at = [&](const fs::path& at) {
    repo_.write_at(at / "audits/reports/dashboard.md", "copied\n");
    fs::create_symlink(outside / "kept", at / "audits/link");
  };
  struct Case {
    std::string name, entry;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  // A process that took an id after a copy of that id was last changed is
  // not its planner; a planner elsewhere (another process-id namespace) is
  // known by the lock it holds on its copy.
  const vantorel::graph::testing::RunningProcess reused;
  std::vector<platform::WriterLock> held;
  std::vector<Case> cases = {
      {"an ended planner's copy", dead + "aB3xYz", copy_at, true},
      {"a running planner's copy", prefix + std::to_string(::getpid()) + "-aB3xYz", copy_at, false},
      {"a copy whose planner's id another process took since", prefix + std::to_string(reused.id()) + "-aB3xYz",
       [&](const fs::path& at) {
         copy_at(at);
         fs::last_write_time(at, fs::file_time_type::clock::now() - std::chrono::hours(1));
       },
       true},
      {"a copy of the same id changed since that process started", prefix + std::to_string(reused.id()) + "-cD4eFg",
       copy_at, false},
      {"a copy its planner holds locked elsewhere", dead + "lockd1",
       [&](const fs::path& at) {
         copy_at(at);
         held.push_back(platform::WriterLock::hold(at));
         ASSERT_TRUE(held.back().held());
       },
       false},
      {"a process id at the system's limit", prefix + std::to_string(platform::process_id_limit()) + "-aB3xYz",
       copy_at, false},
      {"a link named as a copy", dead + "link01", [&](const fs::path& at) { fs::create_symlink(outside / "kept", at); },
       false},
      {"a file named as a copy", dead + "file01", [&](const fs::path& at) { repo_.write_at(at, "x\n"); }, false},
      {"a longer unique part", dead + "aB3xYz7", copy_at, false},
      {"a process id with a leading zero", prefix + "0" + std::to_string(ended) + "-aB3xYz", copy_at, false},
      {"no process id", prefix + "aB3xYz", copy_at, false},
  };
  // Only root can give a directory to another user.
  if (::geteuid() == 0) {
    cases.push_back({"another user's copy", dead + "other1",
                     [&](const fs::path& at) {
                       copy_at(at);
                       ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
                     },
                     false});
  }
  for (const Case& c : cases) c.make(temp_ / c.entry);
  const auto outside_before = tree_picture(outside);
  // Planned in a process of its own: running git, the engine ends the
  // children it did not start, the running process above among them.
  const pid_t planner = ::fork();
  if (planner == 0) {
    (void)plan(create("Audit log"));
    ::_exit(0);
  }
  ASSERT_TRUE(vantorel::testing::wait_for_child(planner))
      << "the planner did not end within " << vantorel::testing::kChildLimit.count() << " s";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(temp_ / c.entry)), !c.removed);
  }
  EXPECT_EQ(tree_picture(outside), outside_before);
  for (const Case& c : cases) fs::remove_all(temp_ / c.entry);
}

TEST_F(CrashRecoveryTest, ATamperedJournalNeverWritesOutsideTheRoot) {
  const fs::path outside = repo_.outside();
  repo_.write_at(outside / "victim", "keep\n");
  const std::string stray = ".victim.tmp-4242-1-1";  // named as the journal's writer names its temporaries
  repo_.write_at(outside / stray, "not the engine's\n");
  repo_.link("work", outside);
  const fs::path journal = repo_.root() / ".git" / std::string(kJournalFileName);
  // Restoring "evil" would be due wherever the target now holds "keep\n".
  auto journal_for = [](std::string path) {
    return encode_journal(
        ApplyJournal{4242, {"work/made"}, {{std::move(path), "evil\n", digest::sha256_hex("keep\n")}}, {}});
  };
  const std::string whole = journal_for("audits/reports/dashboard.md");
  std::string flipped = whole;
  flipped[flipped.find("evil")] = 'E';
  struct Case {
    std::string name, bytes;
    bool damaged;
  } cases[] = {
      {"parent path", journal_for("../outside/victim"), true},
      {"absolute path", journal_for((outside / "victim").string()), true},
      {"git metadata", journal_for(".git/config"), true},
      {"cut short", whole.substr(0, whole.size() - 20), true},
      {"changed byte", flipped, true},
      {"another format", "{\"targets\": []}\n", true},
      // Whole and well-formed, but the path leads through a link: the
      // target is someone else's and is left alone.
      {"link on the way", journal_for("work/victim"), false},
  };
  const auto before = work_tree();
  const auto outside_before = tree_picture(outside);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo_.write_at(journal, c.bytes);
    const json::Value next = next_request();
    EXPECT_EQ(tree_picture(outside), outside_before);
    EXPECT_EQ(work_tree(), before);
    if (c.damaged) {
      EXPECT_EQ(own_code(next), "mutation.recovery-failed") << json::write_compact(next);
      const std::string message = own_message(next);
      EXPECT_EQ(message.rfind("unfinished apply journal is damaged (", 0), 0u) << message;
      EXPECT_NE(message.find(journal.string()), std::string::npos) << message;
      EXPECT_TRUE(fs::exists(journal));  // kept for whoever checks the tree
    } else {
      EXPECT_EQ(own_code(next), "mutation.work-not-found") << json::write_compact(next);
      EXPECT_FALSE(fs::exists(journal));
    }
  }
}

// The judgement of `bytes` as "validate" makes it, given in pieces of `piece` bytes.
Result<JournalSummary, JournalReadError> checked_in_pieces(std::string_view bytes, std::size_t piece) {
  std::size_t at = 0;
  return check_journal(bytes.size(), [&](char* buffer, std::size_t size) -> Result<std::size_t, platform::OsError> {
    const std::size_t n = std::min({size, piece, bytes.size() - at});
    std::copy_n(bytes.data() + at, n, buffer);
    at += n;
    return n;
  });
}

TEST(ApplyJournal, ReadsBackWhatItWroteAndRefusesAnythingElse) {
  const ApplyJournal journal{77,
                             {"work", "work/active"},
                             {{"work/active/001-x/work-item.json", std::nullopt, std::string(64, 'a')},
                              {"audits/reports/dashboard.md", std::string("\0\xff\n\r\n", 5), std::string(64, 'b')},
                              {"empty", std::string(), std::string(64, 'c')}},
                             {78, 79}};
  const std::string bytes = encode_journal(journal);
  ASSERT_EQ(decode_journal(bytes).value(), journal);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, bytes.size()})
    EXPECT_EQ(checked_in_pieces(bytes, piece).value().targets,
              (std::vector<std::string>{"work/active/001-x/work-item.json", "audits/reports/dashboard.md", "empty"}));
  const std::size_t body = bytes.find("before ");

  // A body sealed with the checksum that matches it.
  auto resealed = [](const std::string& body) { return body + "sha256 64\n" + digest::sha256_hex(body) + "\n"; };
  std::string other_digest = bytes;
  char& last_digit = other_digest[other_digest.size() - 2];
  last_digit = last_digit == '0' ? '1' : '0';
  const std::string header = "vantorel-mutation-journal 1\n";
  const std::string after = "after 64\n" + std::string(64, 'a') + "\n";
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {"", "not a journal"},
      {"vantorel-mutation-journal 3\n", "unsupported version"},
      {"vantorel-mutation-journal 2\n", "malformed header"},
      {"vantorel-mutation-journal 2 0200 20\n", "malformed header"},
      {"vantorel-mutation-journal 2 " + std::to_string(kMaxJournalHeadBytes * 2) + " " +
           std::to_string(kMaxJournalHeadBytes + 1) + "\n",
       "malformed header"},
      {bytes.substr(0, bytes.size() - 1), "cut short"},
      {bytes + "\n", "longer than its header says"},
      {other_digest, "checksum mismatch"},
      {resealed(header), "no valid writer"},
      {resealed(header + "writer 1\n0\n"), "no valid writer"},
      {resealed(header + "writer 10\n4294967296\n"), "no valid writer"},
      {resealed(header + "writer 1\n7\ntarget 1\nx\nabsent 0\n\n"), "malformed field"},
      {resealed(header + "writer 1\n7\ntarget 1\nx\nabsent 1\n.\n" + after), "malformed field"},
      {resealed(header + "writer 1\n7\ntarget 1\nx\nbefore 99\nshort\n" + after), "malformed field"},
      {resealed(header + "writer 1\n7\ntarget 1\nx\nbefore 01\nx\n" + after), "malformed field"},
      {resealed(header + "writer 1\n7\ntarget 1\nx\nabsent 0\n\n" + after + "directory 1\nx\n"), "malformed field"},
      {resealed(header + "writer 1\n7\ndirectory 4\na//b\n"), "invalid path"},
      {resealed(header + "writer 1\n7\ntarget 6\na/.git\nabsent 0\n\n" + after), "invalid path"},
      {resealed(header + "writer 1\n7\ntarget 1\nx\nabsent 0\n\n" + after + "target 1\nx\nabsent 0\n\n" + after),
       "duplicate target"},
  };
  // The body of version 2, which "validate" checks as it streams by, held
  // to the same judgement as the rest.
  std::string body_renamed = bytes.substr(0, bytes.size() - 75);
  body_renamed[body + 1] = 'x';
  std::string body_extended = bytes.substr(0, bytes.size() - 75) + "before 0\n\n";
  const std::size_t new_length = body_extended.size() + 75;
  ASSERT_EQ(std::to_string(new_length).size(), std::to_string(bytes.size()).size());
  const std::size_t length_at = std::string_view("vantorel-mutation-journal 2 ").size();
  body_extended.replace(length_at, std::to_string(new_length).size(), std::to_string(new_length));
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({resealed(body_renamed), "malformed field"});
  all.push_back({resealed(body_extended), "malformed field"});
  for (const Case& c : all) {
    SCOPED_TRACE(c.error);
    auto decoded = decode_journal(c.bytes);
    ASSERT_FALSE(decoded) << c.error;
    EXPECT_EQ(decoded.error(), c.error);
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, c.bytes.size() + 1}) {
      auto checked = checked_in_pieces(c.bytes, piece);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().damage, c.error);
    }
  }
}

TEST(ApplyJournal, ReadsAJournalOfTheEarlierVersion) {
  // Written by an earlier engine: one writer, each target's bytes beside its path.
  std::string body = "vantorel-mutation-journal 1\nwriter 2\n42\ndirectory 4\nwork\n";
  body += "target 6\nwork/x\nabsent 0\n\nafter 64\n" + std::string(64, 'a') + "\n";
  body += "target 1\ny\nbefore 4\nold\n\nafter 64\n" + std::string(64, 'b') + "\n";
  const std::string bytes = body + "sha256 64\n" + digest::sha256_hex(body) + "\n";
  const ApplyJournal expected{42,
                              {"work"},
                              {{"work/x", std::nullopt, std::string(64, 'a')}, {"y", "old\n", std::string(64, 'b')}},
                              {}};
  EXPECT_EQ(decode_journal(bytes).value(), expected);
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, bytes.size()})
    EXPECT_EQ(checked_in_pieces(bytes, piece).value().targets, (std::vector<std::string>{"work/x", "y"}));
}

}  // namespace
}  // namespace vantorel::mutation
