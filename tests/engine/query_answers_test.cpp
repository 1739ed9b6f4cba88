// Every query family answered through the engine front, in this process and
// one request after another, is byte for byte the answer the query engine
// gives over the store loaded on one thread, and on several: on the small
// fixture of the end-to-end tests and on a generated tree large enough that
// the load is split between threads.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/deferred_release.hpp"
#include "engine/front.hpp"
#include "engine/query_ops.hpp"
#include "graph/query/context.hpp"
#include "graph/query/engine.hpp"
#include "graph/query/impact.hpp"
#include "graph/query/open.hpp"
#include "graph/query/orient.hpp"
#include "graph/query/path.hpp"
#include "graph/query/relations.hpp"
#include "graph/query/resolve.hpp"
#include "graph/query/search.hpp"
#include "graph/query/tests_query.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::query::QueryEngine;
using graph::testing::TempTree;

// The root is written by the JSON writer because a path may hold characters that need escaping.
// The operation and the params are spliced in as they are, so the operation must be a plain name
// and the params must already be JSON text, such as "null" or an object.
std::string request_text(const std::string& operation, const fs::path& root, const std::string& params) {
  std::string r = R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"q","operation":")" + operation +
                  R"(","root":)";
  json::append_quoted(r, root.string());
  return r + ",\"params\":" + params + "}";
}

// The response line the engine front writes for one request.
std::string respond(const std::string& operation, const fs::path& root, const std::string& params) {
  const EngineResponse response = respond_to_owned_input(request_text(operation, root, params));
  std::string line;
  // The writer hands its output over in chunks, so they are joined here; callers compare against
  // the whole line, wherever the chunks were cut.
  auto written = protocol::write_response_line(response, [&](std::string_view chunk) {
    line += chunk;
    return true;
  });
  EXPECT_TRUE(written.ok());
  return line;
}

// The envelope text of `answer` for the parameters `params` read as the
// operation reads them.
template <class P, class Answer>
std::string envelope_for(const QueryEngine& engine, const std::string& params, Answer answer) {
  // Each failure below comes back as a text in angle brackets instead of ending the test here.
  // Such a text holds no "durable_freshness" member, so the caller's check for it stops there and
  // prints which step failed.
  auto value = json::parse(params);
  if (!value) return "<params not JSON>";
  auto read = read_query_params<P>(*value);
  if (!read) return "<params not read: " + read.error().message + ">";
  auto text = graph::query::envelope_text(answer(engine, *read));
  return text ? std::move(text).value() : "<envelope not written>";
}

// One query asked in two ways: `operation` and `params` go to the front as a request, while
// `direct` gets the same `params` text and calls the query engine itself. Sharing the one text
// keeps the two sides from being asked different things.
struct Family {
  std::string operation;
  std::string params;
  std::function<std::string(const QueryEngine&, const std::string&)> direct;
};

