// "graph" end to end: the built engine answers the semantic layer of a small
// mixed repository next to its physical layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tracked_state.hpp"
#include "graph/projection/projection.hpp"
#include "graph/model/records.hpp"
#include "graph/semantic/coverage_printing.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "graph/semantic/graph_request_support.hpp"
#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantorel::graph {
namespace {

using testing::TempTree;

using testing::run_graph;

TEST(GraphSemanticLayer, MixedRepository) {
  TempTree tree;
  tree.write("src/lib.rs",
             "use std::io;\n"
             "pub mod net {\n"
             "    pub struct Socket;\n"
             "}\n"
             "#[test]\n"
             "fn works() {}\n");
  tree.write("src/broken.rs", "fn ok() {}\nfn broken( {\n");
  tree.write("pkg/parse.py", "class Parser:\n    def parse(self):\n        pass\n");
  tree.write("web/app.tsx", "export function App() { return null; }\n");
  tree.write("notes.txt", "plain\n");
  tree.write("big.js", std::string(5000, 'x'));
  testing::git(tree.root(), "init -q .");

  const json::Value result = run_graph(tree.root());
  const json::Value* nodes = result.get("nodes");
  ASSERT_NE(nodes, nullptr);
  auto node_text = [&](const std::string& id) {
    const json::Value* n = nodes->get(id);
    return n ? json::write_compact(*n) : std::string("<absent: " + id + ">");
  };

  EXPECT_EQ(node_text("symbol:rust:src/lib.rs:net:type:Socket"),
            R"({"id":"symbol:rust:src/lib.rs:net:type:Socket","kind":"symbol","label":"Socket","layer":"semantic",)"
            R"("source":{"kind":"file","id":"src/lib.rs","path":"src/lib.rs"},"symbol_kind":"type",)"
            R"("location":{"start_byte":31,"end_byte":49,"start_row":2,"start_column":4,"end_row":2,"end_column":22}})");
  EXPECT_EQ(node_text("symbol:rust:src/lib.rs:test:works"),
            R"({"id":"symbol:rust:src/lib.rs:test:works","kind":"symbol","label":"works","layer":"semantic",)"
            R"("source":{"kind":"file","id":"src/lib.rs","path":"src/lib.rs"},"symbol_kind":"test",)"
            R"("location":{"start_byte":60,"end_byte":73,"start_row":5,"start_column":0,"end_row":5,"end_column":13},)"
            R"("node_role":"test_target"})");
  EXPECT_EQ(node_text("import:src/lib.rs:std::io"),
            R"({"id":"import:src/lib.rs:std::io","kind":"symbol","label":"std::io","layer":"semantic",)"
            R"("source":{"kind":"file","id":"src/lib.rs","path":"src/lib.rs"},"symbol_kind":"module"})");
  EXPECT_NE(nodes->get("symbol:rust:src/broken.rs:function:ok"), nullptr);
  EXPECT_NE(nodes->get("symbol:python:pkg/parse.py:Parser:method:parse"), nullptr);
  EXPECT_NE(nodes->get("symbol:tsx:web/app.tsx:function:App"), nullptr);
  EXPECT_NE(nodes->get("file:src/lib.rs"), nullptr);

  // The relations of src/lib.rs, in canonical order.
  std::vector<std::string> relations;
  for (const json::Value& e : *result.get("edges")->as_array()) {
    if (*e.get("from")->as_string() != "file:src/lib.rs" || *e.get("layer")->as_string() != "semantic") continue;
    relations.push_back(*e.get("kind")->as_string() + " " + *e.get("to")->as_string());
  }
  EXPECT_EQ(relations, (std::vector<std::string>{"imports import:src/lib.rs:std::io",
                                                 "defines symbol:rust:src/lib.rs:module:net",
                                                 "exports symbol:rust:src/lib.rs:module:net",
                                                 "defines symbol:rust:src/lib.rs:net:type:Socket",
                                                 "exports symbol:rust:src/lib.rs:net:type:Socket",
                                                 "defines symbol:rust:src/lib.rs:test:works"}));
}

TEST(GraphSemanticLayer, ProjectionCarriesTheCoverageOfEveryFile) {
  TempTree tree;
  tree.write("src/lib.rs", "fn a() {}\n");
  tree.write("src/broken.rs", "fn broken( {\n");
  tree.write("big.js", std::string(5000, 'x'));
  tree.write("notes.txt", "plain\n");
  testing::git(tree.root(), "init -q .");
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  const RepositoryProjection projection = project_repository(repository::load_repository(handle));
  const SemanticCoverage& c = projection.semantic_coverage;
  std::vector<std::pair<std::string, FileCoverage>> outcomes;
  for (const FileCoverageEntry& e : c.per_file) outcomes.emplace_back(e.relative_path, e.coverage);
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, FileCoverage>>{
                          {"big.js", FileCoverage::skipped(SkipReason::MinifiedContent)},
                          {"notes.txt", FileCoverage::skipped(SkipReason::UnsupportedLanguage)},
                          {"src/broken.rs", FileCoverage::partial(
                                                "one or more declarations had a syntax error the grammar could not "
                                                "fully recover from")},
                          {"src/lib.rs", FileCoverage::complete()},
                      }));
  EXPECT_EQ(c.files_considered, 4u);
  EXPECT_EQ(c.files_skipped_policy, 1u);
  EXPECT_EQ(c.files_partial, 1u);
  EXPECT_EQ(c.adapter_versions.size(), 7u);
  for (const FileCoverageEntry& e : c.per_file) EXPECT_EQ(e.source_digest->size(), 64u) << e.relative_path;
}

