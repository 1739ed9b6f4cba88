// The eleven query operations end to end: the built engine on small
// repositories made with git. Root check, parameters, the gate over every
// state of the durable graph, and "graph.neighbors" paged through cursors.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/engine_runner.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

// The loops below run over this list, so an operation added here is also put through the root
// check, the absent graph and the fresh graph. It needs parameters in good_params() too, unless a
// node_id is enough for it.
const char* const kQueries[] = {"graph.resolve",      "graph.search",     "graph.context", "graph.neighbors",
                                "graph.path",         "graph.dependencies", "graph.dependents", "graph.tests",
                                "graph.governance",   "graph.impact",     "graph.orient"};

// Parameters each operation accepts.
std::string good_params(const std::string& operation) {
  // The node dir:src exists in a graph built from make_repository(), which writes its numbered
  // files under src. The parameters are therefore good both in form and in what they refer to.
  if (operation == "graph.resolve" || operation == "graph.orient")
    return R"({"selector":{"type":"node_id","value":"dir:src"}})";
  if (operation == "graph.search") return R"({"text":"src"})";
  if (operation == "graph.path") return R"({"from":"dir:src","to":"repository"})";
  // The other seven operations need only a node_id; direction, transitive and bounds may be left
  // out.
  return R"({"node_id":"dir:src"})";
}

// The raw output is kept beside the parsed response so that a failed check can print it. The exit
// code starts at -1, which no check below expects.
struct Answer {
  int exit_code = -1;
  std::string out;
  json::Value response;
};

// An empty root leaves the member out of the request altogether, which is how the test of a
// missing root is made. The params text is inserted as it stands and must be valid JSON, though it
// may be of the wrong type on purpose.
Answer call(const std::string& operation, const std::string& params, const std::string& root) {
  std::string extra;
  if (!root.empty()) {
    extra = "\"root\":";
    json::append_quoted(extra, root);
    extra += ",";
  }
  extra += "\"params\":" + params;
  auto run = testing::run_engine(testing::request(operation, extra));
  Answer a;
  a.exit_code = run.exit_code;
  a.out = run.out;
  auto parsed = json::parse(run.out);
  // Output that does not parse is reported here and leaves the response at its default, so the
  // checks of the caller fail as well.
  EXPECT_TRUE(parsed.ok()) << run.out << run.err;
  if (parsed.ok()) a.response = std::move(parsed).value();
  return a;
}

// For callers that pass tree.root(). With both overloads a bare string literal would be ambiguous,
// since it converts to a string and to a path alike; a root given as text has to be written as
// std::string.
Answer call(const std::string& operation, const std::string& params, const fs::path& root) {
  return call(operation, params, root.string());
}

// Returns a string without its quotes and other values as compact JSON, so a boolean compares as
// "true" and an empty list as "[]". A missing member gives "<absent>" and a null one "null"; the
// cursor checks rely on the latter.
std::string text_at(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* at = &v;
  for (const char* key : path) {
    at = at->get(key);
    if (at == nullptr) return "<absent>";
  }
  return at->is_string() ? *at->as_string() : json::write_compact(*at);
}

// A response without an error gives "<absent>", so a check for a code fails readably when the
// engine did answer.
std::string error_code(const Answer& a) { return text_at(a.response, {"error", "code"}); }
std::string error_message(const Answer& a) { return text_at(a.response, {"error", "message"}); }

// Every file of the tree outside ".git", with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Two snapshots compare equal only if paths and bytes both agree, so added, removed and changed
  // files show up alike.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      // Has to be called before the iterator moves on, as it only cancels the descent into the
      // entry it stands on now.
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), root).string();
    // Directories are recorded too, under a fixed text, so a new empty one also makes a
    // difference.
    files[rel] = it->is_regular_file() ? graph::testing::read_file(it->path()) : std::string("<dir>");
  }
  return files;
}

// The seven files under src are what the paging test counts: with three to a page they make pages
// of 3, 3 and 1. README.md lies outside src and must not turn up among its neighbours.
void make_repository(const TempTree& tree) {
  graph::testing::git(tree.root(), "init -q");
  for (int i = 0; i < 7; ++i) tree.write("src/f" + std::to_string(i) + ".txt", "text " + std::to_string(i) + "\n");
  tree.write("README.md", "# Sample\n");
}

