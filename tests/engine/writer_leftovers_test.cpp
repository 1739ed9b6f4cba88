// What a writer of the user's files leaves when it is killed before its
// rename: the temporary copy beside the file it replaces. A "dashboard.write"
// killed at each of its changes leaves at most its copy of the page, which
// the graph leaves out (the store stays fresh), "validate" and "graph.status"
// warn of, and the next request that takes the lock removes; so is a copy of
// ".gitattributes" that a store writer left. Only what a writer that has
// ended left, and git does not track, goes: a running writer's copy is
// warned of and kept, a tracked one is the repository's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/front.hpp"
#include "graph/test_support.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "mutation/killed_request.hpp"
#include "platform/fault_injection.hpp"
#include "platform/writer_liveness.hpp"
#include "support/child_wait.hpp"
#include "support/engine_answer.hpp"
#include "support/engine_in_process.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

const std::string kCopyStart = "audits/reports/.dashboard.md.tmp-";

json::Value respond(const fs::path& root, std::string_view operation, std::string_view params = "null") {
  return vantorel::testing::respond_in_process(vantorel::testing::request_on(operation, root, params));
}

std::string member(const json::Value& answer, std::string_view name) {
  const json::Value* result = answer.get("result");
  const json::Value* value = result != nullptr ? result->get(name) : nullptr;
  return value != nullptr ? json::write_compact(*value) : "";
}

using vantorel::testing::warned;

std::string ended_message(std::string_view noun, const std::string& path) {
  return std::string(noun) + " '" + path +
         "' of a writer that no longer runs: the next request that takes the lock removes it; do not commit it";
}

std::string running_message(std::string_view noun, const std::string& path) {
  return std::string(noun) + " '" + path + "' may belong to a running writer (process " + std::to_string(::getpid()) +
         "): it is kept while that writer may run; do not commit it, and if it stays once no request runs on this "
         "repository (its writer ran in another process-id namespace, say), remove it";
}

// The dashboard's temporary copies, as repository paths.
std::vector<std::string> dashboard_copies(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(root / "audits/reports")) {
    const std::string path = "audits/reports/" + entry.path().filename().string();
    if (path.rfind(kCopyStart, 0) == 0) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string node_lines(const fs::path& root) {
  std::string lines;
  for (const auto& entry : fs::directory_iterator(root / "zul/nodes")) lines += graph::testing::read_file(entry.path());
  return lines;
}

// The example repository, committed, with a store, and a page that a
// "dashboard.write" rewrites.
void make_repository(const TempTree& tree) {
  fs::copy(fs::path(VANTOREL_EXAMPLES_DIR) / "governed-repo", tree.root(), fs::copy_options::recursive);
  graph::testing::git(tree.root(), "init -q");
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -q -m example");
  tree.write("audits/reports/dashboard.md", "# a page to write anew\n");
  ASSERT_EQ(member(respond(tree.root(), "graph.build"), "graph_schema_version"), "3");
}

// Runs "dashboard.write" in a child killed just before its file change
// numbered `step` (from 1); true when the kill came, false when it ended
// first.
bool dashboard_write_killed_at(const fs::path& root, std::uint64_t step) {
  return mutation::testing::request_killed_at(vantorel::testing::request_on("dashboard.write", root), step);
}

TEST(WriterLeftovers, AKilledDashboardWritesCopyIsWarnedOfUntilTheNextRequestThatTakesTheLock) {
  TempTree origin;
  make_repository(origin);
  const std::string valid = member(respond(origin.root(), "validate"), "valid");
  std::uint64_t changes = 0;
  {
    TempTree counted;
    fs::copy(origin.root(), counted.root(), fs::copy_options::recursive);
    const platform::NumberedFaults counting({});
    (void)respond_to_owned_input(vantorel::testing::request_on("dashboard.write", counted.root()));
    changes = counting.counted();
  }
  int with_copy = 0;
  for (std::uint64_t step = 1; step <= changes + 1; ++step) {
    SCOPED_TRACE("killed before change " + std::to_string(step));
    TempTree tree;
    const fs::path& root = tree.root();
    fs::copy(origin.root(), root, fs::copy_options::recursive);
    EXPECT_EQ(dashboard_write_killed_at(root, step), step <= changes);
    const std::vector<std::string> copies = dashboard_copies(root);
    ASSERT_LE(copies.size(), 1u);
    with_copy += static_cast<int>(copies.size());
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string& copy : copies) expected.emplace_back(copy, ended_message("dashboard leftover", copy));

    const json::Value validated = respond(root, "validate");
    EXPECT_EQ(warned(validated, "dashboard.leftover"), expected);
    const json::Value status = respond(root, "graph.status");
    EXPECT_EQ(warned(status, "dashboard.leftover"), expected);
    // A copy beside a page not yet replaced changes no verdict: it is
    // outside the graph, and no record.
    if (!copies.empty()) {
      EXPECT_EQ(member(validated, "valid"), valid);
      EXPECT_EQ(member(status, "freshness"), "\"fresh\"") << json::write_compact(status);
    }
    // Queries neither warn of it nor remove it.
    EXPECT_TRUE(warned(respond(root, "graph.search", R"({"text":"dashboard"})"), "dashboard.leftover").empty());
    EXPECT_EQ(dashboard_copies(root), copies);

    // The next request that takes the lock (and finds nothing to amend).
    const json::Value amended = respond(root, "work.amend_proposal", R"({"id":"404","title":"t","date":"2026-04-01"})");
    EXPECT_EQ(member(amended, "success"), "false");
    EXPECT_TRUE(dashboard_copies(root).empty());
    EXPECT_TRUE(warned(respond(root, "validate"), "dashboard.leftover").empty());
  }
  EXPECT_GE(with_copy, 1);  // a kill between the copy's name and its rename was among them
}