// "graph" loads only what its projection reads (no texts, no read facts, the
// tracked paths never listed) and keeps no coverage; its graph must be the
// full projection's, every rule that reads the coverage included.
TEST(GraphSemanticLayer, TheGraphOfTheLightLoadIsTheFullProjectionsGraph) {
  TempTree tree;
  tree.write("Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
  tree.write("src/main.rs", "use std::io;\nfn main() {}\n");
  tree.write("tests/smoke.rs", "#[test]\nfn smoke() {}\n");
  tree.write("src/gen.rs", "// @generated by a tool\npub fn made() {}\n");
  tree.write("package.json", "{\"name\": \"root\", \"workspaces\": [\"web/*\"]}\n");
  tree.write("web/app/package.json", "{\"name\": \"app\"}\n");
  tree.write("web/app/index.test.ts", "import { a } from './a';\nexport function b() { return a; }\n");
  tree.write("pkg/test_parse.py", "import os\nclass Parser:\n    def parse(self):\n        pass\n");
  tree.write("evidence/runs/EV-1.json", "{\"id\": \"EV-1\"}\n");
  tree.write("decisions/DEC-1.md", "---\nid: DEC-1\n---\n# One\n");
  tree.write("AGENTS.md", "# Rules\n");
  tree.write("notes.txt", "plain\n");
  testing::git(tree.root(), "init -q .");
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());

  const RepositoryGraph full = project_repository(repository::load_repository(handle)).graph;
  const repository::RepositoryContext light = repository::load_repository(handle, repository::ContextUse::Projection);
  EXPECT_TRUE(light.read_facts().empty());
  EXPECT_TRUE(light.records().texts.empty());
  EXPECT_EQ(vantorel::testing::tracked_state(light.git()), repository::TrackedPathsState::Known);
  const RepositoryGraph graph = repository_graph(light);
  EXPECT_EQ(graph, full);
  const auto generated = graph.nodes.find("file:src/gen.rs");
  ASSERT_NE(generated, graph.nodes.end());
  ASSERT_TRUE(generated->second.node_role.has_value());
  EXPECT_EQ(generated->second.node_role->as_str(), "generated_surface");
}

}  // namespace
}  // namespace vantorel::graph