// A failed ASSERT here leaves only this helper. The calling test goes on, so its later checks may
// fail as a consequence; the first message is the one to read.
void build(const TempTree& tree) {
  Answer built = call("graph.build", "null", tree.root());
  ASSERT_EQ(built.exit_code, 0) << built.out;
  ASSERT_EQ(text_at(built.response, {"ok"}), "true") << built.out;
}

// Reads the fingerprint from the store itself and not from an answer, which gives the tests an
// independent value to compare answers with. The graph must have been built, since the parsed
// manifest is used unchecked.
std::string manifest_fingerprint(const fs::path& root) {
  auto manifest = json::parse(graph::testing::read_file(root / "zul" / "manifest.json"));
  return text_at(*manifest, {"source_projection_fingerprint"});
}

// The params are the integer 7, which no operation accepts. Getting a repository error all the
// same shows that the root is checked first, both when it is missing and when it names no
// directory.
TEST(QueryOps, RootIsCheckedBeforeParameters) {
  for (const char* op : kQueries) {
    Answer a = call(op, "7", std::string());
    EXPECT_EQ(error_code(a), "repository.root-required") << op;
    EXPECT_EQ(a.exit_code, 1);
    a = call(op, "7", std::string("/no/such/dir"));
    EXPECT_EQ(error_code(a), "repository.invalid-root") << op;
  }
}

// No graph is built here. Good parameters would get the guidance for an absent graph with exit
// code 0, so these refusals also show that parameters are checked before the state of the graph.
TEST(QueryOps, ParameterRefusals) {
  TempTree tree;
  make_repository(tree);
  // Parameters come as an object or as an array in member order, and an array may be too short or
  // too long: context takes two elements, so three are refused. Member names are matched by case,
  // so "Node_id" counts as missing. An optional member may be left out, but an explicit null for
  // it is refused.
  const struct {
    const char* op;
    std::string params;
    std::string message;
  } cases[] = {
      {"graph.search", "null", "invalid type: null, expected struct SearchParams"},
      {"graph.search", R"({"text":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"graph.search", R"("text")", "invalid type: string \"text\", expected struct SearchParams"},
      {"graph.context", "{}", "missing field `node_id`"},
      {"graph.context", R"({"Node_id":"x"})", "missing field `node_id`"},
      {"graph.context", R"(["a",{},"b"])", "invalid length 3, expected fewer elements in array"},
      {"graph.context", R"({"node_id":7})", "invalid type: integer `7`, expected a string"},
      {"graph.context", R"({"node_id":"x","bounds":null})", "invalid type: null, expected struct QueryBounds"},
      {"graph.context", R"({"node_id":"x","bounds":"a\"b\\c\td"})",
       "invalid type: string \"a\\\"b\\\\c\\td\", expected struct QueryBounds"},
      {"graph.dependents", R"({"node_id":"x","bounds":{"max_nodes":-1}})", "invalid value: integer `-1`, expected u64"},
      {"graph.tests", R"({"node_id":true})", "invalid type: boolean `true`, expected a string"},
      {"graph.governance", "[]", "invalid length 0, expected struct NodeParams with 2 elements"},
      {"graph.impact", R"({"node_id":"x","bounds":{"allow_stale":null}})", "invalid type: null, expected a boolean"},
      {"graph.neighbors", "[]", "invalid length 0, expected struct NeighborsParams with 3 elements"},
      {"graph.neighbors", R"({"node_id":"x","direction":"up"})",
       "unknown variant `up`, expected one of `outgoing`, `incoming`, `both`"},
      {"graph.neighbors", R"({"node_id":"x","direction":"BOTH"})",
       "unknown variant `BOTH`, expected one of `outgoing`, `incoming`, `both`"},
      {"graph.neighbors", R"({"node_id":"x","direction":null})", "invalid type: null, expected string or map"},
      {"graph.neighbors", R"({"node_id":"x","direction":2})", "invalid type: integer `2`, expected string or map"},
      {"graph.path", "{}", "missing field `from`"},
      {"graph.path", R"(["a"])", "invalid length 1, expected struct PathParams with 3 elements"},
      {"graph.path", R"({"from":"a"})", "missing field `to`"},
      {"graph.dependencies", R"({"node_id":"x","transitive":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"graph.dependencies", R"({"node_id":"x","transitive":null})", "invalid type: null, expected a boolean"},
      {"graph.dependencies", "[]", "invalid length 0, expected struct DependenciesParams with 3 elements"},
      {"graph.resolve", "{}", "missing field `selector`"},
      {"graph.resolve", R"({"selector":{"type":"node_id"}})", "missing field `value`"},
      {"graph.resolve", "[]", "invalid length 0, expected struct ResolveParams with 2 elements"},
      {"graph.orient", R"({"selector":"x"})", "invalid type: string \"x\", expected adjacently tagged enum NodeSelector"},
      {"graph.orient", "1", "invalid type: integer `1`, expected struct OrientParams"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.op, c.params, tree.root());
    EXPECT_EQ(a.exit_code, 1) << c.op << " " << c.params;
    EXPECT_EQ(error_code(a), "query.invalid-parameters") << c.op << " " << c.params;
    // The whole message is compared, including the way it repeats the value: quotes, backslashes
    // and tabs of a string come back escaped.
    EXPECT_EQ(error_message(a), c.message) << c.op << " " << c.params;
  }
}

