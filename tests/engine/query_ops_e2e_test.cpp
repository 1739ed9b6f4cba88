// The ten node, selector and text queries end to end: the built engine on a
// small repository of Rust, Python and TypeScript files with their manifests,
// after "graph.build".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/engine_runner.hpp"

namespace vantorel::engine {
namespace {

using graph::testing::TempTree;
using V = std::vector<std::string>;

// Compared whole, not by a part of it: it is the only warning of "graph.tests" below and the
// middle one of the stale "graph.orient" answer. The checks pass it through json::write_compact so
// that it is quoted the same way as the warnings array read by text().
const std::string kFixtureNote =
    "test fixture topology unavailable: fixture directories are excluded by repository projection policy "
    "(Decision 0044/ZUL-021); absence of a fixture fact here does not mean no fixtures exist";

// Googletest makes a new fixture object for each TEST_F, so each test has its own tree and its own
// build. A test may therefore change the tree, as the last one does with src/extra.rs, without
// spoiling the others.
class QueryOpsEndToEnd : public ::testing::Test {
 protected:
  // The sources must be in place before "graph.build" runs, since a file written later makes the
  // graph stale. Nothing is added or committed to git, so the expected nodes come from untracked
  // files.
  void SetUp() override {
    graph::testing::git(tree.root(), "init -q");
    tree.write("Cargo.toml", "[package]\nname = \"parser\"\nversion = \"0.1.0\"\n");
    // The nesting shows up in the expected ids: connect sits in an impl inside a module, which
    // gives the container "net::impl Client", while Client itself has the container "net" alone.
    tree.write("src/lib.rs",
               "pub mod net {\n    pub struct Client;\n    impl Client {\n        pub fn connect() {}\n    }\n}\n"
               "pub fn parse() {}\n");
    // The second function called main is in tool/cli.py. The ambiguous cases need both, and a
    // third main anywhere in the tree would change their candidate lists.
    tree.write("src/main.rs", "fn main() {}\n");
    tree.write("tests/api.rs", "#[test]\nfn api() {}\n");
    tree.write("pyproject.toml",
               "[project]\nname = \"tool\"\nversion = \"0.1.0\"\n\n[project.scripts]\ntool = \"tool.cli:main\"\n");
    tree.write("tool/cli.py", "class Runner:\n    def run(self):\n        pass\n\ndef main():\n    Runner().run()\n");
    tree.write("tool/test_cli.py", "def test_main():\n    pass\n");
    tree.write("web/package.json", "{\"name\":\"webapp\",\"version\":\"1.0.0\"}\n");
    tree.write("web/src/app.ts", "export function parseUrl(s: string) { return s; }\n");
    auto built = testing::run_engine(testing::request("graph.build", root_member() + "\"params\":null"));
    // A fatal failure in SetUp makes googletest skip the test body, so no query runs against a
    // graph that was not built.
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  }

  // The returned text ends in a comma, so a caller can put "params" straight after it. The path is
  // written as a quoted JSON string, which keeps the request valid if it holds characters that
  // need escaping.
  std::string root_member() const {
    std::string out = "\"root\":";
    json::append_quoted(out, tree.root().string());
    return out + ",";
  }

  // The envelope of a successful query answer.
  json::Value query(const std::string& operation, const std::string& params) {
    // The params text goes in as it stands, so it must already be valid JSON.
    auto run = testing::run_engine(testing::request(operation, root_member() + "\"params\":" + params));
    EXPECT_EQ(run.exit_code, 0) << operation << " " << run.out << run.err;
    auto parsed = json::parse(run.out);
    EXPECT_TRUE(parsed.ok()) << run.out;
    if (!parsed.ok()) return json::Value();
    // EXPECT is used above because the ASSERT macros need a function returning void. A reply that
    // does not parse, or has no "result", gives a default Value, and the test goes on to its own
    // checks.
    const json::Value* result = parsed->get("result");
    return result != nullptr ? *result : json::Value();
  }

