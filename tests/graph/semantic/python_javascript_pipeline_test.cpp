// The Python and script adapters behind the per-file pipeline: every extension
// of the two adapters reaches the right adapter with the right language, whose
// display name then stands in every symbol id, and the entry counts what the
// adapter returned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/semantic/coverage_printing.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/test_support.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph {
namespace {

using testing::TempTree;

// One source file of the table, with the language its extension should select and the ids its
// extraction should give.
struct Row {
  const char* path;
  SourceLanguage language;
  const char* source;
  // Compared as a list, so the ids stand in emission order, and their number is also the expected
  // node and edge count.
  std::vector<std::string> node_ids;
};

TEST(PythonJavaScriptPipeline, EveryExtensionReachesItsAdapter) {
  const char* script = "import { a } from './a';\nclass Store { load() {} }\n";
  // Builds the ids for the shared script. The display name goes into the symbol ids but not into
  // the import id: for "jsx" and "web/a.jsx" the class becomes "symbol:jsx:web/a.jsx:class:Store",
  // and the method puts its container "Store" before its kind.
  auto script_ids = [](std::string_view display, std::string_view path) {
    const std::string p(path), l(display);
    return std::vector<std::string>{"import:" + p + ":import { a } from './a';", "symbol:" + l + ":" + p + ":class:Store",
                                    "symbol:" + l + ":" + p + ":Store:method:load"};
  };
  // UPPER.PY shows that the extension is matched regardless of case, while the id keeps the path
  // as written. The .mjs and .cjs files share the display name of .js, and .mts and .cts that of
  // .ts, but .jsx and .tsx have names of their own.
  const std::vector<Row> rows = {
      {"pkg/parse.py", SourceLanguage::Python, "import os\nclass Parser:\n    def parse(self): pass\n",
       {"import:pkg/parse.py:import os", "symbol:python:pkg/parse.py:class:Parser",
        "symbol:python:pkg/parse.py:Parser:method:parse"}},
      {"pkg/stubs.pyi", SourceLanguage::Python, "def run() -> None: ...\n", {"symbol:python:pkg/stubs.pyi:function:run"}},
      {"pkg/UPPER.PY", SourceLanguage::Python, "def test_it(): pass\n", {"symbol:python:pkg/UPPER.PY:test:test_it"}},
      {"web/a.js", SourceLanguage::JavaScript, script, script_ids("javascript", "web/a.js")},
      {"web/a.mjs", SourceLanguage::JavaScript, script, script_ids("javascript", "web/a.mjs")},
      {"web/a.cjs", SourceLanguage::JavaScript, script, script_ids("javascript", "web/a.cjs")},
      {"web/a.jsx", SourceLanguage::Jsx, script, script_ids("jsx", "web/a.jsx")},
      {"web/a.ts", SourceLanguage::TypeScript, script, script_ids("typescript", "web/a.ts")},
      {"web/a.mts", SourceLanguage::TypeScript, script, script_ids("typescript", "web/a.mts")},
      {"web/a.cts", SourceLanguage::TypeScript, script, script_ids("typescript", "web/a.cts")},
      {"web/a.tsx", SourceLanguage::Tsx, script, script_ids("tsx", "web/a.tsx")},
  };
  TempTree tree;
  // All files are written before the handle is opened, and the second loop then reads them through
  // that one handle.
  for (const Row& row : rows) tree.write(row.path, row.source);
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The digest is handed in by the caller and comes back unchanged in the entry, so any text
    // serves here.
    const FileContribution c = build_file_contribution(handle, row.path, "digest", default_resource_policy());
    EXPECT_EQ(c.entry.language, row.language);
    EXPECT_EQ(c.entry.coverage, FileCoverage::complete());
    EXPECT_EQ(c.entry.nodes_emitted, row.node_ids.size());
    // Each node has exactly one edge, "imports" or "defines", so both counts are the same: three
    // for every script row.
    EXPECT_EQ(c.entry.edges_emitted, row.node_ids.size());
    EXPECT_EQ(c.entry.source_digest, "digest");
    std::vector<std::string> ids;
    for (const GraphNode& n : c.nodes) ids.push_back(n.id);
    EXPECT_EQ(ids, row.node_ids);
  }
}

TEST(PythonJavaScriptPipeline, SyntaxErrorsArePartialEntriesWithTheirFacts) {
  TempTree tree;
  // Both sources open with an intact function and then break off inside a second one, so there is
  // something to keep next to the error.
  tree.write("a.py", "def ok(): pass\ndef broken():\n    return (1 +\n");
  tree.write("a.ts", "function ok() {}\nfunction broken( {\n");
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  for (const char* path : {"a.py", "a.ts"}) {
    SCOPED_TRACE(path);
    const FileContribution c = build_file_contribution(handle, path, "digest", default_resource_policy());
    EXPECT_EQ(c.entry.coverage,
              FileCoverage::partial(
                  "one or more declarations had a syntax error the grammar could not fully recover from"));
    // Only a lower bound, because how much of the broken function survives depends on the
    // grammar's recovery. The entry's count still has to equal the nodes returned.
    EXPECT_GE(c.entry.nodes_emitted, 1u);
    EXPECT_EQ(c.entry.nodes_emitted, c.nodes.size());
  }
}

}  // namespace
}  // namespace vantorel::graph