TEST(QueryOps, AbsentGraphGivesGuidance) {
  TempTree tree;
  make_repository(tree);
  // Taken before the first query, to show at the end that asking about an absent graph creates
  // nothing, not even an empty store directory.
  const auto before = snapshot(tree.root());
  for (const char* op : kQueries) {
    // With good parameters the only thing left to stop the query is the absent graph, and that is
    // an answer with exit code 0, not an error.
    Answer a = call(op, good_params(op), tree.root());
    EXPECT_EQ(a.exit_code, 0) << op;
    EXPECT_EQ(json::write_compact(*a.response.get("result")),
              R"({"graph_absent":true,"guidance":"run `vantorel graph build` first"})")
        << op;
  }
  // Arrays with only the required elements are accepted.
  EXPECT_EQ(call("graph.neighbors", R"(["x"])", tree.root()).exit_code, 0);
  // In array form the bounds are the second element here. Even an output limit of one byte is
  // accepted as a parameter.
  EXPECT_EQ(call("graph.search", R"(["x",{"compact":true,"max_output_bytes":1}])", tree.root()).exit_code, 0);
  EXPECT_EQ(snapshot(tree.root()), before);
}

// The states are made one after another on the same tree. Each damage is undone before the next
// one, so that a check meets only the state it is meant for.
TEST(QueryOps, GateOverEveryGraphState) {
  TempTree tree;
  make_repository(tree);
  build(tree);
  // Read while the graph is fresh. The stale answers below must still report this value, since it
  // is the fingerprint of the graph and not of the changed sources.
  const std::string recorded = manifest_fingerprint(tree.root());

  // Fresh: every operation answers.
  const auto before = snapshot(tree.root());
  // The fingerprint and the empty warnings are checked for "graph.neighbors" alone; the other
  // operations only have to answer and report a fresh graph.
  for (const char* op : kQueries) {
    Answer a = call(op, good_params(op), tree.root());
    if (std::string(op) == "graph.neighbors") {
      EXPECT_EQ(a.exit_code, 0) << a.out;
      EXPECT_EQ(text_at(a.response, {"result", "graph_fingerprint"}), recorded);
      EXPECT_EQ(text_at(a.response, {"result", "status", "durable_freshness"}), "fresh");
      EXPECT_EQ(text_at(a.response, {"result", "warnings"}), "[]");
    } else {
      EXPECT_EQ(a.exit_code, 0) << op << " " << a.out;
      EXPECT_EQ(text_at(a.response, {"result", "status", "durable_freshness"}), "fresh") << op;
    }
  }
  // The snapshot includes the store under zul, so queries on a fresh graph may change neither the
  // sources nor the graph.
  EXPECT_EQ(snapshot(tree.root()), before);

  // Stale: guidance with the recorded fingerprint, or the answer when allowed.
  tree.write("src/new.txt", "new\n");
  // A stale graph is no error either: the exit code is 0, and the guidance takes the place of the
  // whole envelope.
  Answer stale = call("graph.neighbors", R"({"node_id":"dir:src"})", tree.root());
  EXPECT_EQ(stale.exit_code, 0);
  EXPECT_EQ(json::write_compact(*stale.response.get("result")),
            R"({"stale":true,"graph_fingerprint":")" + recorded +
                R"(","guidance":"pass bounds.allow_stale=true to query it anyway, or run `vantorel graph update`"})");
  // The same request with allow_stale gets its answer, but with the state marked in the status and
  // in a warning.
  Answer allowed = call("graph.neighbors", R"({"node_id":"dir:src","bounds":{"allow_stale":true}})", tree.root());
  EXPECT_EQ(allowed.exit_code, 0) << allowed.out;
  EXPECT_EQ(text_at(allowed.response, {"result", "status", "durable_freshness"}), "stale");
  EXPECT_EQ(text_at(allowed.response, {"result", "status", "baseline_fingerprint"}), recorded);
  EXPECT_EQ(text_at(allowed.response, {"result", "warnings"}), R"(["stale durable graph"])");
  // The first "result" belongs to the response, the second to the envelope inside it.
  EXPECT_EQ(text_at(allowed.response, {"result", "result", "node", "id"}), "dir:src");
  // Takes the sources back to what the graph was built from, so that staleness plays no part in
  // the next checks.
  tree.remove("src/new.txt");

  // Corrupt: a malformed capability declaration, whatever allow_stale says.
  const std::string capability = graph::testing::read_file(tree.root() / "governance" / "zul-capability.json");
  // The file was written by the build, not by make_repository(), so its bytes were read first to
  // be put back afterwards.
  tree.write("governance/zul-capability.json", "{not json");
  // The node "x" does not exist. On a usable graph that would be a warning with exit code 0, so
  // the error shows that the gate comes before the node is looked up.
  for (const char* params : {R"({"node_id":"x"})", R"({"node_id":"x","bounds":{"allow_stale":true}})"}) {
    Answer a = call("graph.neighbors", params, tree.root());
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_EQ(error_code(a), "graph.corrupt");
    EXPECT_EQ(error_message(a), "durable graph failed structural validation");
  }
  tree.write("governance/zul-capability.json", capability);
  // The same request passes again once the declaration is restored, so the error above came from
  // that file alone.
  EXPECT_EQ(call("graph.neighbors", R"({"node_id":"x"})", tree.root()).exit_code, 0);

  // Corrupt: one changed shard byte.
  fs::path shard;
  // Directory order is unspecified and the loop keeps whichever entry comes last. Any shard will
  // do, as a change to one must be noticed.
  for (const auto& entry : fs::directory_iterator(tree.root() / "zul" / "nodes")) shard = entry.path();
  const std::string shard_bytes = graph::testing::read_file(shard);
  {
    std::string changed = shard_bytes;
    // Swaps the last byte for a different one, a newline for a space or anything else for a
    // newline. The length stays the same, so the size alone cannot give the change away.
    changed.back() = changed.back() == '\n' ? ' ' : '\n';
    // The stream is a temporary and closes at the end of the statement, so the bytes are on file
    // before the engine is started.
    std::ofstream(shard, std::ios::binary | std::ios::trunc) << changed;
  }
  EXPECT_EQ(error_code(call("graph.neighbors", R"({"node_id":"x"})", tree.root())), "graph.corrupt");
  // The original bytes go back, or the next check would meet this damage as well as its own.
  std::ofstream(shard, std::ios::binary | std::ios::trunc) << shard_bytes;

  // Unsupported schema version.
  const fs::path manifest_path = tree.root() / "zul" / "manifest.json";
  const std::string manifest = graph::testing::read_file(manifest_path);
  {
    std::string v4 = manifest;
    const std::string key = "\"graph_schema_version\": 3";
    // The search text includes the space after the colon, as the manifest is written. If it is not
    // found the test must stop here, because replace() at npos throws.
    ASSERT_NE(v4.find(key), std::string::npos) << manifest.substr(0, 200);
    v4.replace(v4.find(key), key.size(), "\"graph_schema_version\": 4");
    std::ofstream(manifest_path, std::ios::binary | std::ios::trunc) << v4;
  }
  // allow_stale is set to show that it lifts only the stale state, not an unsupported version.
  Answer unsupported = call("graph.neighbors", R"({"node_id":"x","bounds":{"allow_stale":true}})", tree.root());
  EXPECT_EQ(error_code(unsupported), "graph.schema-unsupported");
  EXPECT_EQ(error_message(unsupported), "durable graph schema version is unsupported by this build");
  std::ofstream(manifest_path, std::ios::binary | std::ios::trunc) << manifest;

  // Declared enabled, store missing.
  fs::remove_all(tree.root() / "zul");
  // Only the store was removed; the capability file still declares it enabled. That makes this an
  // error, where a repository that never had a graph gets guidance.
  Answer missing = call("graph.neighbors", R"({"node_id":"x","bounds":{"allow_stale":true}})", tree.root());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(error_code(missing), "graph.capability-enabled-but-missing");
  EXPECT_EQ(error_message(missing),
            "capability declares zul=enabled but no durable graph exists; run `vantorel graph build` or `vantorel "
            "graph disable`");
  // Bad parameters still come first.
  EXPECT_EQ(error_code(call("graph.neighbors", "{}", tree.root())), "query.invalid-parameters");

  // Disabled: absent again.
  ASSERT_EQ(call("graph.disable", "null", tree.root()).exit_code, 0);
  EXPECT_EQ(text_at(call("graph.neighbors", R"({"node_id":"x"})", tree.root()).response, {"result", "graph_absent"}),
            "true");
}

