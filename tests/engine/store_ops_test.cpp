// "graph.build", "graph.disable", "graph.status" and "graph.verify" end to
// end: the built engine on small repositories made with git.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/writer_liveness.hpp"
#include "support/engine_call.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

using testing::Answer;
using testing::call;
using testing::result_of;

std::map<std::string, std::string> store_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root / "zul"); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = graph::testing::read_file(it->path());
  return files;
}

// A small governed repository: a work item depending on an unrecorded one and
// evidence naming an unrecorded work item, so the governance layer holds
// relations to missing records.
void make_repository(const TempTree& tree) {
  graph::testing::git(tree.root(), "init -q");
  tree.write("work/active/WI-1/work-item.json",
             R"({"id":"WI-1","title":"First","status":"active","owner_scope":"core","created":"2024-01-01",)"
             R"("updated":"2024-01-02","depends_on":["WI-GONE"],"acceptance_criteria":[]})");
  tree.write("evidence/runs/EV-2.json", R"({"id":"EV-2","work_item":"WI-404"})");
  tree.write("src/lib.rs", "pub fn answer() -> u32 { 42 }\n");
  tree.write("README.md", "# demo\n");
}

TEST(StoreOperations, BuildWritesTheStoreAndStatusFindsItFresh) {
  TempTree tree;
  make_repository(tree);
  const Answer built = call("graph.build", tree.root());
  ASSERT_EQ(built.exit_code, 0) << built.out;
  ASSERT_TRUE(*built.response.get("ok")->as_bool()) << built.out;
  EXPECT_EQ(built.response.get("diagnostics"), nullptr) << built.out;

  // The answer is the manifest on disk; the file has no final line feed.
  const std::string manifest_text = graph::testing::read_file(tree.root() / "zul/manifest.json");
  ASSERT_FALSE(manifest_text.empty());
  EXPECT_EQ(manifest_text.back(), '}');
  EXPECT_EQ(json::write_compact(result_of(built)), json::write_compact(*json::parse(manifest_text)));
  EXPECT_EQ(*result_of(built).get("graph_schema_version")->as_number(), json::Number::from_u64(3));
  EXPECT_NE(result_of(built).get("semantic_compatibility"), nullptr);
  EXPECT_NE(result_of(built).get("semantic_coverage"), nullptr);

  EXPECT_EQ(graph::testing::read_file(tree.root() / ".gitattributes"),
            "* -text\nzul/** -text\ngovernance/zul-capability.json -text\n");
  EXPECT_EQ(graph::testing::read_file(tree.root() / "governance/zul-capability.json"),
            "{\n  \"$schema\": \"../vantorel/schemas/zul-capability.schema.json\",\n  \"version\": 1,\n"
            "  \"capabilities\": {\n    \"zul\": \"enabled\"\n  }\n}\n");

  // Relations to unrecorded work items do not make the new store corrupt.
  const Answer status = call("graph.status", tree.root());
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(*result_of(status).get("freshness")->as_string(), "fresh") << status.out;
  EXPECT_EQ(*result_of(status).get("capability_state")->as_string(), "explicit_enabled");
  EXPECT_TRUE(result_of(status).get("diagnostics")->as_array()->empty());
  EXPECT_EQ(json::write_compact(*result_of(status).get("manifest")), json::write_compact(result_of(built)));

  // "graph.verify" is the same answer; params change nothing.
  const Answer verify = call("graph.verify", tree.root(), R"({"deep":true})");
  EXPECT_EQ(json::write_compact(result_of(verify)), json::write_compact(result_of(status)));

  // A rebuild of the unchanged tree gives identical bytes.
  const auto first = store_files(tree.root());
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  EXPECT_EQ(store_files(tree.root()), first);

  // An edit makes the store stale.
  tree.write("src/lib.rs", "pub fn answer() -> u32 { 43 }\n");
  EXPECT_EQ(*result_of(call("graph.status", tree.root())).get("freshness")->as_string(), "stale");
}

