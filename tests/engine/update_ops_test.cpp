// "graph.update" and "graph.reconcile-merge" end to end: the built engine on
// small repositories made with git.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/engine_call.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

using testing::Answer;
using testing::call;
using testing::result_of;

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* member = v.get(key);
  if (member == nullptr || member->as_string() == nullptr) return "<none>";
  return *member->as_string();
}

// The code and message of a domain failure's one diagnostic.
std::pair<std::string, std::string> failure_of(const Answer& a) {
  // No diagnostics, a value that is not an array, and an empty array all give two empty strings,
  // which the callers' EXPECT_EQ then reports as a mismatch. Only the first element is read.
  const json::Value* diagnostics = a.response.get("diagnostics");
  if (diagnostics == nullptr || diagnostics->as_array() == nullptr || diagnostics->as_array()->empty()) return {};
  const json::Value& d = diagnostics->as_array()->at(0);
  return {text_of(d, "code"), text_of(d, "message")};
}

// Nothing is staged or committed here; the tests that need a base commit make it themselves after
// building the store.
void make_repository(const TempTree& tree) {
  graph::testing::git(tree.root(), "init -q");
  tree.write("src/lib.rs", "pub fn answer() -> u32 { 42 }\n");
  tree.write("app.py", "def main():\n    pass\n");
  tree.write("README.md", "# demo\n");
}

// Three updates run on one tree, and each depends on what the one before left: no store gives a
// full build, unchanged files give a no-op, and one edited file gives an incremental run.
TEST(UpdateOperations, UpdateAnswersAllFourteenKeysThenNoOp) {
  TempTree tree;
  make_repository(tree);
  const Answer first = call("graph.update", tree.root(), R"({"ignored":true})");
  ASSERT_EQ(first.exit_code, 0) << first.out;
  ASSERT_TRUE(*first.response.get("ok")->as_bool()) << first.out;
  EXPECT_EQ(first.response.get("diagnostics"), nullptr) << first.out;
  const json::Value& r = result_of(first);
  // Keys are gathered in the order the object yields them and compared as a vector, so a reordered
  // key fails here just as a missing or additional one does.
  std::vector<std::string> keys;
  for (const auto& member : *r.as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "baseline_fingerprint", "current_fingerprint", "files_added",
                                            "files_modified", "files_deleted", "files_unchanged", "semantic_reparsed",
                                            "semantic_reused", "semantic_skipped", "fallback_reason",
                                            "final_node_count", "final_edge_count", "freshness"}));
  EXPECT_EQ(text_of(r, "mode"), "full_fallback");
  EXPECT_EQ(text_of(r, "fallback_reason"), "graph_absent");
  EXPECT_TRUE(r.get("baseline_fingerprint")->is_null());
  EXPECT_EQ(text_of(r, "freshness"), "fresh");
  EXPECT_EQ(text_of(result_of(call("graph.status", tree.root())), "capability_state"), "explicit_enabled");

  const Answer second = call("graph.update", tree.root());
  // No file was touched since the first update, so the baseline of this one must be the
  // fingerprint the first reported as current.
  EXPECT_EQ(text_of(result_of(second), "mode"), "no_op");
  EXPECT_TRUE(result_of(second).get("fallback_reason")->is_null());
  EXPECT_EQ(text_of(result_of(second), "baseline_fingerprint"), text_of(r, "current_fingerprint"));

  // The new text is as long as the old one (42 becomes 43), so file size alone cannot show the
  // change.
  tree.write("src/lib.rs", "pub fn answer() -> u32 { 43 }\n");
  const Answer third = call("graph.update", tree.root());
  EXPECT_EQ(text_of(result_of(third), "mode"), "incremental");
  EXPECT_EQ(json::write_compact(*result_of(third).get("files_modified")), "1");
  EXPECT_EQ(text_of(result_of(call("graph.status", tree.root())), "freshness"), "fresh");
}

TEST(UpdateOperations, UpdateRefusesAnUnknownSchemaVersionAsADomainFailure) {
  TempTree tree;
  make_repository(tree);
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  const fs::path manifest = tree.root() / "zul/manifest.json";
  std::string text = graph::testing::read_file(manifest);
  const std::string from = "\"graph_schema_version\": 3";
  // Without this check a manifest spelled differently would pass npos to replace, which throws
  // std::out_of_range instead of failing with a clear assertion.
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), "\"graph_schema_version\": 7");
  tree.write("zul/manifest.json", text);

  const Answer refused = call("graph.update", tree.root());
  // A domain failure is still an answered request: the exit code is 0 and "ok" is true, and the
  // refusal shows only in the diagnostics.
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_TRUE(*refused.response.get("ok")->as_bool());
  EXPECT_EQ(failure_of(refused),
            (std::pair<std::string, std::string>{
                "graph.schema-unsupported",
                "durable graph declares a schema version outside [1, 2, 3]; failing closed rather than updating a "
                "version this implementation does not understand"}));
  // The refused update must leave the manifest byte for byte as it was, with version 7 still in
  // it.
  EXPECT_EQ(graph::testing::read_file(manifest), text);
}

