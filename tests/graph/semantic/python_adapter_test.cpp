/*
 * Checks the Python adapter against small sources: which definitions and imports become facts,
 * under which ids and in which order, and how complete the result claims to be. A table covers the
 * naming and nesting rules with one fixed path, so its expected lines are written out in full. The
 * tests after it look at exact byte spans, serialized nodes, the depth limit, cancellation and the
 * naming helpers. Generated sources stand in where a rule only shows at size, as with deep nesting
 * or a parse too long for its deadline.
 */
#include "graph/semantic/python_adapter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/extraction/extraction.hpp"
#include "graph/semantic/python_javascript_test_support.hpp"

namespace vantorel::graph {
namespace {

using testing::describe_coverage;
using testing::describe_facts;
using testing::expected_defines;
using testing::expected_symbol;
using testing::run_adapter;

constexpr const char* kComplete = R"({"state":"complete"})";
// The same wording is expected for a syntax error and for a tree that is too deep, so this text
// alone does not tell the two apart.
constexpr const char* kPartial =
    R"({"state":"partial","reason":"one or more declarations had a syntax error the grammar could not fully recover from"})";

// A snippet and its full outcome. An empty facts list is a real expectation: the source must yield
// nothing at all, not merely nothing of interest.
struct Case {
  const char* name;
  const char* source;
  std::vector<std::string> facts;  // "<symbol_kind> <id>" in emission order
  const char* coverage = kComplete;
};

class PythonAdapterTable : public ::testing::TestWithParam<Case> {};

// Facts and coverage are checked separately and neither check is fatal, so a case with a syntax
// error shows both what was kept and how it was graded.
TEST_P(PythonAdapterTable, EmitsTheExpectedFacts) {
  const Case& c = GetParam();
  const FileExtraction x = run_adapter(PythonAdapter{}, "pkg/shapes.py", c.source);
  EXPECT_EQ(describe_facts(x, "pkg/shapes.py"), c.facts);
  EXPECT_EQ(describe_coverage(x.coverage), c.coverage);
}

const std::string P = "pkg/shapes.py";

// Functions open containers here as classes do, and a function inside any container is a method:
// deepest, within inner within make, gets "make.inner". A test is named "test" or starts with
// "test_", in a class too, so testing and Test_area are plain functions; a class stays a type
// whatever its name. An import from __future__ yields no fact. Case names end up in googletest
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Snippets, PythonAdapterTable,
    ::testing::Values(
        Case{"class_method_function",
             "class Circle:\n    def area(self):\n        return 1\n\ndef make():\n    return Circle()\n",
             {"type symbol:python:pkg/shapes.py:class:Circle", "method symbol:python:pkg/shapes.py:Circle:method:area",
              "function symbol:python:pkg/shapes.py:function:make"}},
        Case{"test_names",
             "class TestShapes:\n    def test_area(self): pass\n    def helper(self): pass\n"
             "def test(): pass\ndef testing(): pass\ndef Test_area(): pass\ndef tests(): pass\ndef test_(): pass\n",
             {"type symbol:python:pkg/shapes.py:class:TestShapes",
              "test symbol:python:pkg/shapes.py:TestShapes:test:test_area",
              "method symbol:python:pkg/shapes.py:TestShapes:method:helper",
              "test symbol:python:pkg/shapes.py:test:test",
              "function symbol:python:pkg/shapes.py:function:testing",
              "function symbol:python:pkg/shapes.py:function:Test_area",
              "function symbol:python:pkg/shapes.py:function:tests",
              "test symbol:python:pkg/shapes.py:test:test_"}},
        Case{"class_named_like_a_test_is_a_class",
             "class test_case:\n    pass\n",
             {"type symbol:python:pkg/shapes.py:class:test_case"}},
        Case{"functions_open_containers",
             "def make():\n    def inner():\n        def deepest(): pass\n    class Inner:\n        def m(self): pass\n",
             {"function symbol:python:pkg/shapes.py:function:make",
              "method symbol:python:pkg/shapes.py:make:method:inner",
              "method symbol:python:pkg/shapes.py:make.inner:method:deepest",
              "type symbol:python:pkg/shapes.py:make:class:Inner",
              "method symbol:python:pkg/shapes.py:make.Inner:method:m"}},
        Case{"nested_classes_join_with_dots",
             "class A:\n    class B:\n        class C:\n            def test_x(self): pass\n",
             {"type symbol:python:pkg/shapes.py:class:A", "type symbol:python:pkg/shapes.py:A:class:B",
              "type symbol:python:pkg/shapes.py:A.B:class:C", "test symbol:python:pkg/shapes.py:A.B.C:test:test_x"}},
        Case{"decorated_definitions",
             "@dataclass\nclass Point:\n    @property\n    def x(self): return 1\n@pytest.mark.slow\ndef test_it(): pass\n",
             {"type symbol:python:pkg/shapes.py:class:Point", "method symbol:python:pkg/shapes.py:Point:method:x",
              "test symbol:python:pkg/shapes.py:test:test_it"}},
        Case{"async_functions_are_functions",
             "async def fetch(): pass\n",
             {"function symbol:python:pkg/shapes.py:function:fetch"}},
        Case{"imports_keep_their_keywords",
             "import os\nfrom . import util\nimport a.b as c, d\nfrom x import (y,\n    z)\nfrom __future__ import annotations\n",
             {"module import:pkg/shapes.py:import os", "module import:pkg/shapes.py:from . import util",
              "module import:pkg/shapes.py:import a.b as c, d", "module import:pkg/shapes.py:from x import (y,\n    z)"}},
        Case{"imports_inside_functions_are_found",
             "def load():\n    import json\n    return json\n",
             {"function symbol:python:pkg/shapes.py:function:load", "module import:pkg/shapes.py:import json"}},
        Case{"lambdas_assignments_and_aliases_give_nothing",
             "f = lambda x: x\nCONSTANT = 3\ntype Alias = int\n",
             {}},
        Case{"syntax_error_in_a_body_is_partial",
             "def broken():\n    return (1 +\n\ndef after(): pass\nclass Kept: pass\n",
             {"function symbol:python:pkg/shapes.py:function:broken",
              "function symbol:python:pkg/shapes.py:function:after", "type symbol:python:pkg/shapes.py:class:Kept"},
             kPartial},
        Case{"token_the_parser_inserts_is_no_syntax_error",
             // The parser completes "def broken(:" with a missing ")" rather
             // than an error node; only error nodes make a file partial.
             "def broken(:\n",
             {"function symbol:python:pkg/shapes.py:function:broken"}},
        Case{"empty_file", "", {}},
        Case{"only_comments", "# nothing here\n\"\"\"docstring\"\"\"\n", {}},
        Case{"invalid_utf8_is_a_syntax_error_that_keeps_definitions",
             "class Caf\xc3\xa9:\n    pass\ndef f\xff(): pass\n",
             {"type symbol:python:pkg/shapes.py:class:Caf\xc3\xa9", "function symbol:python:pkg/shapes.py:function:f"},
             kPartial}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PythonAdapter, AnswersPython) { EXPECT_EQ(PythonAdapter{}.language(), SourceLanguage::Python); }

TEST(PythonAdapter, RecordsTheDefinitionsExactly) {
  // The decorator stands before the definition but is not part of its span;
  // columns are bytes, so the two-byte "é" moves the import two columns.
  const std::string source = "@dec\nclass Circle:\n    def area(self):\n        pass\nx = '\xc3\xa9'; import os\n";
  const FileExtraction x = run_adapter(PythonAdapter{}, "pkg/shapes.py", source);
  // Stops the test before the indexing below could run past the end of either list.
  ASSERT_EQ(x.nodes.size(), 3u);
  ASSERT_EQ(x.edges.size(), 3u);

  // The decorator line takes bytes 0 to 4, so the class starts at byte 5 on row 1. It ends with
  // its last statement: "pass" fills bytes 47 to 50, which gives the exclusive end 51 and column
  // 12, without the newline.
  const GraphNode circle = expected_symbol("symbol:python:pkg/shapes.py:class:Circle", "Circle", "pkg/shapes.py",
                                           SymbolKind::Type, GraphSourceLocation{5, 51, 1, 0, 3, 12});
  EXPECT_EQ(x.nodes[0], circle);
  EXPECT_EQ(x.edges[0], expected_defines("pkg/shapes.py", circle));

  EXPECT_EQ(x.nodes[1].id, "symbol:python:pkg/shapes.py:Circle:method:area");
  // The method starts behind its four spaces of indentation, at 19 + 4 = 23, and shares its end
  // with the class because both close with the same "pass".
  EXPECT_EQ(x.nodes[1].location, (GraphSourceLocation{23, 51, 2, 4, 3, 12}));

  // The expected import node is built without a span; its position is checked on the edge instead.
  EXPECT_EQ(x.nodes[2],
            expected_symbol("import:pkg/shapes.py:import os", "import os", "pkg/shapes.py", SymbolKind::Module));
  EXPECT_EQ(x.edges[2].kind, GraphEdgeKind::Imports);
  // Row 4 starts at byte 52. Before the import stand 10 bytes, two of them the "é", so it runs
  // from 62 to 62 + 9 = 71.
  EXPECT_EQ(x.edges[2].location, (GraphSourceLocation{62, 71, 4, 10, 4, 19}));
  EXPECT_EQ(to_json_text(x.nodes[2]),
            R"({"id":"import:pkg/shapes.py:import os","kind":"symbol","label":"import os","layer":"semantic",)"
            R"("source":{"kind":"file","id":"pkg/shapes.py","path":"pkg/shapes.py"},"symbol_kind":"module"})");
}

TEST(PythonAdapter, TestFunctionCarriesTheTestRole) {
  const FileExtraction x = run_adapter(PythonAdapter{}, "t.py", "def test_one(): pass\n");
  ASSERT_EQ(x.nodes.size(), 1u);
  // The role goes with the test kind: the import serialized in the test above has no node_role
  // key. The span covers all 20 bytes of the definition and leaves out the newline.
  EXPECT_EQ(to_json_text(x.nodes[0]),
            R"({"id":"symbol:python:t.py:test:test_one","kind":"symbol","label":"test_one","layer":"semantic",)"
            R"("source":{"kind":"file","id":"t.py","path":"t.py"},"symbol_kind":"test",)"
            R"("location":{"start_byte":0,"end_byte":20,"start_row":0,"start_column":0,"end_row":0,"end_column":20},)"
            R"("node_role":"test_target"})");
}

// Parentheses nest one level per pair below module, expression statement and
// assignment: `x = ` then k pairs around 1 puts the deepest nodes at depth k + 3.
std::string nested_parentheses(std::size_t pairs) {
  // With one pair the parenthesized expression is at depth 3 and its contents at 4, counting the
  // module as 0. The definitions around it show whether the walk goes on past a subtree that is
  // too deep.
  return "def before(): pass\nx = " + std::string(pairs, '(') + "1" + std::string(pairs, ')') +
         "\ndef after(): pass\n";
}

TEST(PythonAdapter, DepthLimitIsInclusiveAt512) {
  // 509 + 3 = 512 is the deepest level still accepted; one more pair reaches 513. The offset
  // differs from a bare expression's because the assignment adds a level of its own.
  const std::string at_limit = nested_parentheses(509);
  const std::string past_limit = nested_parentheses(510);
  // These three checks are preconditions on the input: they tie the pair counts to the grammar in
  // use and rule out a syntax error as the cause of the partial result.
  ASSERT_EQ(testing::deepest_node_depth(tree_sitter_python(), at_limit), 512u);
  ASSERT_EQ(testing::deepest_node_depth(tree_sitter_python(), past_limit), 513u);
  ASSERT_FALSE(testing::has_error_node(tree_sitter_python(), past_limit));

  const FileExtraction ok = run_adapter(PythonAdapter{}, "deep.py", at_limit);
  EXPECT_EQ(describe_coverage(ok.coverage), kComplete);
  EXPECT_EQ(ok.nodes.size(), 2u);

  const FileExtraction deep = run_adapter(PythonAdapter{}, "deep.py", past_limit);
  EXPECT_EQ(describe_coverage(deep.coverage), kPartial);
  // Both definitions must survive and stay in source order, so only the part below the limit is
  // lost.
  EXPECT_EQ(describe_facts(deep, "deep.py"),
            (std::vector<std::string>{"function symbol:python:deep.py:function:before",
                                      "function symbol:python:deep.py:function:after"}));
}

TEST(PythonAdapter, NestingFarBelowTheLimitIsComplete) {
  std::string source;
  // Each level is indented four spaces more than the last, so every function is the body of the
  // one before it. Each adds a definition and a block to the tree, about 80 levels for 40
  // functions, far from 512.
  for (int level = 0; level < 40; ++level)
    source += std::string(level * 4, ' ') + "def f" + std::to_string(level) + "():\n";
  // Gives the innermost function a body; without it the source would end in an unfinished
  // definition.
  source += std::string(40 * 4, ' ') + "pass\n";
  const FileExtraction x = run_adapter(PythonAdapter{}, "n.py", source);
  EXPECT_EQ(describe_coverage(x.coverage), kComplete);
  ASSERT_EQ(x.nodes.size(), 40u);
  // The container lists every enclosing function from the outside in, and the function's own name
  // comes only after the kind: f2 lies in f1, which lies in f0.
  EXPECT_EQ(x.nodes[2].id, "symbol:python:n.py:f0.f1:method:f2");
}

TEST(PythonAdapter, CancelledParseEmitsNothing) {
  std::string source;
  // Makes the source so long that one microsecond is bound to run out during the parse, on a fast
  // machine too.
  for (int i = 0; i < 20000; ++i) source += "class C" + std::to_string(i) + ":\n    def m(self): return [1, 2, 3]\n";
  const FileExtraction x =
      testing::run_adapter_with_deadline(PythonAdapter{}, "big.py", source, std::chrono::microseconds(1));
  // Nothing found before the cancellation may be reported, or a file cut short would look like one
  // with few definitions.
  EXPECT_TRUE(x.nodes.empty());
  EXPECT_TRUE(x.edges.empty());
  EXPECT_EQ(describe_coverage(x.coverage),
            R"({"state":"failed","reason":"parse cancelled: exceeded the bounded parse deadline"})");
}

TEST(PythonAdapter, ContainerAndTestNameHelpers) {
  EXPECT_EQ(python_join_container("", "A"), "A");
  // The left side may already be a dotted path; it is extended as it stands, which is how nested
  // containers grow one name at a time.
  EXPECT_EQ(python_join_container("A.B", "c"), "A.B.c");
  EXPECT_TRUE(is_python_test_name("test"));
  EXPECT_TRUE(is_python_test_name("test_x"));
  EXPECT_FALSE(is_python_test_name("testing"));
  EXPECT_FALSE(is_python_test_name("Test_x"));
  // Only the start of the name counts, so a trailing "_test" does not make a test.
  EXPECT_FALSE(is_python_test_name("a_test"));
}

}  // namespace
}  // namespace vantorel::graph