TEST(StoreOperations, BuildRefusedWhenGitWouldIgnoreTheStore) {
  TempTree tree;
  make_repository(tree);
  tree.write(".gitignore", "zul/\n");
  const Answer built = call("graph.build", tree.root());
  EXPECT_EQ(built.exit_code, 0);
  EXPECT_TRUE(*built.response.get("ok")->as_bool());
  const json::Value* diagnostics = built.response.get("diagnostics");
  ASSERT_NE(diagnostics, nullptr) << built.out;
  EXPECT_EQ(*diagnostics->as_array()->at(0).get("code")->as_string(), "graph.enablement-ignored");
  EXPECT_EQ(*diagnostics->as_array()->at(0).get("message")->as_string(),
            "git would ignore required durable graph artifacts, refusing to report enablement success: zul/");
  EXPECT_FALSE(fs::exists(tree.root() / ".gitattributes"));
  EXPECT_FALSE(fs::exists(tree.root() / "zul"));
  EXPECT_FALSE(fs::exists(tree.root() / "governance/zul-capability.json"));
}

TEST(StoreOperations, DisableWithAndWithoutAStore) {
  TempTree tree;  // no git, no records
  for (int i = 0; i < 2; ++i) {
    const Answer disabled = call("graph.disable", tree.root());
    EXPECT_EQ(disabled.exit_code, 0);
    EXPECT_EQ(json::write_compact(result_of(disabled)), R"({"disabled":true})") << disabled.out;
  }
  const Answer status = call("graph.status", tree.root());
  EXPECT_EQ(json::write_compact(result_of(status)),
            R"({"freshness":"absent","capability_state":"explicit_disabled","manifest":null,"diagnostics":[]})");

  make_repository(tree);
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  ASSERT_TRUE(fs::exists(tree.root() / "zul/manifest.json"));
  EXPECT_EQ(json::write_compact(result_of(call("graph.disable", tree.root()))), R"({"disabled":true})");
  EXPECT_FALSE(fs::exists(tree.root() / "zul"));
}

// A writer killed mid-write leaves its temporary sibling of the store. It is
// the engine's, not the repository's: the graph never sees its files, and the
// next write removes it.
TEST(StoreOperations, ALeftoverOfAKilledWriterIsNoContentAndGoesAtTheNextWrite) {
  TempTree tree;
  make_repository(tree);
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  const std::string writer = std::to_string(graph::testing::ended_process_id());
  const std::vector<std::string> leftovers = {"zul.building-" + writer + "-1", "zul.previous-" + writer + "-2"};
  for (const std::string& leftover : leftovers) {
    tree.write(leftover + "/nodes/shard-0000.jsonl", "{}\n");
    tree.write(leftover + "/src/extra.rs", "pub fn extra() {}\n");
  }
  EXPECT_EQ(*result_of(call("graph.status", tree.root())).get("freshness")->as_string(), "fresh");

  const auto before = store_files(tree.root());
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  EXPECT_TRUE(store_files(tree.root()) == before);  // the shards' bytes would drown the report
  for (const std::string& leftover : leftovers) EXPECT_FALSE(fs::exists(tree.root() / leftover)) << leftover;
}

// The node lines of the store in place, as one text.
std::string node_lines(const fs::path& root) {
  std::string lines;
  for (const auto& entry : fs::directory_iterator(root / "zul/nodes")) lines += graph::testing::read_file(entry.path());
  return lines;
}

