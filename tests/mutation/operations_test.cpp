// The three work-item operations end to end through the engine executable.
#include <gtest/gtest.h>

#include <thread>

#include "json/reader.hpp"
#include "mutation/records.hpp"
#include "mutation_fixture.hpp"
#include "support/engine_runner.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::mutation {
namespace {

using testing::PlanningTest;
using testing::tree_picture;
namespace fs = std::filesystem;

// These tests send JSON requests to the engine executable and judge it by two things: the answer
// it prints and the files it leaves in a repository set up by `PlanningTest`. `call` puts the
// request together, runs the engine and parses its output; `result` and `first_message` then reach
// into that answer. Tests of refused or rolled-back changes take a `tree_picture` before the
// request and compare it afterwards, so anything planted in the repository has to be written
// before the first picture.
class OperationsTest : public PlanningTest {
 protected:
  // `params_json` is spliced in as it stands, so it must already be valid JSON, either an object
  // or an array of positional values. An empty text leaves the "params" key out altogether, which
  // is how the missing-parameters case is made.
  json::Value call(std::string_view operation, std::string_view params_json) const {
    std::string extra = "\"root\":\"" + repo_.root().string() + "\"";
    if (!params_json.empty()) extra += ",\"params\":" + std::string(params_json);
    const auto run = vantorel::testing::run_engine(vantorel::testing::request(operation, extra));
    // Refused and rolled-back requests pass through here too: the engine exits with 0 for them and
    // tells the failure in the answer.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    auto parsed = json::parse(run.out);
    EXPECT_TRUE(parsed) << run.out;
    return parsed ? *parsed : json::Value();
  }
  // The answer must hold a "result", as the pointer is not checked. The reference points into
  // `response`, so callers keep the answer in a variable of their own.
  static const json::Value& result(const json::Value& response) { return *response.get("result"); }
  // Needs at least one diagnostic in the result; element 0 is read without a check.
  static std::string first_message(const json::Value& response) {
    return *(*result(response).get("diagnostics")->as_array())[0].get("message")->as_string();
  }
};

TEST_F(OperationsTest, CreateProposeAndAmendWriteExactBytes) {
  // No status is given, so the item lands under work/active. The directory name shows how the
  // title is reduced: letters in lower case, each run of other characters one hyphen, none left at
  // the end, so ": " and " & " both become "-" and "!" vanishes.
  const json::Value created = call("work.create", R"({"title": "Fix Login: OAuth & SSO!", "date": "2026-03-04"})");
  const json::Value& r = result(created);
  ASSERT_TRUE(*r.get("success")->as_bool()) << json::write_compact(created);
  EXPECT_FALSE(*r.get("rolled_back")->as_bool());
  EXPECT_EQ(r.get("plan_token")->as_string()->size(), 64u);
  // One create touches three files: the record, its README and the dashboard.
  EXPECT_EQ(json::write_compact(*r.get("changed_paths")),
            R"(["audits/reports/dashboard.md","work/active/001-fix-login-oauth-sso/README.md",)"
            R"("work/active/001-fix-login-oauth-sso/work-item.json"])");
  EXPECT_EQ(json::write_compact(*r.get("diagnostics")), "[]");
  // On success the top level has no "diagnostics" key at all, while the result carries an empty
  // list.
  EXPECT_EQ(created.get("diagnostics"), nullptr);
  const fs::path dir = repo_.root() / "work/active/001-fix-login-oauth-sso";
  EXPECT_EQ(validation::testing::read_file(dir / "work-item.json"),
            canonical_work_item_text(CreateWorkItem("Fix Login: OAuth & SSO!", "2026-03-04"), "001", "active",
                                     repo_.root()));
  EXPECT_EQ(validation::testing::read_file(dir / "README.md"),
            render_work_item_readme(repo_.root(), "001", "Fix Login: OAuth & SSO!"));

  // A proposal is always proposed, whatever status it is given.
  const json::Value proposed =
      call("work.propose", R"({"title": "\u0130dea \u212Aey", "date": "2026-03-05", "status": "active"})");
  ASSERT_TRUE(*result(proposed).get("success")->as_bool()) << json::write_compact(proposed);
  // U+0130 in lower case is "i" followed by a combining dot, and the dot turns into a hyphen,
  // hence "i-dea". U+212A, the Kelvin sign, becomes a plain "k", hence "key".
  const fs::path proposal = repo_.root() / "work/proposed/002-i-dea-key/work-item.json";
  ASSERT_TRUE(fs::exists(proposal));

  // Parameters may also come as an array, here in the order id, title, date.
  const json::Value amended = call("work.amend_proposal", R"(["002", "Better idea", "2026-04-01"])");
  ASSERT_TRUE(*result(amended).get("success")->as_bool()) << json::write_compact(amended);
  // Amending rewrites the record in place: the directory keeps the name made from the first title,
  // and the README is not among the changed paths.
  EXPECT_EQ(json::write_compact(*result(amended).get("changed_paths")),
            R"(["audits/reports/dashboard.md","work/proposed/002-i-dea-key/work-item.json"])");
  const std::string text = validation::testing::read_file(proposal);
  EXPECT_NE(text.find("  \"title\": \"Better idea\",\r\n"), std::string::npos);
  // Only "updated" takes the new date; "created" keeps the day of the proposal. Lines end in CR
  // LF, the last one included.
  EXPECT_NE(text.find("  \"created\": \"2026-03-05\",\r\n  \"updated\": \"2026-04-01\"\r\n}\r\n"), std::string::npos);
  EXPECT_TRUE(repo_.validate().empty());
}

TEST_F(OperationsTest, DomainFailuresComeBeforePlanningAndChangeNothing) {
  // An active item with a known id, so that amending "003" gets past the lookup and is refused for
  // its status, while "404" fails the lookup itself.
  repo_.write("work/active/003-live/work-item.json", R"({"id": "003", "title": "t", "status": "active"})");
  const auto before = tree_picture(repo_.root());
  struct Case {
    std::string operation, params, code, message;
  } cases[] = {
      {"work.create", "", "work.invalid-parameters", "invalid type: null, expected struct CreateParams"},
      {"work.create", "{}", "work.invalid-parameters", "missing field `title`"},
      {"work.create", R"(["t"])", "work.invalid-parameters", "invalid length 1, expected struct CreateParams with 3 elements"},
      {"work.propose", R"({"title": "t", "date": "d", "status": 5})", "work.invalid-parameters",
       "invalid type: integer `5`, expected a string"},
      {"work.amend_proposal", R"({"id": "404", "title": "t", "date": "d"})", "mutation.work-not-found",
       "unknown work item '404'; only proposed work may be amended"},
      {"work.amend_proposal", R"({"id": "003", "title": "t", "date": "d"})", "mutation.proposal-only",
       "Only proposed work may be amended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.params);
    const json::Value response = call(c.operation, c.params);
    EXPECT_FALSE(*result(response).get("success")->as_bool());
    EXPECT_EQ(*(*result(response).get("diagnostics")->as_array())[0].get("code")->as_string(), c.code);
    EXPECT_EQ(first_message(response), c.message);
  }
  // A refused plan answers ok with the plan's diagnostics, converted as errors.
  const json::Value refused = call("work.create", R"({"title": "t", "date": "d", "status": "Active"})");
  // The same refusal appears in two shapes: the result's entry has "path" and "blocking", the
  // top-level one has "severity" and neither of those.
  EXPECT_EQ(json::write_compact(*result(refused).get("diagnostics")),
            R"([{"code":"mutation.status-invalid","message":"unknown work-item status 'Active'","path":null,)"
            R"("blocking":true}])");
  EXPECT_EQ(json::write_compact(*refused.get("diagnostics")),
            R"([{"code":"mutation.status-invalid","severity":"error","message":"unknown work-item status 'Active'"}])");
  // One comparison covers all seven requests above, since none of them may leave a trace.
  EXPECT_EQ(tree_picture(repo_.root()), before);
}

// A text of a mebibyte that a refusal quotes (an unknown status, the path a
// `.git` file names) is quoted by its first bytes: each message, in the
// result and beside it, and so the answer, stays small.
TEST_F(OperationsTest, RefusalsQuoteLongTextsCut) {
  const std::string huge(1 << 20, 's');
  // The longest `.git` file read: a mebibyte, "gitdir: /" and the line feed
  // included.
  const std::string dot_git = "gitdir: /" + std::string((1 << 20) - 10, 's') + "\n";
  const struct {
    const char* name;
    std::string dot_git;  // written as the root's `.git` file when not empty
    std::string operation, params;
    std::string code, start;
  } cases[] = {
      {"an unknown status", "", "work.create", R"({"title": "t", "date": "d", "status": ")" + huge + R"("})",
       "mutation.status-invalid", "unknown work-item status 'sss"},
      {"a .git file naming a long path, creating", dot_git, "work.create",
       R"({"title": "t", "date": "d"})", "mutation.lock-failed",
       "cannot take the repository's lock: " + (repo_.root() / ".git").string() + " names '/sss"},
      {"a .git file naming a long path, proposing", dot_git, "work.propose",
       R"({"title": "t", "date": "d"})", "mutation.lock-failed",
       "cannot take the repository's lock: " + (repo_.root() / ".git").string() + " names '/sss"},
      {"a .git file naming a long path, writing the dashboard", dot_git, "dashboard.write", "",
       "mutation.lock-failed", "cannot take the repository's lock: " + (repo_.root() / ".git").string() + " names '/sss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The `.git` file of the case before must go first. The picture is taken after the new one is
    // written, so it counts as part of the unchanged tree.
    fs::remove_all(repo_.root() / ".git");
    if (!c.dot_git.empty()) repo_.write(".git", c.dot_git);
    const auto before = tree_picture(repo_.root());
    std::string extra = "\"root\":\"" + repo_.root().string() + "\"";
    if (!c.params.empty()) extra += ",\"params\":" + c.params;
    const auto run = vantorel::testing::run_engine(vantorel::testing::request(c.operation, extra));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // 32768 bytes is a thirty-second of the mebibyte, so even one uncut quotation would break the
    // limit.
    EXPECT_LT(run.out.size(), std::size_t{32} << 10) << run.out.substr(0, 300);
    auto parsed = json::parse(run.out);
    ASSERT_TRUE(parsed) << run.out.substr(0, 300);
    // Every finding of that code, wherever the answer carries it.
    std::size_t seen = 0;
    // A missing list is passed over, as either place may lack one; the count in `seen` keeps the
    // case from passing with nothing checked.
    const auto look = [&](const json::Value* list) {
      if (list == nullptr || list->as_array() == nullptr) return;
      for (const json::Value& d : *list->as_array()) {
        if (*d.get("code")->as_string() != c.code) continue;
        ++seen;
        const std::string& message = *d.get("message")->as_string();
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << message.substr(0, 200);
        // The 30 bytes over the limit leave room for the closing note, whose end the next check
        // looks for.
        EXPECT_LE(message.size(), types::kMaxMessageBytes + 30);
        EXPECT_TRUE(message.ends_with(" bytes cut)")) << message.substr(message.size() - 60);
      }
    };
    look(parsed->get("diagnostics"));
    if (const json::Value* r = parsed->get("result")) look(r->get("diagnostics"));
    EXPECT_GE(seen, 1u) << run.out.substr(0, 300);
    EXPECT_EQ(tree_picture(repo_.root()), before);
  }
}

TEST_F(OperationsTest, FailedValidationRollsBackEveryByte) {
  // This label makes validation fail whatever the request does, so the create is planned and
  // written, and only then undone. The dashboard is regenerated before the picture, so the
  // rollback has to bring back exactly those bytes.
  repo_.write("RELEASE_LABEL", "9.9.9\n");
  repo_.regenerate_dashboard();
  const auto before = tree_picture(repo_.root());
  const json::Value response = call("work.create", R"({"title": "t", "date": "d"})");
  EXPECT_FALSE(*result(response).get("success")->as_bool());
  EXPECT_TRUE(*result(response).get("rolled_back")->as_bool());
  EXPECT_EQ(first_message(response).rfind("post-state validation failed: RELEASE_LABEL '9.9.9'", 0), 0u);
  EXPECT_EQ(tree_picture(repo_.root()), before);
}

TEST_F(OperationsTest, ConcurrentCreatesBothSucceedWithConsecutiveIds) {
  // A real git directory is needed here, because the lock file is looked for inside it at the end.
  ASSERT_EQ(std::system(("git init -q '" + repo_.root().string() + "'").c_str()), 0);
  json::Value first, second;
  // Each thread fills its own answer, and both are joined before either is read. The lock has to
  // hold between two runs of the engine: if both planned from the same tree, both would choose
  // 001.
  std::thread a([&] { first = call("work.create", R"({"title": "A", "date": "2026-01-01"})"); });
  std::thread b([&] { second = call("work.create", R"({"title": "B", "date": "2026-01-01"})"); });
  a.join();
  b.join();
  ASSERT_TRUE(*result(first).get("success")->as_bool()) << json::write_compact(first);
  ASSERT_TRUE(*result(second).get("success")->as_bool()) << json::write_compact(second);
  // Either request may win the lock, so the test accepts 001-a with 002-b, or 002-a when B came
  // first.
  const bool a_first = fs::exists(repo_.root() / "work/active/001-a");
  EXPECT_TRUE(fs::exists(repo_.root() / (a_first ? "work/active/002-b" : "work/active/002-a")));
  EXPECT_TRUE(repo_.validate().empty());
  // The lock file lives in the git directory, not in the working tree.
  EXPECT_TRUE(fs::exists(repo_.root() / ".git/vantorel-mutation.lock"));
}

}  // namespace
}  // namespace vantorel::mutation
