// A "graph.disable" killed at each of its steps, then each kind of request.
// Readers meet only states they can answer: the store under either
// declaration (its own verdict), or no store under "disabled". The store it
// had moved aside, and the temporary copy of the declaration it had not yet
// renamed, are outside the graph (which stays fresh) and warned of by
// "validate" and "graph.status", without changing `valid`, until the next
// request that takes the lock removes them; queries and "analyze" neither
// warn of them nor remove them. A store left under "disabled" is warned of
// too, and the next request that takes the lock finishes the disable, and
// says so: the tree then holds the state before the disable or after it. A running
// writer's directory is warned of as one that may still run, and stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/front.hpp"
#include "engine/repository_writes.hpp"
#include "graph/store/leftovers.hpp"
#include "graph/store/writer.hpp"
#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mutation/killed_request.hpp"
#include "platform/fault_injection.hpp"
#include "protocol/protocol.hpp"
#include "support/child_wait.hpp"
#include "support/engine_answer.hpp"
#include "support/engine_in_process.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

std::string input(const fs::path& root, std::string_view operation, std::string_view params) {
  return vantorel::testing::request_on(operation, root, params);
}

// Answers the request on the engine's own road, in this process.
json::Value respond(const fs::path& root, std::string_view operation, std::string_view params = "null") {
  return vantorel::testing::respond_in_process(input(root, operation, params));
}

std::string text_of(const json::Value& v) { return json::write_compact(v); }

std::string member(const json::Value& answer, std::string_view name) {
  const json::Value* result = answer.get("result");
  const json::Value* value = result != nullptr ? result->get(name) : nullptr;
  return value != nullptr ? text_of(*value) : "";
}

// The paths of the answer's own warnings of a store writer's leftover, each
// checked for its text: those of ended writers, or with `running`, those of
// writers that may still run (this process).
std::vector<std::string> warned_leftovers(const json::Value& answer, bool running = false) {
  std::vector<std::string> paths;
  const json::Value* list = answer.get("diagnostics");
  if (list == nullptr) return paths;
  for (const json::Value& d : *list->as_array()) {
    if (*d.get("code")->as_string() != graph::store::kStoreLeftoverCode) continue;
    const std::string path = *d.get("path")->as_string();
    const std::string message = *d.get("message")->as_string();
    EXPECT_EQ(*d.get("severity")->as_string(), "warning");
    const bool may_run = message.find("may belong to a running writer") != std::string::npos;
    EXPECT_EQ(message, may_run ? "store leftover '" + path + "' may belong to a running writer (process " +
                                     std::to_string(::getpid()) +
                                     "): it is kept while that writer may run; do not commit it, and if it stays "
                                     "once no request runs on this repository (its writer ran in another "
                                     "process-id namespace, say), remove it"
                               : "store leftover '" + path +
                                     "' of a writer that no longer runs: the next request that takes the lock "
                                     "removes it; do not commit it");
    if (may_run == running) paths.push_back(path);
  }
  return paths;
}

// Whether the answer warns of a store left under "disabled".
bool warns_of_unfinished_disable(const json::Value& answer) {
  const json::Value* list = answer.get("diagnostics");
  if (list == nullptr) return false;
  for (const json::Value& d : *list->as_array()) {
    if (*d.get("code")->as_string() != graph::store::kDisableUnfinishedCode) continue;
    EXPECT_EQ(*d.get("message")->as_string(), graph::store::disable_unfinished_message());
    EXPECT_EQ(*d.get("path")->as_string(), "governance/zul-capability.json");
    return true;
  }
  return false;
}

// The directories a disable moves the store to.
std::vector<std::string> moved_stores(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().filename().string().rfind("zul.previous-", 0) == 0)
      names.push_back(entry.path().filename().string());
  return names;
}

// The temporary copies of the declaration beside it, as repository paths.
std::vector<std::string> declaration_copies(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(root / "governance"))
    if (entry.path().filename().string().rfind(".zul-capability.json.tmp-", 0) == 0)
      paths.push_back("governance/" + entry.path().filename().string());
  return paths;
}

// Runs "graph.disable" in a child of this process that is killed just before
// its file change numbered `step` (from 1); true when the kill came, false
// when the disable ended first.
bool disable_killed_at(const fs::path& root, std::uint64_t step) {
  return mutation::testing::request_killed_at(input(root, "graph.disable", "null"), step);
}