// Beside the store, only what a writer of this engine can have left is the
// engine's: a directory (no link, no file), named with a process id above 0
// and below the system's limit, under which git tracks nothing. The graph
// leaves it out, and the next write removes it once its writer has ended.
// Anything else named like one is the repository's content: in the graph,
// and never removed.
TEST(StoreOperations, OnlyAWritersLeftoverIsLeftOutAndRemoved) {
  TempTree tree;
  make_repository(tree);
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string running = std::to_string(platform::process_id());
  const std::string now = std::to_string(platform::unix_time_ns());
  const std::string past_limit = std::to_string(platform::process_id_limit());
  struct Sibling {
    std::string name;
    bool tracked;
    bool directory;
    bool removed;   // by the next "graph.build"
    bool in_graph;  // its file's node
  };
  std::vector<Sibling> siblings = {
      {"zul.building-" + ended + "-1", false, true, true, false},
      {"zul.previous-" + ended + "-2", false, true, true, false},
      {"zul.previous-" + running + "-" + now, false, true, false, false},  // its writer runs
      {"zul.previous-" + running + "-3", false, true, true, false},  // an earlier process of its id left it
      {"zul.building-0-0", false, true, false, true},
      {"zul.previous-4294967295-1", false, true, false, true},
      {"zul.previous-" + past_limit + "-1", false, true, false, true},
      {"zul.building-0" + ended + "-4", false, true, false, true},
      {"zul.building-" + ended + "-18446744073709551616", false, true, false, true},
      {"zul.previous-" + ended + "-5", false, false, false, true},  // a file
      {"zul.building-" + ended + "-6", true, true, false, true},
      {"zul.previous-" + running + "-7", true, true, false, true},
      {"zul.building-0-8", true, true, false, true},
      {"zul.previous-" + ended + "-9", true, false, false, true},
  };
  // Left by a build killed in a container, whose id is a kernel thread's
  // here: a kernel thread is never a writer, though it started long before.
  if (const std::optional<std::uint32_t> kernel_thread = graph::testing::kernel_thread_id())
    siblings.push_back({"zul.building-" + std::to_string(*kernel_thread) + "-" + now, false, true, true, false});
  // What writers killed between making their building directory and naming
  // it left: empty, and removed once their writer has ended; anything in
  // such a directory is the repository's.
  const struct Staging {
    std::string name;
    bool empty;
    bool removed;
  } stagings[] = {
      {".zul.building-" + ended + "-11", true, true},
      {".zul.building-" + running + "-" + now, true, false},  // its writer runs
      {".zul.building-" + ended + "-12", false, false},
  };
  for (const Staging& staging : stagings) {
    fs::create_directory(tree.root() / staging.name);
    if (!staging.empty) tree.write(staging.name + "/keep.txt", "kept\n");
  }
  auto file_of = [](const Sibling& s) { return s.directory ? s.name + "/keep.txt" : s.name; };
  for (const Sibling& s : siblings) {
    tree.write(file_of(s), "content of " + s.name + "\n");
    if (s.tracked) graph::testing::git(tree.root(), "add -- " + file_of(s));
  }
  // A directory git tracks a file under, beside an untracked one of its own;
  // one whose tracked file git prints quoted (its name holds a '"').
  tree.write("zul.building-" + ended + "-6/untracked.txt", "not added\n");
  const std::string quoted = "zul.previous-" + ended + "-10/say \"hi\".txt";
  tree.write(quoted, "quoted\n");
  graph::testing::git(tree.root(), "add -- " + graph::testing::shell_quote(quoted));

  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build == 0 ? "first build" : "second build");
    const Answer built = call("graph.build", tree.root());
    ASSERT_TRUE(*built.response.get("ok")->as_bool()) << built.out;
    const std::string nodes = node_lines(tree.root());
    for (const Staging& staging : stagings) EXPECT_EQ(fs::exists(tree.root() / staging.name), !staging.removed);
    for (const Sibling& s : siblings) {
      SCOPED_TRACE(s.name);
      EXPECT_EQ(fs::exists(tree.root() / s.name), !s.removed);
      if (!s.removed) {
        EXPECT_EQ(graph::testing::read_file(tree.root() / file_of(s)), "content of " + s.name + "\n");
      }
      EXPECT_EQ(nodes.find("\"file:" + file_of(s) + "\"") != std::string::npos, s.in_graph);
    }
    EXPECT_TRUE(fs::exists(tree.root() / ("zul.building-" + ended + "-6/untracked.txt")));
    EXPECT_TRUE(fs::exists(tree.root() / quoted));
    EXPECT_EQ(*result_of(call("graph.status", tree.root())).get("freshness")->as_string(), "fresh");
  }
}

