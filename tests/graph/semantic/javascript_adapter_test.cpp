/*
 * Pins down which symbols and imports the JavaScript and TypeScript adapter draws from source
 * text, and how it reports the quality of the parse. A table of snippets is run once per listed
 * language: the expected lines are filled in with that language's name and path, then compared in
 * order with the facts and the coverage text. Separate tests cover what the table leaves out:
 * byte-exact spans, grammar choice, the depth limit and cancellation. The depth test first
 * measures its own input with the raw grammar, so that a result can be put down to the adapter.
 */
#include "graph/semantic/javascript_adapter.hpp"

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
// Compared as a whole string, so a reworded reason or a reordered key in the coverage text fails
// every case that expects it.
constexpr const char* kPartial =
    R"({"state":"partial","reason":"one or more declarations had a syntax error the grammar could not fully recover from"})";

// Replaces every "{L}" with the display name and "{P}" with the path, so one
// expectation serves each language the snippet is valid in.
std::string fill(std::string text, std::string_view display, std::string_view path) {
  // Works on its own copy of the text, one pass per key, the display name before the path. With
  // "jsx" and "src/app.jsx", "type symbol:{L}:{P}:class:Box" becomes "type
  // symbol:jsx:{P}:class:Box" and then "type symbol:jsx:src/app.jsx:class:Box".
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"{L}", display}, {"{P}", path}}) {
    // The search resumes behind the inserted value, not at its start, so a value that held its own
    // key could not make the loop run forever. Import texts such as "{ a }" pass through unchanged
    // because only the exact three-character keys match.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// One way to run a snippet. The display name is written out here rather than derived from the
// language, so a change to the name used in symbol ids shows up as a failure instead of changing
// the expectation along with it.
struct Target {
  SourceLanguage language;
  const char* path;
  const char* display;
};

const Target kJavaScript{SourceLanguage::JavaScript, "src/app.js", "javascript"};
// Same language as the .js and .cjs targets; only the path differs. The ids must therefore keep
// "javascript" as their language part while the path part follows the file.
const Target kModuleJs{SourceLanguage::JavaScript, "src/app.mjs", "javascript"};
const Target kCommonJs{SourceLanguage::JavaScript, "src/app.cjs", "javascript"};
const Target kJsx{SourceLanguage::Jsx, "src/app.jsx", "jsx"};
const Target kTypeScript{SourceLanguage::TypeScript, "src/app.ts", "typescript"};
const Target kTsx{SourceLanguage::Tsx, "src/app.tsx", "tsx"};

// A snippet with everything it must yield. The facts are compared as an ordered list in which
// repeats count: a getter and a setter of the same name give the same id twice, and both lines
// have to be listed.
struct Case {
  const char* name;
  std::vector<Target> targets;  // every language the snippet is run as
  const char* source;
  std::vector<std::string> facts;  // "<symbol_kind> <id>" with {L} and {P}
  // Cases that leave this out expect a complete parse, so a snippet with a deliberate syntax error
  // must name kPartial itself.
  const char* coverage = kComplete;
};

class ScriptAdapterTable : public ::testing::TestWithParam<Case> {};

// The adapter gets its language from the target, not from the path's extension. Both checks are
// non-fatal, so a mismatch in one language still lets the remaining ones run, and the trace names
// the path that failed.
TEST_P(ScriptAdapterTable, EmitsTheExpectedFacts) {
  const Case& c = GetParam();
  for (const Target& t : c.targets) {
    SCOPED_TRACE(t.path);
    const JavaScriptTypeScriptAdapter adapter(t.language);
    const FileExtraction x = run_adapter(adapter, t.path, c.source);
    std::vector<std::string> expected;
    for (const std::string& line : c.facts) expected.push_back(fill(line, t.display, t.path));
    EXPECT_EQ(describe_facts(x, t.path), expected);
    EXPECT_EQ(describe_coverage(x.coverage), c.coverage);
  }
}

// Snippets for this list must parse the same way under all three grammars, so type annotations
// belong in the list below. JSX fits neither list, as the plain TypeScript grammar rejects it;
// such a case names its own targets.
const std::vector<Target> kEveryLanguage{kJavaScript, kModuleJs, kCommonJs, kJsx, kTypeScript, kTsx};
const std::vector<Target> kTypeScripts{kTypeScript, kTsx};

// Containers come from classes alone: Inner, declared inside Outer's method run, has container
// "Outer" and its method go has "Outer.Inner", while a class inside function outer has none. A
// function counts as a test when its name begins with "test" or "Test", so Tester does and TEST_X
// does not; methods stay methods whatever their name. An import's id holds the statement's own
// text, so the line without a semicolon gets none. Each case name becomes part of a googletest
// name and must be unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Snippets, ScriptAdapterTable,
    ::testing::Values(
        Case{"typescript_declarations",
             kTypeScripts,
             "export class Store {\n  load(): void {}\n}\ninterface Options { a: string }\ntype Id = string;\n"
             "enum Mode { A, B }\nexport function createStore(): Store { return new Store(); }\n",
             {"type symbol:{L}:{P}:class:Store", "method symbol:{L}:{P}:Store:method:load",
              "interface symbol:{L}:{P}:interface:Options", "type_alias symbol:{L}:{P}:type_alias:Id",
              "enum symbol:{L}:{P}:enum:Mode", "function symbol:{L}:{P}:function:createStore"}},
        Case{"plain_declarations_in_every_language",
             kEveryLanguage,
             "export class Store {\n  load() {}\n  static make() {}\n}\nexport default function createStore() {}\n",
             {"type symbol:{L}:{P}:class:Store", "method symbol:{L}:{P}:Store:method:load",
              "method symbol:{L}:{P}:Store:method:make", "function symbol:{L}:{P}:function:createStore"}},
        Case{"test_names",
             kEveryLanguage,
             "function testLogin() {}\nfunction latestTest() {}\nfunction Tester() {}\nfunction tests() {}\n"
             "function TEST_X() {}\nclass Suite { testLogin() {} }\n",
             {"test symbol:{L}:{P}:test:testLogin", "function symbol:{L}:{P}:function:latestTest",
              "test symbol:{L}:{P}:test:Tester", "test symbol:{L}:{P}:test:tests",
              "function symbol:{L}:{P}:function:TEST_X", "type symbol:{L}:{P}:class:Suite",
              "method symbol:{L}:{P}:Suite:method:testLogin"}},
        Case{"only_classes_open_containers",
             kEveryLanguage,
             "function outer() {\n  class Local { run() {} }\n  function inner() {}\n}\n"
             "class Outer {\n  run() {\n    class Inner { go() {} }\n  }\n}\n",
             {"function symbol:{L}:{P}:function:outer", "type symbol:{L}:{P}:class:Local",
              "method symbol:{L}:{P}:Local:method:run", "function symbol:{L}:{P}:function:inner",
              "type symbol:{L}:{P}:class:Outer", "method symbol:{L}:{P}:Outer:method:run",
              "type symbol:{L}:{P}:Outer:class:Inner", "method symbol:{L}:{P}:Outer.Inner:method:go"}},
        Case{"object_literal_methods_take_the_enclosing_container",
             kEveryLanguage,
             "const api = { get() {}, ['computed']() {} };\nclass Holder { make() { return { build() {} }; } }\n",
             {"method symbol:{L}:{P}:method:get", "method symbol:{L}:{P}:method:['computed']",
              "type symbol:{L}:{P}:class:Holder", "method symbol:{L}:{P}:Holder:method:make",
              "method symbol:{L}:{P}:Holder:method:build"}},
        Case{"accessors_and_private_methods_are_methods",
             kEveryLanguage,
             "class Box {\n  get size() { return 1; }\n  set size(v) {}\n  #hidden() {}\n}\n",
             {"type symbol:{L}:{P}:class:Box", "method symbol:{L}:{P}:Box:method:size",
              "method symbol:{L}:{P}:Box:method:size", "method symbol:{L}:{P}:Box:method:#hidden"}},
        Case{"expressions_generators_and_requires_give_nothing",
             kEveryLanguage,
             "const f = () => {};\nconst g = function named() {};\nfunction* gen() {}\n"
             "const K = class Named {};\nconst fs = require('fs');\nexport { f };\n",
             {}},
        Case{"typescript_only_forms_give_nothing_of_their_own",
             kTypeScripts,
             "abstract class Base { abstract m(): void; concrete() {} }\ndeclare function sig(): void;\n"
             "namespace NS { export function inside() {} }\ninterface Shape { area(): number }\n"
             "function over(a: string): void;\nfunction over(a: any) {}\n"
             "declare module 'm' { export class Ambient { go(): void; } }\n",
             {"method symbol:{L}:{P}:method:concrete", "function symbol:{L}:{P}:function:inside",
              "interface symbol:{L}:{P}:interface:Shape", "function symbol:{L}:{P}:function:over",
              "type symbol:{L}:{P}:class:Ambient"}},
        Case{"imports_keep_keyword_quotes_and_semicolon",
             kEveryLanguage,
             "import { a } from './b';\nimport Default, * as all from \"pkg\"\nimport './side-effect.css';\n"
             "export { c } from './c';\n",
             {"module import:{P}:import { a } from './b';", "module import:{P}:import Default, * as all from \"pkg\"",
              "module import:{P}:import './side-effect.css';"}},
        Case{"type_imports",
             kTypeScripts,
             "import type { T } from './t';\n",
             {"module import:{P}:import type { T } from './t';"}},
        Case{"invalid_utf8_in_a_text_is_replaced",
             kEveryLanguage,
             "import x from './caf\xff';\n",
             {"module import:{P}:import x from './caf\xef\xbf\xbd';"}},
        Case{"jsx_elements_do_not_hide_declarations",
             {kJavaScript, kJsx, kTsx},
             "import React from 'react';\nexport function App() {\n  return <div><Item /></div>;\n}\n"
             "class View { render() { return <span>{1}</span>; } }\n",
             {"module import:{P}:import React from 'react';", "function symbol:{L}:{P}:function:App",
              "type symbol:{L}:{P}:class:View", "method symbol:{L}:{P}:View:method:render"}},
        Case{"syntax_error_in_a_body_is_partial",
             kEveryLanguage,
             "function broken() {\n  let x = ;\n}\nclass Kept { m() {} }\nfunction after() {}\n",
             {"function symbol:{L}:{P}:function:broken", "type symbol:{L}:{P}:class:Kept",
              "method symbol:{L}:{P}:Kept:method:m", "function symbol:{L}:{P}:function:after"},
             kPartial},
        Case{"empty_file", kEveryLanguage, "", {}},
        Case{"only_comments", kEveryLanguage, "// nothing\n/* here */\n", {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(JavaScriptTypeScriptAdapter, AnswersItsLanguage) {
  for (SourceLanguage l :
       {SourceLanguage::JavaScript, SourceLanguage::Jsx, SourceLanguage::TypeScript, SourceLanguage::Tsx})
    EXPECT_EQ(JavaScriptTypeScriptAdapter(l).language(), l);
}

// JavaScript and JSX share one grammar, while TypeScript and TSX have one each. A language outside
// the four gets null, so a caller has to check the result before parsing with it.
TEST(JavaScriptTypeScriptAdapter, GrammarFollowsTheLanguage) {
  EXPECT_EQ(javascript_grammar_for(SourceLanguage::JavaScript), tree_sitter_javascript());
  EXPECT_EQ(javascript_grammar_for(SourceLanguage::Jsx), tree_sitter_javascript());
  EXPECT_EQ(javascript_grammar_for(SourceLanguage::TypeScript), tree_sitter_typescript());
  EXPECT_EQ(javascript_grammar_for(SourceLanguage::Tsx), tree_sitter_tsx());
  EXPECT_EQ(javascript_grammar_for(SourceLanguage::Rust), nullptr);
}

TEST(JavaScriptTypeScriptAdapter, TsxSyntaxNeedsTheTsxGrammar) {
  // Angle-bracket elements are type assertions to the TypeScript grammar and
  // elements to the TSX grammar: the same text is clean only as TSX.
  const char* source = "export function App() { return <div>hi</div>; }\n";
  // The path changes together with the language so that each run looks like a real file. The
  // TypeScript run must come out partial rather than failed: the parser recovers from the element
  // and still returns a tree.
  EXPECT_EQ(describe_coverage(run_adapter(JavaScriptTypeScriptAdapter(SourceLanguage::Tsx), "a.tsx", source).coverage),
            kComplete);
  EXPECT_EQ(describe_coverage(
                run_adapter(JavaScriptTypeScriptAdapter(SourceLanguage::TypeScript), "a.ts", source).coverage),
            kPartial);
}

TEST(JavaScriptTypeScriptAdapter, LanguageWithoutAScriptGrammarFailsToLoad) {
  // Never made by the pipeline for another language; if it were, the file
  // fails cleanly instead of being parsed with a wrong grammar.
  const FileExtraction x = run_adapter(JavaScriptTypeScriptAdapter(SourceLanguage::Rust), "a.rs", "fn f() {}");
  EXPECT_TRUE(x.nodes.empty());
  EXPECT_TRUE(x.edges.empty());
  // The reason carries the language's lowercase name. The state is failed and not partial, since
  // no tree was ever built.
  EXPECT_EQ(describe_coverage(x.coverage), R"({"state":"failed","reason":"unable to load rust grammar"})");
}

TEST(JavaScriptTypeScriptAdapter, RecordsDeclarationsExactly) {
  // Columns are bytes: the two-byte "é" shifts the import by two.
  const std::string source = "const s = '\xc3\xa9'; import { a } from './b';\nexport class Store {\n  load() {}\n}\n";
  const FileExtraction x = run_adapter(JavaScriptTypeScriptAdapter(SourceLanguage::TypeScript), "src/app.ts", source);
  // Fatal checks, because the lines below index both lists up to the third element.
  ASSERT_EQ(x.nodes.size(), 3u);
  ASSERT_EQ(x.edges.size(), 3u);
  // No span is passed for the import node; where the statement stands is recorded on its edge,
  // which is checked next.
  const GraphNode import = expected_symbol("import:src/app.ts:import { a } from './b';", "import { a } from './b';",
                                           "src/app.ts", SymbolKind::Module);
  EXPECT_EQ(x.nodes[0], import);
  // Order is start byte, end byte, start row, start column, end row, end column. The text up to
  // the opening quote takes 11 bytes, the "é" 2, and the closing quote, semicolon and space 3, so
  // the import starts at 16; its 24 bytes end at 40. Ends are exclusive.
  EXPECT_EQ(x.edges[0].location, (GraphSourceLocation{16, 40, 0, 16, 0, 40}));

  // The class declaration, not the export statement around it.
  const GraphNode store = expected_symbol("symbol:typescript:src/app.ts:class:Store", "Store", "src/app.ts",
                                          SymbolKind::Type, GraphSourceLocation{48, 75, 1, 7, 3, 1});
  // Row 1 starts at byte 41, after the newline at 40. Skipping the 7 bytes of "export " gives
  // start byte 48 and column 7; the closing brace is byte 74, so the end is 75.
  EXPECT_EQ(x.nodes[1], store);
  EXPECT_EQ(x.edges[1], expected_defines("src/app.ts", store));

  EXPECT_EQ(x.nodes[2].id, "symbol:typescript:src/app.ts:Store:method:load");
  EXPECT_EQ(x.nodes[2].location, (GraphSourceLocation{64, 73, 2, 2, 2, 11}));
}

TEST(JavaScriptTypeScriptAdapter, TestFunctionCarriesTheTestRole) {
  const FileExtraction x =
      run_adapter(JavaScriptTypeScriptAdapter(SourceLanguage::Jsx), "ui/login.jsx", "function testLogin() {}\n");
  ASSERT_EQ(x.nodes.size(), 1u);
  // Compares the serialized text, so key order and the presence of node_role are checked as well
  // as the values.
  EXPECT_EQ(to_json_text(x.nodes[0]),
            R"({"id":"symbol:jsx:ui/login.jsx:test:testLogin","kind":"symbol","label":"testLogin","layer":"semantic",)"
            R"("source":{"kind":"file","id":"ui/login.jsx","path":"ui/login.jsx"},"symbol_kind":"test",)"
            R"("location":{"start_byte":0,"end_byte":23,"start_row":0,"start_column":0,"end_row":0,"end_column":23},)"
            R"("node_role":"test_target"})");
}

// Array literals nest one level per bracket pair below program and expression
// statement: k pairs put the innermost array at depth k + 1 and its tokens at k + 2.
std::string nested_arrays(std::size_t pairs) {
  // The functions on both sides are markers: they show whether declarations before and after the
  // deep expression survive. With one pair the array is at depth 2 and its brackets and the 1 are
  // at depth 3, counting the program as 0.
  return "function before() {}\n" + std::string(pairs, '[') + "1" + std::string(pairs, ']') +
         ";\nfunction after() {}\n";
}

// The tokens decide, not the arrays: 510 pairs put them at 510 + 2 = 512, the last depth accepted,
// and 511 pairs at 513.
TEST(JavaScriptTypeScriptAdapter, DepthLimitIsInclusiveAt512) {
  const std::string at_limit = nested_arrays(510);
  const std::string past_limit = nested_arrays(511);
  for (const Target& t : {kJavaScript, kTypeScript}) {
    SCOPED_TRACE(t.path);
    const TSLanguage* grammar = javascript_grammar_for(t.language);
    // Measured on the real tree, so a grammar update that adds or drops a level fails here, and
    // not as a puzzling coverage mismatch further down.
    ASSERT_EQ(testing::deepest_node_depth(grammar, at_limit), 512u);
    ASSERT_EQ(testing::deepest_node_depth(grammar, past_limit), 513u);
    // Without this, a partial result below could come from a syntax error instead of the depth
    // limit.
    ASSERT_FALSE(testing::has_error_node(grammar, past_limit));
    const JavaScriptTypeScriptAdapter adapter(t.language);

    const FileExtraction ok = run_adapter(adapter, t.path, at_limit);
    EXPECT_EQ(describe_coverage(ok.coverage), kComplete);
    EXPECT_EQ(ok.nodes.size(), 2u);

    const FileExtraction deep = run_adapter(adapter, t.path, past_limit);
    EXPECT_EQ(describe_coverage(deep.coverage), kPartial);
    // Passing the limit costs only what lies too deep: the walk goes on, and the function after
    // the arrays is still found.
    EXPECT_EQ(deep.nodes.size(), 2u);
  }
}

TEST(JavaScriptTypeScriptAdapter, CancelledParseEmitsNothing) {
  std::string source;
  // Some 850 kB of classes, so that the parse cannot finish within the one microsecond it is given
  // below.
  for (int i = 0; i < 20000; ++i) source += "class C" + std::to_string(i) + " { m() { return [1, 2, 3]; } }\n";
  for (SourceLanguage l : {SourceLanguage::JavaScript, SourceLanguage::Tsx}) {
    const FileExtraction x = testing::run_adapter_with_deadline(JavaScriptTypeScriptAdapter(l), "big.js", source,
                                                                std::chrono::microseconds(1));
    // A cancelled parse is all or nothing: no facts from the part already read may leak out, and
    // the coverage is failed, not partial.
    EXPECT_TRUE(x.nodes.empty());
    EXPECT_TRUE(x.edges.empty());
    EXPECT_EQ(describe_coverage(x.coverage),
              R"({"state":"failed","reason":"parse cancelled: exceeded the bounded parse deadline"})");
  }
}

TEST(JavaScriptTypeScriptAdapter, ContainerAndTestNameHelpers) {
  // An empty container adds no dot, which keeps top-level names free of a leading one.
  EXPECT_EQ(javascript_join_container("", "A"), "A");
  EXPECT_EQ(javascript_join_container("A", "B"), "A.B");
  EXPECT_TRUE(is_javascript_test_name("test"));
  EXPECT_TRUE(is_javascript_test_name("Tester"));
  EXPECT_FALSE(is_javascript_test_name("TEST_X"));
  EXPECT_FALSE(is_javascript_test_name("latestTest"));
}

}  // namespace
}  // namespace vantorel::graph