TEST(QueryOps, NeighborsPagesThroughCursors) {
  TempTree tree;
  make_repository(tree);
  build(tree);
  std::string cursor;
  std::vector<std::string> seen;
  int pages = 0;
  // Each round sends the cursor of the page before, and the first sends none. The loop ends at the
  // page without a next_cursor: seven relations at three to a page give 3, 3 and 1.
  for (;;) {
    std::string params = R"({"node_id":"dir:src","direction":"outgoing","bounds":{"page_size":3)";
    if (!cursor.empty()) params += R"(,"cursor":")" + cursor + "\"";
    params += "}}";
    Answer a = call("graph.neighbors", params, tree.root());
    ASSERT_EQ(a.exit_code, 0) << a.out;
    const json::Value& envelope = *a.response.get("result");
    ++pages;
    for (const json::Value& r : *envelope.get("result")->get("relations")->as_array())
      seen.push_back(*r.get("to")->as_string());
    // Stays at 1 even on the pages that carry three relations, so it must not be read as the
    // number of relations.
    EXPECT_EQ(text_at(envelope, {"returned_nodes"}), "1");
    const json::Value* next = envelope.get("next_cursor");
    // The two ways to tell that more follows have to agree on each page, the last one included.
    EXPECT_EQ(text_at(envelope, {"truncated"}), next ? "true" : "false");
    if (next == nullptr) break;
    cursor = *next->as_string();
  }
  EXPECT_EQ(pages, 3);
  // Compared in order, so a relation skipped or repeated where two pages meet would fail, as would
  // an unstable order.
  EXPECT_EQ(seen, (std::vector<std::string>{"file:src/f0.txt", "file:src/f1.txt", "file:src/f2.txt", "file:src/f3.txt",
                                            "file:src/f4.txt", "file:src/f5.txt", "file:src/f6.txt"}));

  // Mint a cursor, then try it against another direction and against a
  // graph rebuilt from other sources.
  Answer first = call("graph.neighbors", R"({"node_id":"dir:src","bounds":{"page_size":1}})", tree.root());
  // One relation of seven fits on this page, so there is a cursor to take. The request names no
  // direction, which matters for the next check.
  const std::string minted = text_at(first.response, {"result", "next_cursor"});
  Answer other_direction = call(
      "graph.neighbors", R"({"node_id":"dir:src","direction":"incoming","bounds":{"cursor":")" + minted + "\"}}",
      tree.root());
  // The node is the same and only the direction differs, so the direction is part of what a cursor
  // is bound to.
  EXPECT_EQ(text_at(other_direction.response, {"result", "warnings"}),
            R"(["invalid cursor: cursor was minted for a different selector/filter request"])");
  EXPECT_EQ(text_at(other_direction.response, {"result", "result"}), "null");
  // A new source file gives the rebuilt graph another fingerprint. The request below keeps the
  // node and the default direction, so the graph is what makes the old cursor unfit.
  tree.write("src/f7.txt", "more\n");
  build(tree);
  Answer rebuilt =
      call("graph.neighbors", R"({"node_id":"dir:src","bounds":{"cursor":")" + minted + "\"}}", tree.root());
  EXPECT_EQ(text_at(rebuilt.response, {"result", "warnings"}),
            R"(["invalid cursor: cursor was minted against a different graph fingerprint"])");

  // The node is unknown and "!!" is no cursor the engine made. Only the node is reported, so it is
  // looked up before the cursor is judged.
  Answer unknown = call("graph.neighbors", R"({"node_id":"nope","bounds":{"cursor":"!!"}})", tree.root());
  EXPECT_EQ(text_at(unknown.response, {"result", "warnings"}), R"(["node not found: nope"])");
  EXPECT_EQ(text_at(unknown.response, {"result", "result"}), "null");
}