// The paths of the answer's own "graph.store-leftover" warnings, each checked
// for its text: those of writers that have ended, or with `running`, those
// of writers that may still run.
std::vector<std::string> warned_leftovers(const Answer& answer, bool running = false) {
  std::vector<std::string> paths;
  const json::Value* list = answer.response.get("diagnostics");
  if (list == nullptr) return paths;
  for (const json::Value& d : *list->as_array()) {
    if (*d.get("code")->as_string() != "graph.store-leftover") continue;
    const std::string path = *d.get("path")->as_string();
    const std::string message = *d.get("message")->as_string();
    const std::string start = "store leftover '" + path + "' may belong to a running writer (process ";
    const bool may_run = message.rfind(start, 0) == 0;
    if (may_run) {
      EXPECT_NE(message.find("): it is kept while that writer may run; do not commit it, and if it stays once no "
                             "request runs on this repository (its writer ran in another process-id namespace, "
                             "say), remove it"),
                std::string::npos)
          << message;
    } else {
      EXPECT_EQ(message, "store leftover '" + path +
                             "' of a writer that no longer runs: the next request that takes the lock removes it; "
                             "do not commit it");
    }
    if (may_run == running) paths.push_back(path);
  }
  return paths;
}

// A writer killed while it replaced the graph's declaration leaves its
// temporary copy beside it. Only what a writer makes is such a copy: a
// regular file named exactly as a replacement names its temporary, which git
// does not track. The graph leaves every such copy out, whatever its writer's
// state; "validate" and "graph.status" warn of those whose writer has ended,
// and the next request that takes the lock removes them. A writer has ended
// when no process holds the copy's lock and no process of its id that
// started before the copy was named runs: the id may belong to another
// process since, and a writer in another process-id namespace shows itself
// by its lock alone. Anything else of a similar name is the repository's.
TEST(StoreOperations, OnlyAnEndedWritersCopyOfTheDeclarationIsLeftOutWarnedAndRemoved) {
  TempTree tree;
  make_repository(tree);
  const std::uint64_t before = static_cast<std::uint64_t>(platform::unix_time_ns());
  const graph::testing::RunningProcess reused;  // an id that a process took after the copy was named
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string copy = "governance/.zul-capability.json.tmp-";
  const std::string now = std::to_string(platform::unix_time_ns());
  struct Entry {
    std::string path;
    enum Kind { File, Tracked, Link, Directory } kind;
    bool leftover;  // left out of the graph
    bool ended;     // warned of, then removed
  };
  const std::vector<Entry> entries = {
      {copy + ended + "-1-1", Entry::File, true, true},
      {copy + std::to_string(reused.id()) + "-" + std::to_string(before - 60'000'000'000) + "-2", Entry::File, true,
       true},
      {copy + std::to_string(reused.id()) + "-" + now + "-3", Entry::File, true, false},  // its writer may run
      {copy + ended + "-" + now + "-4", Entry::File, true, false},  // locked below: a writer elsewhere
      {copy + "030001-1-1", Entry::File, false, false},
      {copy + "0030001-1-1", Entry::File, false, false},
      {copy + "0" + ended + "-1-1", Entry::File, false, false},
      {copy + "0-1-1", Entry::File, false, false},
      {copy + std::to_string(platform::process_id_limit()) + "-1-1", Entry::File, false, false},
      {copy + ended + "-1-1-1", Entry::File, false, false},
      {copy + ended + "-1x-1", Entry::File, false, false},
      {copy + ended + "-5-5", Entry::Tracked, false, false},
      {copy + ended + "-6-6", Entry::Link, false, false},
      {copy + ended + "-7-7", Entry::Directory, false, false},
  };
  auto file_of = [](const Entry& e) { return e.kind == Entry::Directory ? e.path + "/keep.txt" : e.path; };
  for (const Entry& e : entries) {
    if (e.kind == Entry::Link) {
      fs::create_symlink("../README.md", tree.root() / e.path);
      continue;
    }
    tree.write(file_of(e), "content of " + e.path + "\n");
    if (e.kind == Entry::Tracked) graph::testing::git(tree.root(), "add -- " + e.path);
  }
  graph::testing::git(tree.root(), "commit -q -m tracked");
  const platform::WriterLock elsewhere = platform::WriterLock::hold(tree.root() / entries[3].path);
  ASSERT_TRUE(elsewhere.held());
  std::vector<std::string> warned;
  std::vector<std::string> kept;  // warned of as a running writer's
  for (const Entry& e : entries) {
    if (e.ended) warned.push_back(e.path);
    if (e.leftover && !e.ended) kept.push_back(e.path);
  }
  std::sort(warned.begin(), warned.end());
  std::sort(kept.begin(), kept.end());

  // Warned of, without changing what the graph holds; a running writer's
  // copy too, never in silence.
  for (const char* operation : {"validate", "graph.status"}) {
    const Answer answer = call(operation, tree.root());
    EXPECT_EQ(warned_leftovers(answer), warned) << operation;
    EXPECT_EQ(warned_leftovers(answer, true), kept) << operation;
  }
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  const std::string nodes = node_lines(tree.root());
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(fs::exists(fs::symlink_status(tree.root() / e.path)), !e.ended);
    EXPECT_EQ(nodes.find("\"file:" + file_of(e) + "\"") != std::string::npos, !e.leftover && e.kind != Entry::Link);
  }
  const Answer status = call("graph.status", tree.root());
  EXPECT_EQ(*result_of(status).get("freshness")->as_string(), "fresh");
  EXPECT_TRUE(warned_leftovers(status).empty());
  EXPECT_EQ(warned_leftovers(status, true), kept);

  // Left by a disable killed before its rename: the graph stays fresh, and
  // the copy is warned of until the next request that takes the lock.
  const std::string killed = copy + ended + "-8-8";
  tree.write(killed, "{\"capabilities\":{\"zul\":\"disabled\"}}\n");
  const Answer stale = call("graph.status", tree.root());
  EXPECT_EQ(*result_of(stale).get("freshness")->as_string(), "fresh");
  EXPECT_EQ(warned_leftovers(stale), std::vector<std::string>{killed});
  EXPECT_EQ(warned_leftovers(call("validate", tree.root())), std::vector<std::string>{killed});
  EXPECT_EQ(*result_of(call("graph.disable", tree.root())).get("disabled")->as_bool(), true);
  EXPECT_FALSE(fs::exists(tree.root() / killed));
  for (const Entry& e : entries)  // again through a second request that takes the lock
    EXPECT_EQ(fs::exists(fs::symlink_status(tree.root() / e.path)), !e.ended) << e.path;
}

