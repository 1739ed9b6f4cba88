// The "graph" operation end to end: the built engine, a request on standard
// input, small repositories made with git.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantorel::graph {
namespace {

using testing::TempTree;

// exit_code is -1 until the command has run. output keeps the exact bytes for comparisons and
// failure messages, and response stays a default Value if they do not parse.
struct EngineRun {
  int exit_code = -1;
  std::string output;
  json::Value response;
};

// Runs the engine through the shell with files for both streams. Refused requests pass through
// here too, so even a failing exit has to come with JSON that parses.
EngineRun run_engine(const std::string& request) {
  TempTree scratch;
  scratch.write("request.json", request);
  const std::string command = std::string(VANTOREL_ENGINE_PATH) + " < " +
                              testing::shell_quote((scratch.root() / "request.json").string()) + " > " +
                              testing::shell_quote((scratch.root() / "response.json").string());
  EngineRun run;
  run.exit_code = testing::run_shell(command);
  run.output = testing::read_file(scratch.root() / "response.json");
  auto parsed = json::parse(run.output);
  EXPECT_TRUE(parsed.ok()) << run.output;
  if (parsed.ok()) run.response = std::move(parsed).value();
  return run;
}

// params is JSON text, not a value, and goes in as it stands as the last member, while the others
// pass through the JSON writer.
std::string graph_request(const std::filesystem::path& root, const std::string& params = "null") {
  json::Object o;
  o.append_unique("protocol", "vantorel-engine");
  o.append_unique("protocol_version", 1);
  o.append_unique("request_id", "req-1");
  o.append_unique("operation", "graph");
  o.append_unique("root", root.string());
  std::string text = json::write_compact(json::Value(std::move(o)));
  // Drops the closing brace to make room for one more member: {"root":"/t"} ends as
  // {"root":"/t","params":null}.
  text.pop_back();
  return text + ",\"params\":" + params + "}";
}

// The answered graph, checked for the rules every answer keeps: member keys
// equal node ids, ids in byte order, valid id forms, relations strictly
// increasing in canonical order.
struct AnsweredGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;