TEST(UpdateOperations, ReconcileOutsideAMergeAndWithASourceConflict) {
  TempTree tree;
  make_repository(tree);
  const Answer nothing = call("graph.reconcile-merge", tree.root());
  EXPECT_EQ(nothing.exit_code, 0);
  EXPECT_EQ(json::write_compact(result_of(nothing)), R"({"outcome":"nothing_to_reconcile"})") << nothing.out;

  // Both branches change the same two files.
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -q -m base");
  graph::testing::git(tree.root(), "checkout -q -b side");
  // Neither branch runs graph.update after its edits, so the store does not differ between them
  // and the conflicts are confined to the two source files.
  tree.write("src/lib.rs", "pub fn side() {}\n");
  tree.write("app.py", "def side():\n    pass\n");
  graph::testing::git(tree.root(), "commit -q -am side");
  graph::testing::git(tree.root(), "checkout -q main");
  tree.write("src/lib.rs", "pub fn main_side() {}\n");
  tree.write("app.py", "def main_side():\n    pass\n");
  graph::testing::git(tree.root(), "commit -q -am main");
  // The merge is expected to stop on conflicts, so its output is discarded and its result is not
  // checked here. With the global configuration pointed at /dev/null, the identity has to come
  // from the -c options.
  graph::testing::run_shell("cd " + graph::testing::shell_quote(tree.root().string()) +
                            " && GIT_CONFIG_GLOBAL=/dev/null git -c user.name=t -c user.email=t@t merge -q side "
                            ">/dev/null 2>&1");

  const Answer refused = call("graph.reconcile-merge", tree.root());
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_TRUE(*refused.response.get("ok")->as_bool());
  // The message lists the paths in sorted order, app.py before src/lib.rs, although the test
  // writes them the other way round.
  EXPECT_EQ(failure_of(refused),
            (std::pair<std::string, std::string>{
                "graph.reconcile-merge.authoritative-conflict",
                "unresolved authoritative source/configuration conflicts remain: app.py, src/lib.rs"}));
}

TEST(UpdateOperations, ReconcileRepairsAStoreInConflict) {
  TempTree tree;
  make_repository(tree);
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -q -m base");
  graph::testing::git(tree.root(), "checkout -q -b side");
  // Each branch adds a source file of its own, so the sources merge without conflict, while the
  // update on each branch changes the store in a different way.
  tree.write("src/side.rs", "pub fn side() {}\n");
  // The update has to come before the commit, so that the branch's commit holds a store that
  // matches its sources.
  ASSERT_TRUE(*call("graph.update", tree.root()).response.get("ok")->as_bool());
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -q -m side");
  graph::testing::git(tree.root(), "checkout -q main");
  tree.write("src/main_only.rs", "pub fn m() {}\n");
  ASSERT_TRUE(*call("graph.update", tree.root()).response.get("ok")->as_bool());
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -q -m main");
  graph::testing::run_shell("cd " + graph::testing::shell_quote(tree.root().string()) +
                            " && GIT_CONFIG_GLOBAL=/dev/null git -c user.name=t -c user.email=t@t merge -q side "
                            ">/dev/null 2>&1");

  const Answer repaired = call("graph.reconcile-merge", tree.root());
  ASSERT_EQ(repaired.exit_code, 0);
  const json::Value& r = result_of(repaired);
  EXPECT_EQ(text_of(r, "outcome"), "repaired") << repaired.out;
  ASSERT_NE(r.get("staged_paths"), nullptr);
  EXPECT_FALSE(r.get("staged_paths")->as_array()->empty());
  // rfind with position 0 can match only at the start: "zul/manifest.json" gives 0, while
  // "src/zul/x" gives npos. The repair may therefore stage store files and nothing else.
  for (const json::Value& path : *r.get("staged_paths")->as_array())
    EXPECT_EQ(path.as_string()->rfind("zul/", 0), 0u) << *path.as_string();
  // Both sides go through the compact writer, so the whitespace of the file on disk does not
  // matter to the comparison.
  EXPECT_EQ(json::write_compact(*r.get("manifest")),
            json::write_compact(*json::parse(graph::testing::read_file(tree.root() / "zul/manifest.json"))));
  EXPECT_EQ(text_of(result_of(call("graph.status", tree.root())), "freshness"), "fresh");
  // The test commits nothing after the repair, yet a second call must find nothing left to do.
  EXPECT_EQ(json::write_compact(result_of(call("graph.reconcile-merge", tree.root()))),
            R"({"outcome":"nothing_to_reconcile"})");
}

}  // namespace
}  // namespace vantorel::engine