TEST(KilledDisable, EveryRequestAfterwardsAndTheNextLockingOneRemovesTheMovedStore) {
  TempTree origin;
  origin.write("src/lib.rs", "pub fn answer() -> u32 { 42 }\n");
  origin.write("README.md", "# demo\n");
  graph::testing::git(origin.root(), "init -q");
  ASSERT_EQ(member(respond(origin.root(), "graph.build"), "graph_schema_version"), "3");
  // The directory of a store writer that still runs (this process).
  const std::string running =
      "zul.building-" + std::to_string(::getpid()) + "-" + std::to_string(graph::store::unix_nanos_now());
  origin.write(running + "/manifest.json", "{}");
  const json::Value validated = respond(origin.root(), "validate");
  const std::string valid = member(validated, "valid");
  const std::string errors = member(validated, "error_count");
  ASSERT_EQ(member(respond(origin.root(), "graph.status"), "freshness"), "\"fresh\"");

  // Its changes: the declaration's temporary and its rename, the store's
  // move, the moved store's removal. A kill before each leaves every state a
  // kill can; the last run is not killed.
  std::uint64_t changes = 0;
  {
    TempTree counted;
    fs::copy(origin.root(), counted.root(), fs::copy_options::recursive);
    const platform::NumberedFaults counting({});
    (void)respond_to_owned_input(input(counted.root(), "graph.disable", "null"));
    changes = counting.counted();
  }
  ASSERT_GE(changes, 4u);
  int with_leftover = 0;
  int with_copy = 0;
  int with_unfinished = 0;  // killed between the declaration and the move
  for (std::uint64_t step = 1; step <= changes + 1; ++step) {
    SCOPED_TRACE("killed before change " + std::to_string(step));
    TempTree tree;
    const fs::path& root = tree.root();
    fs::copy(origin.root(), root, fs::copy_options::recursive);
    EXPECT_EQ(disable_killed_at(root, step), step <= changes);
    const std::vector<std::string> left = moved_stores(root);
    ASSERT_LE(left.size(), 1u);
    const std::vector<std::string> copies = declaration_copies(root);
    ASSERT_LE(copies.size(), 1u);
    with_leftover += static_cast<int>(left.size());
    with_copy += static_cast<int>(copies.size());
    std::vector<std::string> warned = copies;
    warned.insert(warned.end(), left.begin(), left.end());
    const bool store = fs::exists(root / "zul");
    const bool disabled =
        graph::testing::read_file(root / "governance/zul-capability.json").find("\"disabled\"") != std::string::npos;
    EXPECT_FALSE(store && !left.empty());
    EXPECT_TRUE(store || disabled);

    const json::Value validation = respond(root, "validate");
    EXPECT_EQ(warned_leftovers(validation), warned);
    EXPECT_EQ(warned_leftovers(validation, true), std::vector<std::string>{running});
    EXPECT_EQ(warns_of_unfinished_disable(validation), store && disabled);
    EXPECT_EQ(member(validation, "valid"), valid);
    EXPECT_EQ(member(validation, "error_count"), errors);

    const json::Value status = respond(root, "graph.status");
    EXPECT_EQ(warned_leftovers(status), warned);
    EXPECT_EQ(warned_leftovers(status, true), std::vector<std::string>{running});
    EXPECT_EQ(warns_of_unfinished_disable(status), store && disabled);
    EXPECT_EQ(member(status, "freshness"), store ? "\"fresh\"" : "\"absent\"");
    EXPECT_EQ(member(status, "capability_state"), disabled ? "\"explicit_disabled\"" : "\"explicit_enabled\"");
    EXPECT_EQ(member(status, "diagnostics"), "[]");

    const json::Value query = respond(root, "graph.search", R"({"text":"answer"})");
    EXPECT_EQ(text_of(*query.get("ok")), "true") << text_of(query);
    EXPECT_TRUE(warned_leftovers(query).empty());
    EXPECT_EQ(member(query, "graph_absent"), store ? "" : "true") << text_of(query);
    const json::Value analysis =
        respond(root, "analyze", R"({"title":"Change the answer","candidate_paths":["src/lib.rs"]})");
    EXPECT_EQ(text_of(*analysis.get("ok")), "true") << text_of(analysis);
    EXPECT_TRUE(warned_leftovers(analysis).empty());
    EXPECT_EQ(moved_stores(root), left);
    EXPECT_EQ(declaration_copies(root), copies);

    // A work-item write that takes the lock (and finds nothing to amend).
    const json::Value amended =
        respond(root, "work.amend_proposal", R"({"id":"404","title":"t","date":"2026-04-01"})");
    EXPECT_EQ(member(amended, "success"), "false");
    EXPECT_TRUE(moved_stores(root).empty());
    EXPECT_TRUE(fs::exists(root / running / "manifest.json"));
    // Nor does the declaration's temporary copy stay, when the kill left one.
    EXPECT_TRUE(declaration_copies(root).empty());
    // A store under "disabled" goes: the disable is finished, and the
    // answer says so.
    with_unfinished += static_cast<int>(store && disabled);
    EXPECT_EQ(fs::exists(root / "zul"), store && !disabled);
    EXPECT_EQ(vantorel::testing::warning(amended, kDisableFinishedCode).has_value(), store && disabled)
        << text_of(amended);
    const json::Value after = respond(root, "graph.status");
    EXPECT_EQ(member(after, "freshness"), store && !disabled ? "\"fresh\"" : "\"absent\"");
    EXPECT_FALSE(warns_of_unfinished_disable(after));
    for (const auto& entry : fs::directory_iterator(root / ".git"))
      EXPECT_NE(entry.path().extension(), ".disabling") << "the disable's mark stays: " << entry.path();
  }
  EXPECT_GE(with_leftover, 1);
  EXPECT_GE(with_copy, 1);
  EXPECT_GE(with_unfinished, 1);
}

}  // namespace
}  // namespace vantorel::engine