// The three arguments are placed between JSON quotes without escaping, so they must hold no quote
// or backslash. `dir` serves only the neighbours query and `word` only the search; the other
// families start from `file`.
std::vector<Family> families(const std::string& dir, const std::string& file, const std::string& word) {
  using namespace graph::query;
  // The raw string ends just after the quote that opens the value, and the plain string closes it:
  // "file:src/lib.rs" gives {"node_id":"file:src/lib.rs"}.
  const std::string node = R"({"node_id":")" + file + "\"}";
  const std::string selector = R"({"selector":{"type":"node_id","value":")" + file + "\"}}";
  return {
      {"graph.neighbors", R"({"node_id":")" + dir + "\"}",
       [](const QueryEngine& e, const std::string& p) {
         // The template argument selects how the params are read, so it has to match the operation
         // named in the same entry; the inner lambda then passes the fields read, bounds included,
         // to the query.
         return envelope_for<NeighborsParams>(
             e, p, [](const QueryEngine& q, const NeighborsParams& n) { return q.neighbors(n.node_id, n.direction, n.bounds); });
       }},
      {"graph.resolve", selector,
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<ResolveParams>(
             e, p, [](const QueryEngine& q, const ResolveParams& r) { return resolve(q, r.selector, r.bounds); });
       }},
      {"graph.search", R"({"text":")" + word + "\"}",
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<SearchParams>(
             e, p, [](const QueryEngine& q, const SearchParams& s) { return search(q, s.text, s.bounds); });
       }},
      {"graph.context", node,
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<NodeParams>(
             e, p, [](const QueryEngine& q, const NodeParams& n) { return context(q, n.node_id, n.bounds); });
       }},
      {"graph.path", R"({"from":")" + file + R"(","to":"repository"})",
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<PathParams>(
             e, p, [](const QueryEngine& q, const PathParams& a) { return path(q, a.from, a.to, a.bounds); });
       }},
      {"graph.dependencies", R"({"node_id":")" + file + R"(","transitive":true})",
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<DependenciesParams>(e, p, [](const QueryEngine& q, const DependenciesParams& d) {
           return dependencies(q, d.node_id, d.transitive, d.bounds);
         });
       }},
      {"graph.dependents", node,
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<NodeParams>(
             e, p, [](const QueryEngine& q, const NodeParams& n) { return dependents(q, n.node_id, n.bounds); });
       }},
      {"graph.tests", node,
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<NodeParams>(
             e, p, [](const QueryEngine& q, const NodeParams& n) { return tests(q, n.node_id, n.bounds); });
       }},
      {"graph.governance", node,
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<NodeParams>(
             e, p, [](const QueryEngine& q, const NodeParams& n) { return governance(q, n.node_id, n.bounds); });
       }},
      {"graph.impact", node,
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<NodeParams>(
             e, p, [](const QueryEngine& q, const NodeParams& n) { return impact(q, n.node_id, n.bounds); });
       }},
      {"graph.orient", selector,
       [](const QueryEngine& e, const std::string& p) {
         return envelope_for<OrientParams>(
             e, p, [](const QueryEngine& q, const OrientParams& o) { return orient(q, o.selector, o.bounds); });
       }},
  };
}

// Builds the graph of `root` through the front, then asks every family.
void expect_front_answers_equal_direct(const fs::path& root, const std::string& dir, const std::string& file,
                                       const std::string& word) {
  graph::testing::git(root, "init -q");
  // The build comes before everything else because the load below and the queries read the store
  // it leaves. A failed ASSERT returns from this helper only, not from the calling test, which is
  // harmless while the call is the test's last statement.
  const std::string built = respond("graph.build", root, "null");
  ASSERT_NE(built.find("\"ok\":true"), std::string::npos) << built;
  // Only the metadata of this load is used further on; the graph under each engine comes from the
  // separate load inside the loop.
  auto opened = graph::query::load_query_graph(root, false);
  ASSERT_TRUE(opened.ok());
  const std::vector<Family> asked = families(dir, file, word);
  std::vector<std::string> lines;
  // The front is asked once per family, before any direct answer, and lines[i] belongs to
  // asked[i]. The same eleven lines then serve all three worker counts, 33 comparisons in all, so
  // a difference between counts shows as a mismatch.
  for (const Family& family : asked) lines.push_back(respond(family.operation, root, family.params));
  for (unsigned workers : {1u, 3u, 0u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    graph::store::VerifiedStore loaded = graph::store::verify_and_load(root, true, workers);
    ASSERT_TRUE(loaded.findings.empty());
    const QueryEngine engine(loaded.graph, opened->metadata);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      SCOPED_TRACE(asked[i].operation);
      const std::string envelope = asked[i].direct(engine, asked[i].params);
      ASSERT_NE(envelope.find("\"durable_freshness\":\"fresh\""), std::string::npos) << envelope;
      // The line also carries members of the request, so the envelope is looked for inside it. The
      // text before it and the closing brace after it tie the match to the entire result: an
      // envelope that was only the beginning of a longer result would not match.
      EXPECT_NE(lines[i].find("\"ok\":true,\"result\":" + envelope + "}"), std::string::npos)
          << lines[i] << "\n" << envelope;
    }
  }
}