  // Returns a pointer into nodes, so it is good only while this graph lives unchanged. An unknown
  // id gives null.
  const GraphNode* node(const std::string& id) const {
    for (const GraphNode& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  // Relations of the governance and physical layers only.
  std::vector<std::string> relations(GraphEdgeKind kind) const {
    // The order of the answer is kept, so expected lists have to follow the canonical order of
    // relations.
    std::vector<std::string> out;
    for (const GraphEdge& e : edges)
      if (e.kind == kind && (e.layer == GraphLayer::Governance || e.layer == GraphLayer::Physical))
        out.push_back(e.from + " -> " + e.to);
    return out;
  }
};

// Uses EXPECT and ADD_FAILURE because gtest allows ASSERT only in functions that return void.
// Without a result the graph comes back empty, and an entry that cannot be decoded is reported and
// left out.
AnsweredGraph checked_graph(const EngineRun& run) {
  AnsweredGraph g;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const json::Value* ok = run.response.get("ok");
  EXPECT_TRUE(ok && ok->as_bool() && *ok->as_bool()) << run.output;
  EXPECT_EQ(run.response.get("diagnostics"), nullptr);
  const json::Value* result = run.response.get("result");
  if (!result || !result->is_object()) {
    ADD_FAILURE() << "no result: " << run.output;
    return g;
  }
  const json::Object& o = *result->as_object();
  EXPECT_EQ(o.size(), 2u);
  EXPECT_EQ(o.at_index(0).key, "nodes");
  EXPECT_EQ(o.at_index(1).key, "edges");
  std::string previous;
  // previous starts out empty, so this flag keeps the first key from being compared with something
  // that was never a key.
  bool first = true;
  for (const json::Member& m : *o.at_index(0).value.as_object()) {
    auto node = json::from_value<GraphNode>(m.value);
    if (!node.ok()) {
      ADD_FAILURE() << node.error().text();
      continue;
    }
    EXPECT_EQ(node->id, m.key);
    if (!first) {
      EXPECT_LT(previous, m.key);
    }
    first = false;
    previous = m.key;
    const std::string& id = node->id;
    // Facts drawn from file contents (symbols, imports, manifests) never sit
    // in the governance or physical layers.
    const bool file_derived = id.rfind("symbol:", 0) == 0 || id.rfind("import:", 0) == 0 ||
                              id.rfind("manifest:", 0) == 0 || id.rfind("manifest-fact:", 0) == 0;
    // The size tests demand a path after the prefix: dir: alone has 4 characters and fails, dir:a
    // passes. Governance ids such as work:WI-1 end at false, so this helper fits only trees whose
    // sole governance node is the root.
    const bool valid = id == "repository" ? node->kind == GraphNodeKind::Repository
                       : id.rfind("dir:", 0) == 0 ? id.size() > 4 && node->layer == GraphLayer::Physical
                       : id.rfind("file:", 0) == 0 ? id.size() > 5 && node->layer == GraphLayer::Physical
                       : file_derived ? node->layer != GraphLayer::Governance && node->layer != GraphLayer::Physical
                                      : false;
    EXPECT_TRUE(valid) << id;
    g.nodes.push_back(std::move(node).value());
  }
  for (const json::Value& v : *o.at_index(1).value.as_array()) {
    auto edge = json::from_value<GraphEdge>(v);
    if (!edge.ok()) {
      ADD_FAILURE() << edge.error().text();
      continue;
    }
    if (!g.edges.empty()) {
      // The comparison is strict, so a repeated relation fails just as a wrong order does.
      EXPECT_TRUE(graph_edge_cmp(g.edges.back(), *edge) < 0) << json::write_compact(v);
    }
    g.edges.push_back(std::move(edge).value());
  }
  return g;
}

TEST(GraphOperation, AnswersRootAndPhysicalLayerOfAGitRepository) {
  TempTree tree;
  tree.write("README.md", "# demo\n");
  tree.write("Cargo.toml", "[package]\nname = \"demo\"\n");
  tree.write("src/main.rs", "fn main() {}\n");
  tree.write("web/app/package.json", "{}\n");
  tree.write("web/app/src/index.js", "export {};\n");
  // The fixtures folder gets a node, but nothing below it does: neither case nor input.txt is
  // among the expected ids.
  tree.write("tests/unit/fixtures/case/input.txt");
  // node_modules, target, zul and governance are added to git like the rest, yet none has a node
  // in the expected ids, so being tracked does not bring a path in.
  tree.write("node_modules/dep/index.js");
  tree.write("target/debug/out");
  tree.write("zul/manifest.json", "{}");
  tree.write("governance/zul-capability.json", "{}");
  testing::git(tree.root(), "init -q .");
  testing::git(tree.root(), "add -A");
  // The commit comes before worktree add, which needs a HEAD to check out. vendor/lib is written
  // afterwards, so it is not part of this commit.
  testing::git(tree.root(), "commit -q -m init");
  // A nested independent repository is walked and marked.
  tree.write("vendor/lib/lib.rs", "pub fn f() {}\n");
  testing::git(tree.root() / "vendor/lib", "init -q .");
  // A linked worktree inside the root is not walked.
  testing::git(tree.root(), "worktree add -q wt");

  EngineRun run = run_engine(graph_request(tree.root()));
  AnsweredGraph g = checked_graph(run);

  std::vector<std::string> ids;
  // Nodes drawn from file contents are dropped, so the list below does not depend on the symbols
  // or imports found.
  for (const GraphNode& n : g.nodes)
    if (n.layer == GraphLayer::Governance || n.layer == GraphLayer::Physical) ids.push_back(n.id);
  const std::vector<std::string> expected_ids = {
      "dir:src",          "dir:tests",           "dir:tests/unit",       "dir:tests/unit/fixtures",
      "dir:vendor",       "dir:vendor/lib",      "dir:web",              "dir:web/app",
      "dir:web/app/src",  "file:Cargo.toml",     "file:README.md",       "file:src/main.rs",
      "file:vendor/lib/lib.rs", "file:web/app/package.json", "file:web/app/src/index.js", "repository"};
  EXPECT_EQ(ids, expected_ids);

  const GraphNode* root = g.node("repository");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->label, "Vantorel repository");
  EXPECT_EQ(root->layer, GraphLayer::Governance);
  EXPECT_EQ(root->source, types::RecordRef(types::RecordKind::Repository, "repository", "<root>"));

  EXPECT_EQ(g.node("dir:vendor/lib")->kind, GraphNodeKind::NestedRepository);
  EXPECT_EQ(g.node("dir:web/app")->kind, GraphNodeKind::Workspace);
  EXPECT_EQ(g.node("file:Cargo.toml")->kind, GraphNodeKind::ConfigurationFile);
  ASSERT_TRUE(g.node("dir:tests/unit/fixtures")->node_role.has_value());
  EXPECT_EQ(node_role_as_str(*g.node("dir:tests/unit/fixtures")->node_role), "test_fixture");

  EXPECT_EQ(g.relations(GraphEdgeKind::ConfiguredBy),
            (std::vector<std::string>{"dir:web/app -> file:web/app/package.json", "repository -> file:Cargo.toml"}));
  // A file belongs to the nearest workspace above it, web/app or else the root. A nested
  // repository is no such boundary, so vendor/lib/lib.rs goes to the root.
  EXPECT_EQ(g.relations(GraphEdgeKind::BelongsToWorkspace),
            (std::vector<std::string>{"file:Cargo.toml -> repository", "file:README.md -> repository",
                                      "file:src/main.rs -> repository", "file:vendor/lib/lib.rs -> repository",
                                      "file:web/app/package.json -> dir:web/app",
                                      "file:web/app/src/index.js -> dir:web/app"}));
  // Every node but the root has one parent: 16 expected ids less one gives 15.
  EXPECT_EQ(g.relations(GraphEdgeKind::Contains).size(), 15u);
  std::size_t structural_edges = 0;
  for (const GraphEdge& e : g.edges) structural_edges += e.layer == GraphLayer::Physical;
  // 15 contains, 2 configured_by and 6 belongs_to_workspace relations make 23, which leaves no
  // room for another kind in the physical layer.
  EXPECT_EQ(structural_edges, 15u + 2u + 6u);
}

TEST(GraphOperation, AnswerIsStableAndIgnoresParams) {
  TempTree tree;
  tree.write("a/b/c.txt", "c\n");
  tree.write("a/d.txt", "d\n");
  tree.write("e.txt", "e\n");
  testing::git(tree.root(), "init -q .");
  EngineRun first = run_engine(graph_request(tree.root()));
  // A bound of one node would shorten this answer if params were read, so equal bytes show both
  // that they are ignored and that repeated runs agree.
  EngineRun second = run_engine(graph_request(tree.root(), R"({"bounds":{"max_nodes":1},"x":[1,2]})"));
  checked_graph(first);
  EXPECT_EQ(first.output, second.output);
  EXPECT_EQ(first.output.back(), '\n');
  EXPECT_EQ(first.output.find('\n'), first.output.size() - 1);
}

// No git init is run here, so the walk has to manage without a repository. An empty root still
// answers with its own node.
TEST(GraphOperation, WorksOnADirectoryOutsideGitAndOnAnEmptyOne) {
  TempTree plain;
  plain.write("only.txt");
  AnsweredGraph g = checked_graph(run_engine(graph_request(plain.root())));
  EXPECT_EQ(g.nodes.size(), 2u);
  EXPECT_EQ(g.relations(GraphEdgeKind::Contains), (std::vector<std::string>{"repository -> file:only.txt"}));

  TempTree empty;
  AnsweredGraph e = checked_graph(run_engine(graph_request(empty.root())));
  ASSERT_EQ(e.nodes.size(), 1u);
  EXPECT_EQ(e.nodes[0].id, "repository");
  EXPECT_TRUE(e.edges.empty());
}

// A refusal is a full answer too: exit code 1, an error with a code, and no result member.
TEST(GraphOperation, RefusesMissingAndInvalidRoots) {
  TempTree tree;
  tree.write("file.txt");
  struct Case {
    std::string request;
    const char* code;
  };
  // The first request is written by hand because graph_request always sets root. A root that is a
  // file gets the same code as one that does not exist.
  const std::vector<Case> cases = {
      {R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"r","operation":"graph"})",
       "repository.root-required"},
      {graph_request(tree.root() / "missing"), "repository.invalid-root"},
      {graph_request(tree.root() / "file.txt"), "repository.invalid-root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EngineRun run = run_engine(c.request);
    EXPECT_EQ(run.exit_code, 1);
    const json::Value* error = run.response.get("error");
    ASSERT_NE(error, nullptr) << run.output;
    EXPECT_EQ(*error->get("code")->as_string(), c.code);
    EXPECT_EQ(run.response.get("result"), nullptr);
  }
}

}  // namespace
}  // namespace vantorel::graph