TEST(StoreOperations, StatusWithoutAStoreAndAStoreMissingItsDeclaredGraph) {
  TempTree tree;
  const Answer status = call("graph.status", tree.root());
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(json::write_compact(result_of(status)),
            R"({"freshness":"absent","capability_state":"legacy_absent","manifest":null,"diagnostics":[]})");
  EXPECT_EQ(status.response.get("diagnostics"), nullptr);

  make_repository(tree);
  ASSERT_TRUE(*call("graph.build", tree.root()).response.get("ok")->as_bool());
  fs::remove_all(tree.root() / "zul");
  const Answer missing = call("graph.verify", tree.root());
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_EQ(*result_of(missing).get("freshness")->as_string(), "corrupt");
  EXPECT_EQ(*result_of(missing).get("capability_state")->as_string(), "enabled_missing");
}

TEST(StoreOperations, RootMustBeADirectory) {
  TempTree tree;
  const Answer built = call("graph.build", tree.root() / "nope");
  EXPECT_EQ(built.exit_code, 1);
  EXPECT_FALSE(*built.response.get("ok")->as_bool());
}

// "validate" judges the store's structure through the store's own
// verification: a sound store adds nothing, a tampered shard is an error on
// the repository itself.
TEST(StoreOperations, ValidateReportsWhatTheStoreVerificationFinds) {
  TempTree tree;
  make_repository(tree);
  ASSERT_EQ(call("graph.build", tree.root()).exit_code, 0);
  auto graph_findings = [&] {
    std::vector<std::string> codes;
    const Answer validated = call("validate", tree.root());
    const json::Value* list = result_of(validated).get("diagnostics");
    if (list == nullptr || !list->is_array()) return codes;
    for (const json::Value& d : *list->as_array()) {
      const std::string& code = *d.get("code")->as_string();
      if (code.starts_with("graph.")) codes.push_back(code + " at " + *d.get("path")->as_string());
    }
    return codes;
  };
  EXPECT_TRUE(graph_findings().empty());

  const fs::path shard = tree.root() / "zul/edges/shard-0000.jsonl";
  ASSERT_TRUE(fs::exists(shard));
  tree.write("zul/edges/shard-0000.jsonl", graph::testing::read_file(shard) + "\n");
  const std::vector<std::string> found = graph_findings();
  ASSERT_FALSE(found.empty());
  for (const std::string& f : found) EXPECT_TRUE(f.ends_with(" at <root>")) << f;
}

