// An apply that a kill ends half-way is rolled back by the next request that
// takes the repository's lock, from the journal the apply keeps beside it;
// a journal that was tampered with never carries a write outside the root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "digest/sha256.hpp"
#include "engine/front.hpp"
#include "json/reader.hpp"
#include "mutation/journal.hpp"
#include "mutation_fixture.hpp"
#include "platform/fault_injection.hpp"
#include "protocol/protocol.hpp"
#include "support/engine_runner.hpp"

namespace vantorel::mutation {
namespace {

using testing::PlanningTest;
using testing::tree_picture;
namespace fs = std::filesystem;

class CrashRecoveryTest : public PlanningTest {
 protected:
  void SetUp() override {
    PlanningTest::SetUp();
    ASSERT_EQ(std::system(("git init -q '" + repo_.root().string() + "'").c_str()), 0);
  }

  std::string input(std::string_view operation, std::string_view params) const {
    return vantorel::testing::request(operation, "\"root\":\"" + repo_.root().string() + "\",\"params\":" +
                                                     std::string(params));
  }

  // Runs the request on the engine's own road in a child of this process
  // that is killed just before its file change numbered `step`; true when
  // the kill came, false when the request ended first.
  bool killed_at(std::uint64_t step, std::string_view operation, std::string_view params) const {
    const std::string request = input(operation, params);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const auto kill = platform::NumberedFaults::kill_before(step);
      (void)engine::respond_to_owned_input(request);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // The file changes that planning the request makes (in its scratch copy).
  std::uint64_t planning_steps(const MutationRequest& request) const {
    const platform::NumberedFaults counting({});
    (void)plan(request);
    return counting.counted();
  }

  // Answers the request on the engine's own road, in this process.
  json::Value respond(std::string_view operation, std::string_view params) const {
    auto text = protocol::encode_response(engine::respond_to_owned_input(input(operation, params)));
    auto parsed = json::parse(text ? *text : std::string());
    EXPECT_TRUE(parsed) << (text ? *text : text.error());
    return parsed ? *parsed : json::Value();
  }
  // The next request: it takes the lock and writes nothing of its own.
  json::Value next_request() const {
    return respond("work.amend_proposal", R"({"id": "404", "title": "t", "date": "2026-04-01"})");
  }
  static std::string first_code(const json::Value& response) {
    const json::Value* result = response.get("result");
    if (result == nullptr || result->get("diagnostics") == nullptr) return "";
    return *(*result->get("diagnostics")->as_array())[0].get("code")->as_string();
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

  // Kills the request at every step of its apply in turn; after each kill
  // the next request finds the tree exactly as it was, with no temporary
  // sibling and no journal. The one run that is not killed goes through.
  void expect_every_kill_rolled_back(std::string_view operation, std::string_view params,
                                     const MutationRequest& same, std::uint64_t apply_steps) {
    const auto before = work_tree();
    std::uint64_t kills = 0;
    for (std::uint64_t step = planning_steps(same) + 1; killed_at(step, operation, params); ++step) {
      SCOPED_TRACE("killed before apply step " + std::to_string(kills + 1));
      ++kills;
      const json::Value next = next_request();
      EXPECT_EQ(first_code(next), "mutation.work-not-found") << json::write_compact(next);
      EXPECT_EQ(work_tree(), before);
      EXPECT_EQ(journal_files(), std::vector<std::string>{});
    }
    EXPECT_GE(kills, apply_steps);
    EXPECT_NE(work_tree(), before);
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
  }
};

TEST_F(CrashRecoveryTest, AKilledCreateIsRolledBackByTheNextRequest) {
  // Another process's temporary is not the killed apply's to remove.
  repo_.write("audits/reports/.dashboard.md.tmp-1-2-3", "another writer's\n");
  // The journal's write and rename; "work", "work/active" and the item
  // directory made; a write and a rename for the record, the README and the
  // dashboard; the journal's removal.
  expect_every_kill_rolled_back("work.create", R"({"title": "Audit log", "date": "2026-03-04"})",
                                create("Audit log"), 12);
  EXPECT_TRUE(fs::exists(repo_.root() / "work/active/001-audit-log/README.md"));
  EXPECT_TRUE(repo_.validate().empty());
}

TEST_F(CrashRecoveryTest, AKilledAmendIsRolledBackByTheNextRequest) {
  const json::Value proposed = respond("work.propose", R"({"title": "Draft", "date": "2026-03-04"})");
  ASSERT_TRUE(*proposed.get("result")->get("success")->as_bool()) << json::write_compact(proposed);
  // The journal's write and rename, a write and a rename for the record and
  // the dashboard, the journal's removal.
  expect_every_kill_rolled_back("work.amend_proposal", R"({"id": "001", "title": "Final", "date": "2026-04-01"})",
                                AmendWorkItem{"001", WorkItemEdits::title_only("Final"), "2026-04-01"}, 7);
  EXPECT_NE(validation::testing::read_file(repo_.root() / "work/proposed/001-draft/work-item.json")
                .find("\"title\": \"Final\""),
            std::string::npos);
}

TEST_F(CrashRecoveryTest, AGraphWriteAlsoRollsBackAnUnfinishedApplyFirst) {
  // The store's writers take the same lock, and the graph they write must
  // not hold a half-applied work item.
  const auto before = work_tree();
  // Past the journal's write and the item's directories: the record is written.
  ASSERT_TRUE(killed_at(planning_steps(create("Audit log")) + 7, "work.create",
                        R"({"title": "Audit log", "date": "2026-03-04"})"));
  ASSERT_NE(work_tree(), before);
  const json::Value built = respond("graph.build", "{}");
  EXPECT_TRUE(*built.get("ok")->as_bool()) << json::write_compact(built);
  EXPECT_FALSE(fs::exists(repo_.root() / "work/active/001-audit-log"));
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
}

TEST_F(CrashRecoveryTest, AFailingStepUnderTheLockIsRolledBackAndDropsTheJournal) {
  // The journal's own steps included: a journal that cannot be written stops
  // the apply before its first write, and one that cannot be removed (the
  // commit) turns the apply into a rollback.
  const auto before = work_tree();
  const std::optional<RepositoryLock> lock = lock_repository(root());
  ASSERT_TRUE(lock);
  for (std::uint64_t step = 1;; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    const MutationPlan made = plan(create("Audit log"));
    std::optional<platform::NumberedFaults> failing(std::in_place, std::vector<std::uint64_t>{step});
    const MutationOutcome outcome = apply_plan(made, ApplyOptions{{}, &*lock});
    const std::uint64_t steps = failing->counted();
    failing.reset();
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
    if (step > steps) {
      EXPECT_TRUE(outcome.success);
      break;
    }
    EXPECT_TRUE(outcome.rolled_back);
    EXPECT_EQ(work_tree(), before);
  }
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
    return encode_journal(ApplyJournal{4242, {"work/made"}, {{std::move(path), "evil\n", digest::sha256_hex("keep\n")}}});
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
      EXPECT_EQ(first_code(next), "mutation.recovery-failed") << json::write_compact(next);
      const std::string message =
          *(*next.get("result")->get("diagnostics")->as_array())[0].get("message")->as_string();
      EXPECT_EQ(message.rfind("unfinished apply journal is damaged (", 0), 0u) << message;
      EXPECT_NE(message.find(journal.string()), std::string::npos) << message;
      EXPECT_TRUE(fs::exists(journal));  // kept for whoever checks the tree
    } else {
      EXPECT_EQ(first_code(next), "mutation.work-not-found") << json::write_compact(next);
      EXPECT_FALSE(fs::exists(journal));
    }
  }
}

TEST(ApplyJournal, ReadsBackWhatItWroteAndRefusesAnythingElse) {
  const ApplyJournal journal{77,
                             {"work", "work/active"},
                             {{"work/active/001-x/work-item.json", std::nullopt, std::string(64, 'a')},
                              {"audits/reports/dashboard.md", std::string("\0\xff\n\r\n", 5), std::string(64, 'b')},
                              {"empty", std::string(), std::string(64, 'c')}}};
  const std::string bytes = encode_journal(journal);
  ASSERT_EQ(decode_journal(bytes).value(), journal);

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
      {"vantorel-mutation-journal 2\n", "unsupported version"},
      {bytes.substr(0, bytes.size() - 1), "cut short"},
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
  for (const Case& c : cases) {
    auto decoded = decode_journal(c.bytes);
    ASSERT_FALSE(decoded) << c.error;
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace vantorel::mutation