// A text of the request that an answer repeats is cut as a finding's texts
// are: the search text (`query`, 4096 bytes kept) and an unknown node id (in
// the warning, a message: 2048 bytes kept), each here of 10,000 bytes.
TEST(QueryOps, RepeatedRequestTextsAreCut) {
  TempTree tree;
  make_repository(tree);
  build(tree);
  const std::string id(10'000, 'q');
  const std::string quoted_id = "\"" + id + "\"";
  // The prefix "node not found: " takes 16 of the 2048 bytes, which leaves 2032 for the id, and
  // 10,000 - 2032 = 7968 are cut. The mark with the count comes on top of the limit. The brackets
  // and quotes are there because the warnings are compared as a compact JSON array.
  const std::string warning = "[\"node not found: " + id.substr(0, 2048 - 16) + "\u2026(7968 bytes cut)\"]";
  // The search text has no prefix, so 4096 bytes of it stay and 10,000 - 4096 = 5904 are cut.
  // "graph.path" comes twice, with the long id at either end; the other end exists, so there is a
  // single warning.
  const struct {
    const char* op;
    std::string params;
    bool in_warnings;  // else the result's `query`
    std::string expected;
  } cases[] = {
      {"graph.search", R"({"text":)" + quoted_id + "}", false,
       id.substr(0, 4096) + "\u2026(5904 bytes cut)"},
      {"graph.context", R"({"node_id":)" + quoted_id + "}", true, warning},
      {"graph.neighbors", R"({"node_id":)" + quoted_id + "}", true, warning},
      {"graph.dependencies", R"({"node_id":)" + quoted_id + "}", true, warning},
      {"graph.dependents", R"({"node_id":)" + quoted_id + "}", true, warning},
      {"graph.tests", R"({"node_id":)" + quoted_id + "}", true, warning},
      {"graph.governance", R"({"node_id":)" + quoted_id + "}", true, warning},
      {"graph.impact", R"({"node_id":)" + quoted_id + "}", true, warning},
      {"graph.path", R"({"from":)" + quoted_id + R"(,"to":"dir:src"})", true, warning},
      {"graph.path", R"({"from":"dir:src","to":)" + quoted_id + "}", true, warning},
  };
  for (const auto& c : cases) {
    Answer a = call(c.op, c.params, tree.root());
    // An answer here runs to thousands of bytes, so only its start is printed on failure.
    EXPECT_EQ(a.exit_code, 0) << c.op << " " << a.out.substr(0, 300);
    const std::string repeated = c.in_warnings ? text_at(a.response, {"result", "warnings"})
                                               : text_at(a.response, {"result", "result", "query"});
    EXPECT_EQ(repeated, c.expected) << c.op;
  }
}

// The work item depends on WI-GONE, for which no record is written. The build must still succeed,
// and the relation must survive with an end that has no node behind it.
TEST(QueryOps, RelationToAMissingRecordIsListedWithoutANeighbour) {
  TempTree tree;
  graph::testing::git(tree.root(), "init -q");
  tree.write("work/active/WI-1/work-item.json",
             R"({"id":"WI-1","title":"First","status":"active","owner_scope":"core","created":"2024-01-01",)"
             R"("updated":"2024-01-02","depends_on":["WI-GONE"],"acceptance_criteria":[]})");
  build(tree);
  // The filter keeps other relations of the work item out, so the counts below speak of this one
  // alone.
  Answer a = call("graph.neighbors", R"({"node_id":"work:WI-1","direction":"outgoing",)"
                                     R"("bounds":{"relation_kinds":["depends_on"]}})",
                  tree.root());
  ASSERT_EQ(a.exit_code, 0) << a.out;
  // Both references point into the response held by a, which therefore has to stay alive and
  // unchanged until the last check.
  const json::Value& result = *a.response.get("result")->get("result");
  const json::Array& relations = *result.get("relations")->as_array();
  // Must be an ASSERT: the next line reads the first element, which an empty list does not have.
  ASSERT_EQ(relations.size(), 1u) << a.out;
  EXPECT_EQ(text_at(relations[0], {"to"}), "work:WI-GONE");
  // Only nodes that exist are listed as neighbours. The relation is still counted in
  // returned_edges, so the two lists need not have the same length.
  EXPECT_EQ(text_at(result, {"neighbors"}), "[]");
  EXPECT_EQ(text_at(*a.response.get("result"), {"returned_edges"}), "1");
}

}  // namespace
}  // namespace vantorel::engine