// A committed manifest that lists one relation shard many times, each time
// with its right digest, and counts that agree with the list: every road that
// reads the store answers it corrupt from the manifest, before a shard is
// read (the duplicated shard's file is gone, and nothing says it is missing).
TEST(StoreOperations, AStoreListingAShardManyTimesIsCorruptOnEveryRoad) {
  TempTree tree;
  make_repository(tree);
  ASSERT_EQ(call("graph.build", tree.root()).exit_code, 0);
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -q -m store");
  auto read = graph::store::read_manifest(tree.root());
  ASSERT_TRUE(read.ok() && read->has_value());
  graph::store::Manifest manifest = **read;
  ASSERT_FALSE(manifest.edge_shards.empty());
  const graph::store::ShardEntry repeated = manifest.edge_shards.front();
  for (int i = 1; i < 300; ++i) manifest.edge_shards.push_back(repeated);
  manifest.edge_count += 299 * repeated.count;
  manifest.coverage.edges_by_layer.begin()->second += 299 * repeated.count;
  tree.write("zul/manifest.json", *graph::store::manifest_file_text(manifest));
  fs::remove(tree.root() / "zul/edges" / repeated.shard);

  const std::string finding = R"([{"code":"graph.duplicate-shard","message":"edges/)" + repeated.shard +
                              R"(: manifest lists the shard 300 times"}])";
  for (const char* operation : {"graph.status", "graph.verify"}) {
    SCOPED_TRACE(operation);
    const Answer status = call(operation, tree.root());
    EXPECT_EQ(*result_of(status).get("freshness")->as_string(), "corrupt");
    EXPECT_EQ(json::write_compact(*result_of(status).get("diagnostics")), finding);
  }
  const Answer searched = call("graph.search", tree.root(), R"({"text":"lib"})");
  EXPECT_EQ(searched.exit_code, 1);
  EXPECT_EQ(testing::member_text(searched.response, {"error", "code"}), "graph.corrupt");
  const Answer validated = call("validate", tree.root());
  EXPECT_NE(validated.out.find(R"({"code":"graph.duplicate-shard","severity":"error","message":"edges/)" +
                               repeated.shard + R"(: manifest lists the shard 300 times","path":"<root>"})"),
            std::string::npos)
      << validated.out;
  // An update rebuilds in full what it cannot take as its baseline.
  const Answer updated = call("graph.update", tree.root());
  EXPECT_EQ(testing::member_text(result_of(updated), {"mode"}), "full_fallback");
  EXPECT_EQ(testing::member_text(result_of(updated), {"fallback_reason"}), "corrupt_baseline_full_rebuild");
  EXPECT_EQ(*result_of(call("graph.status", tree.root())).get("freshness")->as_string(), "fresh");
}

}  // namespace
}  // namespace vantorel::engine