// Copies of the dashboard and of ".gitattributes" planted as their writers
// leave them: an ended writer's is warned of, left out of the graph and
// removed by the next request that takes the lock; a running writer's is
// warned of as such and kept, though left out; a tracked one, or one of
// another file's name, is the repository's.
TEST(WriterLeftovers, OnlyAnEndedWritersUntrackedCopyIsRemoved) {
  TempTree tree;
  make_repository(tree);
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string now = std::to_string(platform::unix_time_ns());
  struct Entry {
    std::string path;
    std::string_view code;  // the warning, if any
    bool running;           // warned of as a running writer's
    bool removed;
    bool in_graph;
  };
  const std::vector<Entry> entries = {
      {kCopyStart + ended + "-1-0", "dashboard.leftover", false, true, false},
      {kCopyStart + std::to_string(::getpid()) + "-" + now + "-0", "dashboard.leftover", true, false, false},
      {kCopyStart + ended + "-2-0", "", false, false, true},  // tracked
      {"audits/reports/.index.md.tmp-" + ended + "-1-0", "", false, false, true},
      {"..gitattributes.tmp-" + ended + "-1-1", "graph.store-leftover", false, true, false},
  };
  for (const Entry& e : entries) tree.write(e.path, "content of " + e.path + "\n");
  graph::testing::git(tree.root(), "add -- " + entries[2].path);
  graph::testing::git(tree.root(), "commit -q -m tracked");

  for (const char* operation : {"validate", "graph.status"}) {
    SCOPED_TRACE(operation);
    const json::Value answer = respond(tree.root(), operation);
    for (std::string_view code : {"dashboard.leftover", "graph.store-leftover"}) {
      std::vector<std::pair<std::string, std::string>> expected;
      for (const Entry& e : entries) {
        if (e.code != code) continue;
        const std::string_view noun = code == "dashboard.leftover" ? "dashboard leftover" : "store leftover";
        expected.emplace_back(e.path, e.running ? running_message(noun, e.path) : ended_message(noun, e.path));
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(warned(answer, code), expected);
    }
  }
  ASSERT_EQ(member(respond(tree.root(), "graph.build"), "graph_schema_version"), "3");
  const std::string nodes = node_lines(tree.root());
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(fs::exists(tree.root() / e.path), !e.removed);
    EXPECT_EQ(nodes.find("\"file:" + e.path + "\"") != std::string::npos, e.in_graph);
  }
  EXPECT_EQ(member(respond(tree.root(), "graph.status"), "freshness"), "\"fresh\"");
}

}  // namespace
}  // namespace vantorel::engine