  TempTree tree;
};

// Follows object members by name. The null check comes before each step, so a path that breaks off
// halfway gives null and not a crash; array elements have to be reached through as_array().
const json::Value* at(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* p = &v;
  for (const char* key : path) {
    if (p == nullptr) return nullptr;
    p = p->get(key);
  }
  return p;
}

// Strings come back without quotes, other values as compact JSON: the number 1 reads "1" and a
// null member reads "null". A missing member reads "<absent>", which keeps it apart from one that
// is present and null.
std::string text(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* p = at(v, path);
  if (p == nullptr) return "<absent>";
  return p->is_string() ? *p->as_string() : json::write_compact(*p);
}

// The "id" of each fact of a list, or "from>to:kind" of each relation.
V items(const json::Value& v, std::initializer_list<const char*> path) {
  V out;
  const json::Value* list = at(v, path);
  // A missing list must not look like an empty one. With this marker a comparison with V{} passes
  // only if the array is there and has no elements.
  if (list == nullptr || !list->is_array()) return {"<absent>"};
  for (const json::Value& item : *list->as_array()) {
    // The members present decide the form, tested in this order. A navigation hint becomes "reason
    // id", as in "target_source file:src/main.rs", and a search match "id rank", as in
    // "manifest:Cargo.toml substring". The members read in each branch are dereferenced unchecked,
    // so an entry has to carry them as strings.
    if (item.get("provenance") != nullptr)
      out.push_back(*item.get("from")->as_string() + ">" + *item.get("to")->as_string() + ":" +
                    *item.get("kind")->as_string());
    else if (item.get("subject") != nullptr)
      out.push_back(*item.get("reason")->as_string() + " " + *item.get("subject")->get("id")->as_string());
    else if (item.get("node") != nullptr)
      out.push_back(*item.get("node")->get("id")->as_string() + " " + *item.get("rank")->as_string());
    else
      out.push_back(*item.get("id")->as_string());
  }
  return out;
}

TEST_F(QueryOpsEndToEnd, Resolve) {
  // A selector may be an object with its members in either order, or an array of type and value.
  // The candidates hold one id for "exact", the full ordered list for "ambiguous" and nothing for
  // "not_found". The last case differs from a real id only in its capital F, so ids are matched by
  // case.
  const struct {
    std::string selector;
    std::string outcome;
    V candidates;
  } cases[] = {
      {R"({"type":"package","value":"parser"})", "exact", {"manifest:Cargo.toml"}},
      {R"({"value":"webapp","type":"package"})", "exact", {"manifest:web/package.json"}},
      {R"(["repository_path","src/lib.rs"])", "exact", {"file:src/lib.rs"}},
      {R"({"type":"repository_path","value":"Cargo.toml"})", "not_found", {}},
      {R"({"type":"repository_path","value":"../src/lib.rs"})", "not_found", {}},
      {R"({"type":"module","value":"net"})", "exact", {"symbol:rust:src/lib.rs:module:net"}},
      {R"({"type":"symbol","value":{"name":"main"}})", "ambiguous",
       {"symbol:python:tool/cli.py:function:main", "symbol:rust:src/main.rs:function:main"}},
      {R"({"type":"symbol","value":["main","src/main.rs"]})", "exact", {"symbol:rust:src/main.rs:function:main"}},
      {R"({"type":"symbol","value":{"name":"connect","container":"net"}})", "exact",
       {"symbol:rust:src/lib.rs:net::impl Client:function:connect"}},
      {R"({"type":"node_id","value":"File:src/lib.rs"})", "not_found", {}},
  };
  for (const auto& c : cases) {
    json::Value answer = query("graph.resolve", R"({"selector":)" + c.selector + "}");
    EXPECT_EQ(text(answer, {"result", "outcome"}), c.outcome) << c.selector;
    if (c.outcome == "exact") {
      EXPECT_EQ(text(answer, {"result", "fact", "id"}), c.candidates[0]) << c.selector;
    } else if (c.outcome == "ambiguous") {
      // The order counts too: the python id comes before the rust one, as in a plain comparison of
      // the ids.
      EXPECT_EQ(items(answer, {"result", "candidates"}), c.candidates) << c.selector;
    } else {
      // Compared as a whole object, so a stray "fact" or "candidates" member beside the outcome
      // would fail here.
      EXPECT_EQ(json::write_compact(*at(answer, {"result"})), R"({"outcome":"not_found"})");
    }
  }
  // Two functions are called main, so a bound of one node cuts the list to one. The cut is told by
  // the warning and by returned_nodes, while "truncated" stays false.
  json::Value capped =
      query("graph.resolve", R"({"selector":{"type":"symbol","value":{"name":"main"}},"bounds":{"max_nodes":1}})");
  EXPECT_EQ(text(capped, {"warnings"}),
            R"(["ambiguous candidate list exceeds max_nodes bound (1); showing the first 1 in stable order"])");
  EXPECT_EQ(text(capped, {"returned_nodes"}), "1");
  EXPECT_EQ(text(capped, {"truncated"}), "false");
}

TEST_F(QueryOpsEndToEnd, RelationsPathAndSearch) {
  json::Value tests = query("graph.tests", R"({"node_id":"file:tests/api.rs"})");
  // Asked about the test file, the answer names the manifest that depends on it. The impact query
  // further down goes the other way, from the manifest to the test file.
  EXPECT_EQ(items(tests, {"result", "test_targets"}), V{"manifest:Cargo.toml"});
  EXPECT_EQ(text(tests, {"warnings"}), "[" + json::write_compact(json::Value(kFixtureNote)) + "]");

  json::Value dependents = query("graph.dependents", R"({"node_id":"file:tests/api.rs"})");
  // The relation keeps its own direction, from the manifest to the file, although the question was
  // asked from the file's side. Only the provenance marks it as an inverse.
  EXPECT_EQ(items(dependents, {"result", "dependents"}), V{"manifest:Cargo.toml>file:tests/api.rs:depends_on"});
  EXPECT_EQ(text(*at(dependents, {"result", "dependents"})->as_array()->begin(), {"provenance"}),
            "query_derived_inverse");

  json::Value dependencies =
      query("graph.dependencies", R"({"node_id":"manifest:Cargo.toml","transitive":true,"bounds":{"max_depth":0}})");
  // Cargo.toml does depend on tests/api.rs, as the dependents above show, but a depth of 0 stops
  // the search before its first step. The warning tells this from a node without dependencies; its
  // 200 is the node bound in force when the request names none.
  EXPECT_EQ(items(dependencies, {"result", "dependencies"}), V{});
  EXPECT_EQ(text(dependencies, {"result", "transitive"}), "true");
  EXPECT_EQ(text(dependencies, {"warnings"}),
            R"(["transitive dependency search stopped at max_depth (0) or max_nodes (200) before exhausting the graph"])");

  // V{} and not "<absent>": the relations member is present even when there is nothing to list.
  EXPECT_EQ(items(query("graph.governance", R"({"node_id":"dir:src"})"), {"result", "relations"}), V{});

  json::Value path = query("graph.path", R"({"from":"dir:src","to":"symbol:rust:src/lib.rs:net:type:Client"})");
  EXPECT_EQ(text(path, {"result", "path", "outcome"}), "found");
  EXPECT_EQ(items(path, {"result", "path", "nodes"}),
            (V{"dir:src", "file:src/lib.rs", "symbol:rust:src/lib.rs:net:type:Client"}));
  // The same path needs two steps, from directory to file to symbol. With a depth of 1 the search
  // ends early, and the outcome says so without claiming that no path exists.
  json::Value cut = query("graph.path", R"({"from":"dir:src","to":"symbol:rust:src/lib.rs:net:type:Client",)"
                                        R"("bounds":{"max_depth":1}})");
  EXPECT_EQ(text(cut, {"result", "path"}), R"({"outcome":"search_truncated_before_proof"})");
  EXPECT_EQ(text(query("graph.path", R"({"from":"nope","to":"dir:src"})"), {"warnings"}), R"(["node not found: nope"])");

  // The spaces around the text are trimmed and case is ignored, so "Parse" finds parse as an exact
  // match. There are three matches in order of rank, exact, prefix and substring, and a page size
  // of 2 leaves the last for the next page.
  json::Value search = query("graph.search", R"({"text":" Parse ","bounds":{"page_size":2}})");
  EXPECT_EQ(text(search, {"result", "query"}), "Parse");
  EXPECT_EQ(items(search, {"result", "matches"}),
            (V{"symbol:rust:src/lib.rs:function:parse exact_normalized",
               "symbol:typescript:web/src/app.ts:function:parseUrl prefix"}));
  EXPECT_EQ(text(search, {"truncated"}), "true");
  const std::string cursor = text(search, {"next_cursor"});
  // The text is sent without its spaces this time and the cursor still fits.
  json::Value next = query("graph.search", R"({"text":"Parse","bounds":{"page_size":2,"cursor":")" + cursor + "\"}}");
  EXPECT_EQ(items(next, {"result", "matches"}), V{"manifest:Cargo.toml substring"});
  // The last page leaves the member out; a null would read "null" here.
  EXPECT_EQ(text(next, {"next_cursor"}), "<absent>");
  // A cursor belongs to the operation that made it. The refusal is no error: query() still expects
  // exit code 0, and the answer has a null result and a warning.
  json::Value refused = query("graph.dependents", R"({"node_id":"dir:src","bounds":{"cursor":")" + cursor + "\"}}");
  EXPECT_EQ(text(refused, {"result"}), "null");
  EXPECT_EQ(text(refused, {"warnings"}), R"(["invalid cursor: cursor was minted for a different operation"])");
}