TEST(QueryAnswers, FrontEqualsTheEngineOnTheLoadedStore) {
  TempTree tree;
  tree.write("Cargo.toml", "[package]\nname = \"parser\"\nversion = \"0.1.0\"\n");
  tree.write("src/lib.rs",
             "pub mod net {\n    pub struct Client;\n    impl Client {\n        pub fn connect() {}\n    }\n}\n"
             "pub fn parse() {}\n");
  tree.write("src/main.rs", "fn main() { parser::parse(); }\n");
  tree.write("tests/api.rs", "#[test]\nfn api() {}\n");
  tree.write("pyproject.toml",
             "[project]\nname = \"tool\"\nversion = \"0.1.0\"\n\n[project.scripts]\ntool = \"tool.cli:main\"\n");
  tree.write("tool/cli.py", "class Runner:\n    def run(self):\n        pass\n\ndef main():\n    Runner().run()\n");
  tree.write("web/package.json", "{\"name\":\"webapp\",\"version\":\"1.0.0\"}\n");
  tree.write("web/src/app.ts", "export function parseUrl(s: string) { return s; }\n");
  expect_front_answers_equal_direct(tree.root(), "dir:src", "file:src/lib.rs", "Client");
}

TEST(QueryAnswers, FrontEqualsTheEngineOnAGeneratedTree) {
  TempTree tree;
  constexpr int kCrates = 6;
  constexpr int kFiles = 25;
  std::string members;
  for (int c = 0; c < kCrates; ++c) {
    const std::string crate = "crate" + std::to_string(c);
    // The comma goes before each name but the first, giving "crate0","crate1" and so on, since a
    // trailing one would not fit every list.
    members += (c ? ",\"" : "\"") + crate + "\"";
    std::string cargo = "[package]\nname = \"" + crate + "\"\nversion = \"0.1.0\"\n";
    // Each crate depends on the one before it, a chain from crate5 down to crate0 without a cycle;
    // crate0 has no predecessor to name.
    if (c > 0) cargo += "\n[dependencies]\ncrate" + std::to_string(c - 1) + " = { path = \"../crate" +
                        std::to_string(c - 1) + "\" }\n";
    tree.write(crate + "/Cargo.toml", cargo);
    std::string lib;
    for (int f = 0; f < kFiles; ++f) {
      const std::string module = "m" + std::to_string(f);
      lib += "pub mod " + module + ";\n";
      std::string source = "pub struct Item" + std::to_string(f) + " { pub value: u32 }\n";
      // Function g of module f calls function (g + 1) % 4 of module (f + 1) % 25, so run3 of m24
      // calls run0 of m0. As 25 and 4 share no factor, the calls of a crate form a single loop
      // through all its 100 functions.
      for (int g = 0; g < 4; ++g)
        source += "pub fn run" + std::to_string(g) + "(x: u32) -> u32 { crate::m" + std::to_string((f + 1) % kFiles) +
                  "::run" + std::to_string((g + 1) % 4) + "(x) }\n";
      tree.write(crate + "/src/" + module + ".rs", source);
    }
    tree.write(crate + "/src/lib.rs", lib);
    tree.write(crate + "/tests/it.rs", "#[test]\nfn it() { " + crate + "::m0::run0(1); }\n");
  }
  // Written after the loop, when the member list is complete. With it the tree has 169 files: 28
  // in each of six crates, and this one.
  tree.write("Cargo.toml", "[workspace]\nmembers = [" + members + "]\n");
  // crate3 sits inside the chain, with crate2 as a dependency and crate4 as a dependent. Item7 is
  // declared once in each crate, so the word occurs in six files.
  expect_front_answers_equal_direct(tree.root(), "dir:crate3/src", "file:crate3/src/m7.rs", "Item7");
}

// One request after another in one process: what a query left to be released
// goes when the next request arrives.
TEST(QueryAnswers, ALaterRequestReleasesWhatAQueryDeferred) {
  bool released = false;
  // The test keeps no reference of its own, so the deleter runs as soon as the deferred one is
  // dropped, and the flag records that moment.
  defer_release(std::shared_ptr<void>(new int(0), [&](void* owned) {
    delete static_cast<int*>(owned);
    released = true;
  }));
  // Deferring must keep the object alive; without this check, an immediate release would pass the
  // test too.
  EXPECT_FALSE(released);
  // A handshake names no repository and runs no query, so the release is shown to follow from a
  // request arriving, whatever it asks.
  const EngineResponse response = respond_to_owned_input(
      R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"h","operation":"handshake"})");
  EXPECT_TRUE(response.ok);
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace vantorel::engine
