// "graph" end to end for Python and script sources: the built engine answers
// their symbols, imports and relations exactly as the adapters form them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/semantic/graph_request_support.hpp"
#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantorel::graph {
namespace {

using testing::TempTree;

using testing::run_graph;

// The semantic nodes of the answer, in id order, as compact JSON.
std::vector<std::string> semantic_nodes(const json::Value& result) {
  std::vector<std::string> out;
  // Follows the member order of the "nodes" object, so the expected list in the test has to stand
  // in ascending id order.
  for (const auto& member : *result.get("nodes")->as_object()) {
    // Each node is written whole, so an extra, absent or reordered field fails the comparison just
    // as a wrong value does.
    if (*member.value.get("layer")->as_string() == "semantic") out.push_back(json::write_compact(member.value));
  }
  return out;
}

// The semantic relations leaving `file_id`, in answer (canonical) order.
std::vector<std::string> semantic_relations(const json::Value& result, const std::string& file_id) {
  std::vector<std::string> out;
  for (const json::Value& e : *result.get("edges")->as_array()) {
    // Both conditions have to hold: semantic edges of the other file and edges of other layers are
    // passed over, which lets one file's relations be compared as a complete list.
    if (*e.get("from")->as_string() != file_id || *e.get("layer")->as_string() != "semantic") continue;
    out.push_back(json::write_compact(e));
  }
  return out;
}

TEST(PythonJavaScriptGraph, PythonAndTypeScriptFactsExactly) {
  TempTree tree;
  tree.write("pkg/a.py", "import os\nclass A:\n    def test_x(self): pass\n");
  tree.write("web/a.ts", "import { b } from './b';\nexport function testIt() {}\n");
  // The tree becomes a git repository before the graph runs. Nothing is added or committed, so the
  // expected facts come from untracked files.
  testing::git(tree.root(), "init -q .");
  const json::Value result = run_graph(tree.root());
  // An assertion that ends the test, because semantic_nodes follows the pointer to "nodes"
  // unchecked.
  ASSERT_NE(result.get("nodes"), nullptr);

  // These fragments are spliced into nodes and edges alike: a definition and its "defines" edge
  // carry the same source and the same span.
  const std::string py_source = R"("source":{"kind":"file","id":"pkg/a.py","path":"pkg/a.py"})";
  const std::string ts_source = R"("source":{"kind":"file","id":"web/a.ts","path":"web/a.ts"})";
  // The import takes bytes 0 to 9 plus a newline, so the class starts at byte 10 on row 1. Its
  // span runs to the end of the method body, without the final newline.
  const std::string class_a = R"("location":{"start_byte":10,"end_byte":45,"start_row":1,"start_column":0,"end_row":2,"end_column":26})";
  // Row 2 starts at byte 19; four spaces of indent give 23, and the 22 characters of the method
  // end at 45.
  const std::string test_x = R"("location":{"start_byte":23,"end_byte":45,"start_row":2,"start_column":4,"end_row":2,"end_column":26})";
  // The span leaves out "export ": row 1 starts at byte 25 and the function keyword stands 7 bytes
  // later, at 32.
  const std::string test_it = R"("location":{"start_byte":32,"end_byte":52,"start_row":1,"start_column":7,"end_row":1,"end_column":27})";

  // The method sorts before its class because its id goes on with the container "A", the class id
  // with "class", and an upper-case A is less than a lower-case c.
  EXPECT_EQ(semantic_nodes(result),
            (std::vector<std::string>{
                R"({"id":"import:pkg/a.py:import os","kind":"symbol","label":"import os","layer":"semantic",)" +
                    py_source + R"(,"symbol_kind":"module"})",
                R"({"id":"import:web/a.ts:import { b } from './b';","kind":"symbol","label":"import { b } from './b';",)"
                R"("layer":"semantic",)" + ts_source + R"(,"symbol_kind":"module"})",
                R"({"id":"symbol:python:pkg/a.py:A:test:test_x","kind":"symbol","label":"test_x","layer":"semantic",)" +
                    py_source + R"(,"symbol_kind":"test",)" + test_x + R"(,"node_role":"test_target"})",
                R"({"id":"symbol:python:pkg/a.py:class:A","kind":"symbol","label":"A","layer":"semantic",)" +
                    py_source + R"(,"symbol_kind":"type",)" + class_a + "}",
                R"({"id":"symbol:typescript:web/a.ts:test:testIt","kind":"symbol","label":"testIt","layer":"semantic",)" +
                    ts_source + R"(,"symbol_kind":"test",)" + test_it + R"(,"node_role":"test_target"})",
            }));

  // Edges stand in the same order of target ids. The import's span appears here only, since its
  // node has no location.
  EXPECT_EQ(semantic_relations(result, "file:pkg/a.py"),
            (std::vector<std::string>{
                R"({"from":"file:pkg/a.py","to":"import:pkg/a.py:import os","kind":"imports","layer":"semantic",)"
                R"("derivation":"parser",)" + py_source +
                    R"(,"location":{"start_byte":0,"end_byte":9,"start_row":0,"start_column":0,"end_row":0,"end_column":9}})",
                R"({"from":"file:pkg/a.py","to":"symbol:python:pkg/a.py:A:test:test_x","kind":"defines","layer":"semantic",)"
                R"("derivation":"parser",)" + py_source + "," + test_x + "}",
                R"({"from":"file:pkg/a.py","to":"symbol:python:pkg/a.py:class:A","kind":"defines","layer":"semantic",)"
                R"("derivation":"parser",)" + py_source + "," + class_a + "}",
            }));
  // Script symbols are never exported, even under "export".
  EXPECT_EQ(semantic_relations(result, "file:web/a.ts"),
            (std::vector<std::string>{
                R"({"from":"file:web/a.ts","to":"import:web/a.ts:import { b } from './b';","kind":"imports",)"
                R"("layer":"semantic","derivation":"parser",)" + ts_source +
                    R"(,"location":{"start_byte":0,"end_byte":24,"start_row":0,"start_column":0,"end_row":0,"end_column":24}})",
                R"({"from":"file:web/a.ts","to":"symbol:typescript:web/a.ts:test:testIt","kind":"defines",)"
                R"("layer":"semantic","derivation":"parser",)" + ts_source + "," + test_it + "}",
            }));
}

}  // namespace
}  // namespace vantorel::graph