TEST_F(QueryOpsEndToEnd, SurroundingsAndOrient) {
  json::Value context = query("graph.context", R"({"node_id":"file:src/lib.rs","bounds":{"relation_kinds":["contains"]}})");
  // The one relation that passes the filter is listed as containment and is not repeated under
  // direct_relations. Its far end is the only related node.
  EXPECT_EQ(items(context, {"result", "containment"}), V{"dir:src>file:src/lib.rs:contains"});
  EXPECT_EQ(items(context, {"result", "direct_relations"}), V{});
  EXPECT_EQ(items(context, {"result", "related_nodes"}), V{"dir:src"});

  json::Value impact = query("graph.impact", R"({"node_id":"manifest:Cargo.toml"})");
  EXPECT_EQ(text(impact, {"result", "impact_semantics"}), "structural_only");
  EXPECT_EQ(items(impact, {"result", "test_targets"}), V{"file:tests/api.rs"});
  EXPECT_EQ(items(impact, {"result", "build_package_runtime_surfaces"}), V{"file:src/main.rs"});

  json::Value orient = query("graph.orient", R"({"selector":["repository_path","src/main.rs"]})");
  EXPECT_EQ(text(orient, {"result", "outcome"}), "resolved");
  EXPECT_EQ(text(orient, {"result", "identity", "id"}), "file:src/main.rs");
  // The target comes first, then its manifest twice for two different reasons. The three hints
  // thus name two different nodes.
  EXPECT_EQ(items(orient, {"result", "navigation_hints"}),
            (V{"target_source file:src/main.rs", "owning_manifest manifest:Cargo.toml",
               "runtime_entrypoint manifest:Cargo.toml"}));
  // items() shows a hint's reason and id only, so its rank is looked for in the compact JSON,
  // where no space follows the colon.
  EXPECT_EQ(text(orient, {"result", "navigation_hints"}).find("\"rank\":3") != std::string::npos, true);
  EXPECT_EQ(text(orient, {"returned_nodes"}), "2");
  EXPECT_EQ(text(orient, {"returned_edges"}), "2");

  // Unlike "graph.resolve" with the same selector and bound, this lists both candidates and gives
  // no warning.
  json::Value ambiguous =
      query("graph.orient", R"({"selector":{"type":"symbol","value":{"name":"main"}},"bounds":{"max_nodes":1}})");
  EXPECT_EQ(items(ambiguous, {"result", "candidates"}).size(), 2u);
  EXPECT_EQ(text(ambiguous, {"warnings"}), "[]");

  // A stale graph queried anyway: the status warning inside the sorted
  // list and once more at its end.
  tree.write("src/extra.rs", "fn extra() {}\n");
  // Without allow_stale the new file would bring guidance in place of an answer. In the sorted
  // part "stale" comes before "test fixture", and the status warning then follows again.
  json::Value stale =
      query("graph.orient", R"({"selector":{"type":"module","value":"net"},"bounds":{"allow_stale":true}})");
  EXPECT_EQ(text(stale, {"warnings"}),
            "[\"stale durable graph\"," + json::write_compact(json::Value(kFixtureNote)) + ",\"stale durable graph\"]");
}

}  // namespace
}  // namespace vantorel::engine
