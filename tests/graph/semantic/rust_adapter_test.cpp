// The Rust adapter on small sources: which declarations become symbols, with
// which ids, exports, test roles, imports and locations; and the coverage of
// syntax errors, deep trees and cancelled parses.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/extraction/adapter.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/semantic/coverage_printing.hpp"
#include "graph/extraction/extraction.hpp"
#include "graph/semantic/python_javascript_test_support.hpp"
#include "graph/semantic/rust_adapter.hpp"
#include "json/text.hpp"

namespace vantorel::graph {
namespace {

// The expected ids in the table and the "file:" id in describe spell this path out, so a change
// here has to be made there too.
constexpr std::string_view kPath = "src/lib.rs";

// Runs a fresh adapter on one snippet. All limits other than the parse deadline keep their
// defaults; the two seconds leave ordinary snippets ample time, and the cancellation test passes a
// much shorter value.
FileExtraction extract(std::string_view source, std::chrono::nanoseconds deadline = std::chrono::seconds(2)) {
  ResourcePolicy policy;
  policy.parse_deadline = deadline;
  return RustAdapter().extract(AdapterInput{kPath, source, policy});
}

// "<symbol_kind> <id>" per node, with " [<role>]" when it has one; "<kind>
// <to>" per edge. Also checks what every fact shares.
struct Described {
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
};

// Turns an extraction into two lists of lines in emission order, so that tests can compare whole
// lists. The checks inside do not end the test, so a wrong shared field is reported and the
// description is still completed.
Described describe(const FileExtraction& x) {
  const types::RecordRef source(types::RecordKind::File, std::string(kPath), std::string(kPath));
  Described d;
  for (const GraphNode& n : x.nodes) {
    EXPECT_EQ(n.kind, GraphNodeKind::Symbol);
    EXPECT_EQ(n.layer, GraphLayer::Semantic);
    EXPECT_EQ(n.source, source);
    EXPECT_FALSE(n.manifest_kind.has_value());
    // Holds in both directions: an import node must not have a location, and every other node must
    // have one.
    EXPECT_EQ(n.location.has_value(), !n.id.starts_with("import:")) << n.id;
    std::string line = std::string(json::enum_name(*n.symbol_kind)) + " " + n.id;
    // The role is put into the line, so a test role that is absent or stands on the wrong symbol
    // shows up as a different line.
    if (n.node_role) line += " [" + n.node_role->as_str() + "]";
    d.nodes.push_back(line);
  }
  // Edges are not paired with nodes by index, because an exported item has two of them, "exports"
  // and then "defines". The order and number are left to the caller's expected list.
  for (const GraphEdge& e : x.edges) {
    EXPECT_EQ(e.from, "file:src/lib.rs");
    EXPECT_EQ(e.layer, GraphLayer::Semantic);
    EXPECT_EQ(e.derivation, DerivationClass::Parser);
    EXPECT_EQ(e.source, source);
    // Unlike nodes, edges need a location even for imports, where the edge is the one place that
    // holds the span.
    EXPECT_TRUE(e.location.has_value());
    EXPECT_FALSE(e.relation_role.has_value());
    d.edges.push_back(std::string(json::enum_name(e.kind)) + " " + e.to);
  }
  return d;
}

// One row of the table. Both lists are complete and ordered, so a source that should give nothing
// needs two empty lists.
struct Case {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits or underscores, as GoogleTest demands.
  const char* name;
  const char* source;
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
};

class RustDeclarations : public ::testing::TestWithParam<Case> {};

// Runs once for each row of kCases, and repeats the source in every failure message.
TEST_P(RustDeclarations, EmitsTheExpectedFacts) {
  const Case& c = GetParam();
  const FileExtraction x = extract(c.source);
  // Every row must parse without an error, even those that emit nothing, so broken sources belong
  // in tests of their own.
  EXPECT_EQ(x.coverage, FileCoverage::complete()) << c.source;
  const Described d = describe(x);
  EXPECT_EQ(d.nodes, c.nodes) << c.source;
  EXPECT_EQ(d.edges, c.edges) << c.source;
}

// Containers are joined with "::" and stand before the kind: open inside "impl Socket" inside net
// gives "net::impl Socket:function:open". Modules and impls are containers, traits and functions
// are not, so provided has none and inner keeps m. Only a plain "pub" adds an "exports" edge, and
// a test gets none even when it is public. For the test kind the attribute nearest the function
// decides: comments in between are skipped, but "#[ignore]" after "#[test]" hides it, and an
// attribute with arguments does not count. An import text loses "use" and ";", while "pub use"
// stays.
const Case kCases[] = {
    {"EmptyFile", "", {}, {}},
    {"NoDeclarations", "// nothing here\nconst X: u8 = 1;\nstatic Y: u8 = 2;\n", {}, {}},
    {"ModuleStructImplFunction",
     "pub mod net {\n  pub struct Socket;\n  impl Socket {\n    pub fn open() {}\n  }\n}\n",
     {"module symbol:rust:src/lib.rs:module:net", "type symbol:rust:src/lib.rs:net:type:Socket",
      "implementation symbol:rust:src/lib.rs:net:impl:impl Socket",
      "function symbol:rust:src/lib.rs:net::impl Socket:function:open"},
     {"exports symbol:rust:src/lib.rs:module:net", "defines symbol:rust:src/lib.rs:module:net",
      "exports symbol:rust:src/lib.rs:net:type:Socket", "defines symbol:rust:src/lib.rs:net:type:Socket",
      "defines symbol:rust:src/lib.rs:net:impl:impl Socket",
      "exports symbol:rust:src/lib.rs:net::impl Socket:function:open",
      "defines symbol:rust:src/lib.rs:net::impl Socket:function:open"}},
    {"EveryDeclarationKind",
     "enum E { A }\ntrait T { fn provided() {} fn required(); }\ntype Alias = u8;\nmacro_rules! m { () => {} }\n"
     "union U { a: u8 }\nextern crate alloc;\n",
     {"enum symbol:rust:src/lib.rs:enum:E", "interface symbol:rust:src/lib.rs:interface:T",
      "function symbol:rust:src/lib.rs:function:provided", "type_alias symbol:rust:src/lib.rs:type_alias:Alias",
      "macro symbol:rust:src/lib.rs:macro:m"},
     {"defines symbol:rust:src/lib.rs:enum:E", "defines symbol:rust:src/lib.rs:interface:T",
      "defines symbol:rust:src/lib.rs:function:provided", "defines symbol:rust:src/lib.rs:type_alias:Alias",
      "defines symbol:rust:src/lib.rs:macro:m"}},
    {"RestrictedVisibilityIsNotExported", "pub(crate) fn a() {}\npub(super) struct B;\npub fn c() {}\n",
     {"function symbol:rust:src/lib.rs:function:a", "type symbol:rust:src/lib.rs:type:B",
      "function symbol:rust:src/lib.rs:function:c"},
     {"defines symbol:rust:src/lib.rs:function:a", "defines symbol:rust:src/lib.rs:type:B",
      "exports symbol:rust:src/lib.rs:function:c", "defines symbol:rust:src/lib.rs:function:c"}},
    {"ExportedMacroAndImplNeverExport", "#[macro_export]\nmacro_rules! m { () => {} }\npub struct S;\nimpl S {}\n",
     {"macro symbol:rust:src/lib.rs:macro:m", "type symbol:rust:src/lib.rs:type:S",
      "implementation symbol:rust:src/lib.rs:impl:impl S"},
     {"defines symbol:rust:src/lib.rs:macro:m", "exports symbol:rust:src/lib.rs:type:S",
      "defines symbol:rust:src/lib.rs:type:S", "defines symbol:rust:src/lib.rs:impl:impl S"}},
    {"TraitImplLabelAsWritten", "impl<T> fmt::Display for Socket<T> {}\n",
     {"implementation symbol:rust:src/lib.rs:impl:impl fmt::Display for Socket<T>"},
     {"defines symbol:rust:src/lib.rs:impl:impl fmt::Display for Socket<T>"}},
    {"TestAttributes",
     "#[test]\npub fn plain() {}\n#[tokio::test]\nasync fn scoped() {}\n#[test]\n// why\n/* block */\nfn commented() {}\n"
     "#[test]\n#[ignore]\nfn second_attribute() {}\n#[cfg(test)]\nfn cfg_test() {}\n"
     "#[tokio::test(flavor = \"multi_thread\")]\nfn with_arguments() {}\n"
     "#[tokio::test(start_paused = true)]\nasync fn paused() {}\n",
     {"test symbol:rust:src/lib.rs:test:plain [test_target]", "test symbol:rust:src/lib.rs:test:scoped [test_target]",
      "test symbol:rust:src/lib.rs:test:commented [test_target]",
      "function symbol:rust:src/lib.rs:function:second_attribute", "function symbol:rust:src/lib.rs:function:cfg_test",
      "function symbol:rust:src/lib.rs:function:with_arguments", "function symbol:rust:src/lib.rs:function:paused"},
     {"defines symbol:rust:src/lib.rs:test:plain", "defines symbol:rust:src/lib.rs:test:scoped",
      "defines symbol:rust:src/lib.rs:test:commented", "defines symbol:rust:src/lib.rs:function:second_attribute",
      "defines symbol:rust:src/lib.rs:function:cfg_test", "defines symbol:rust:src/lib.rs:function:with_arguments",
      "defines symbol:rust:src/lib.rs:function:paused"}},
    {"ItemsInsideMacroInvocationsAreTokens",
     "pin_project! {\n  pub struct Pinned<F> { #[pin] inner: F }\n}\n"
     "define_rejection! { pub struct MissingJson; pub enum Rejected { A } }\n"
     "opaque_future! { pub type ResponseFuture = Ready<u8>; pub fn hidden() {} }\n",
     {},
     {}},
    {"TestModuleNestsItsTests", "#[cfg(test)]\nmod tests {\n  use super::*;\n  #[test]\n  fn works() {}\n}\n",
     {"module symbol:rust:src/lib.rs:module:tests", "module import:src/lib.rs:super::*",
      "test symbol:rust:src/lib.rs:tests:test:works [test_target]"},
     {"defines symbol:rust:src/lib.rs:module:tests", "imports import:src/lib.rs:super::*",
      "defines symbol:rust:src/lib.rs:tests:test:works"}},
    {"ImportTexts", "use std::io::{self, Read};\npub use crate::net::Socket;\nuse   a::b ;;\n",
     {"module import:src/lib.rs:std::io::{self, Read}", "module import:src/lib.rs:pub use crate::net::Socket",
      "module import:src/lib.rs:a::b"},
     {"imports import:src/lib.rs:std::io::{self, Read}", "imports import:src/lib.rs:pub use crate::net::Socket",
      "imports import:src/lib.rs:a::b"}},
    {"InnerFunctionKeepsTheOuterContainer", "mod m { fn outer() { fn inner() {} } }\n",
     {"module symbol:rust:src/lib.rs:module:m", "function symbol:rust:src/lib.rs:m:function:outer",
      "function symbol:rust:src/lib.rs:m:function:inner"},
     {"defines symbol:rust:src/lib.rs:module:m", "defines symbol:rust:src/lib.rs:m:function:outer",
      "defines symbol:rust:src/lib.rs:m:function:inner"}},
    {"NestedModulesAndImplsJoinContainers", "mod a { mod b { impl X { fn f() {} } } }\n",
     {"module symbol:rust:src/lib.rs:module:a", "module symbol:rust:src/lib.rs:a:module:b",
      "implementation symbol:rust:src/lib.rs:a::b:impl:impl X", "function symbol:rust:src/lib.rs:a::b::impl X:function:f"},
     {"defines symbol:rust:src/lib.rs:module:a", "defines symbol:rust:src/lib.rs:a:module:b",
      "defines symbol:rust:src/lib.rs:a::b:impl:impl X", "defines symbol:rust:src/lib.rs:a::b::impl X:function:f"}},
    {"SameNameTwiceEmitsTwice", "fn f() {}\nfn f() {}\n",
     {"function symbol:rust:src/lib.rs:function:f", "function symbol:rust:src/lib.rs:function:f"},
     {"defines symbol:rust:src/lib.rs:function:f", "defines symbol:rust:src/lib.rs:function:f"}},
};

// Names each instance after its row, for example
// Table/RustDeclarations.EmitsTheExpectedFacts/EmptyFile, instead of a bare index that would shift
// when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Table, RustDeclarations, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RustAdapter, AnswersRust) { EXPECT_EQ(RustAdapter().language(), SourceLanguage::Rust); }

TEST(RustAdapter, LocationsAreBytesAndPoints) {
  const FileExtraction x = extract("\nmod m {\n  fn f() {}\n}\nuse a::b;\n");
  // Ends the test on a wrong count, since the lines below index into the nodes.
  ASSERT_EQ(x.nodes.size(), 3u);
  // The leading newline is byte 0, so the module starts at byte 1 on row 1. The values are start
  // and end byte, then start row and column, then end row and column; the ends are exclusive, with
  // the closing brace at byte 21 and the end at 22.
  EXPECT_EQ(*x.nodes[0].location, (GraphSourceLocation{1, 22, 1, 0, 3, 1}));
  // Row 2 starts at byte 9; two spaces of indent give 11, and the 9 characters of the function end
  // at 20, which is column 11.
  EXPECT_EQ(*x.nodes[1].location, (GraphSourceLocation{11, 20, 2, 2, 2, 11}));
  ASSERT_EQ(x.edges.size(), 3u);
  // Nothing here is public, so there is one edge per node and equal indices belong together. A
  // definition's edge repeats the span of its node.
  EXPECT_EQ(x.edges[0].location, x.nodes[0].location);
  // The import's span covers the whole statement with "use" and ";", bytes 23 to 32, although its
  // id holds only "a::b".
  EXPECT_EQ(*x.edges[2].location, (GraphSourceLocation{23, 32, 4, 0, 4, 9}));
}

TEST(RustAdapter, SyntaxErrorInABodyIsPartialAndKeepsDeclarations) {
  // The error lies inside the body of a, so the header of a and the struct after it can still be
  // read. Both are expected, and only the coverage tells that something went wrong.
  const FileExtraction x = extract("pub fn a() { let = ; }\nstruct B;\n");
  EXPECT_EQ(x.coverage, FileCoverage::partial(std::string(kSyntaxErrorReason)));
  const Described d = describe(x);
  EXPECT_EQ(d.nodes, (std::vector<std::string>{"function symbol:rust:src/lib.rs:function:a",
                                               "type symbol:rust:src/lib.rs:type:B"}));
}

TEST(RustAdapter, NamelessDeclarationsEmitNothing) {
  // Each source lacks the name or path from which an id would be formed, so neither a node nor an
  // edge may appear, while the error is still reported as partial coverage.
  for (const char* source : {"fn () {}\n", "struct {}\n", "mod {}\n", "use ;\n"}) {
    const FileExtraction x = extract(source);
    EXPECT_TRUE(x.nodes.empty()) << source;
    EXPECT_TRUE(x.edges.empty()) << source;
    EXPECT_EQ(x.coverage.state, FileCoverage::State::Partial) << source;
  }
  // The grammar recovers a trait impl without a type; the label keeps what was found.
  EXPECT_EQ(describe(extract("impl Trait for {}\n")).nodes,
            (std::vector<std::string>{"implementation symbol:rust:src/lib.rs:impl:impl Trait"}));
}

TEST(RustAdapter, MissingNodesAreNotErrors) {
  // The parser inserts the missing ";" and reports no error node.
  const FileExtraction x = extract("struct A\nfn f() {}\n");
  EXPECT_NE(x.coverage.state, FileCoverage::State::Failed);
}

// The deepest node of the tree, the root at depth 0.
std::size_t max_depth(std::string_view source) { return testing::deepest_node_depth(tree_sitter_rust(), source); }

// A function whose body binds `levels` nested parentheses, then a struct.
std::string nested_blocks(std::size_t levels) {
  // Two levels give "let x = ((1));". The struct stands beside the function and not inside it, so
  // it stays shallow whatever the nesting, and shows whether the walk goes on after the deep part.
  return "fn f() { let x = " + std::string(levels, '(') + "1" + std::string(levels, ')') + "; }\nstruct After;\n";
}

TEST(RustAdapter, DepthLimitIs512) {
  // Find the nesting whose deepest node sits exactly at depth 512.
  std::size_t blocks = 1;
  while (max_depth(nested_blocks(blocks)) < 512) ++blocks;
  // The loop stops at the first depth of 512 or more. These two checks prove that it did not step
  // over 512 and that one more pair of parentheses adds exactly one level, so the sources below
  // sit on both sides of the limit.
  ASSERT_EQ(max_depth(nested_blocks(blocks)), 512u);
  ASSERT_EQ(max_depth(nested_blocks(blocks + 1)), 513u);

  // Depth 512 itself is still within the limit; the first depth that counts as too deep is 513.
  EXPECT_EQ(extract(nested_blocks(blocks)).coverage, FileCoverage::complete());
  const FileExtraction deeper = extract(nested_blocks(blocks + 1));
  // A tree that is too deep is reported with the same partial reason as a syntax error.
  EXPECT_EQ(deeper.coverage, FileCoverage::partial(std::string(kSyntaxErrorReason)));
  // Only what lies below the limit is given up: f starts above it, and After is reached once the
  // walk has left the deep expression.
  EXPECT_EQ(describe(deeper).nodes, (std::vector<std::string>{"function symbol:rust:src/lib.rs:function:f",
                                                              "type symbol:rust:src/lib.rs:type:After"}));
}

TEST(RustAdapter, DeclarationsBelowTheLimitAreFoundAndDeeperOnesAreNot) {
  std::string shallow = "fn f() " + std::string(100, '{') + "fn g() {}" + std::string(100, '}');
  // Function g stands inside 100 nested blocks and is still found, so the two nodes are f and g.
  EXPECT_EQ(describe(extract(shallow)).nodes.size(), 2u);
  // Each brace pair adds at least one level to the tree, so 600 of them put g below depth 512
  // whatever nodes the grammar places in between.
  std::string deep = "fn f() " + std::string(600, '{') + "fn g() {}" + std::string(600, '}');
  const FileExtraction x = extract(deep);
  EXPECT_EQ(x.coverage.state, FileCoverage::State::Partial);
  // The outer function starts near the root and is kept, while g is left out. The partial state
  // above is what tells a reader that the list may be incomplete.
  EXPECT_EQ(describe(x).nodes, (std::vector<std::string>{"function symbol:rust:src/lib.rs:function:f"}));
}

TEST(RustAdapter, InvalidUtf8IsReadAsItIsAndTextsCarryReplacements) {
  // The byte E9 opens a three-byte sequence in UTF-8 but is followed here by a newline or a space,
  // so it is invalid in both places: once in a comment and once in a module name.
  const FileExtraction x = extract("use a::b; // caf\xE9\nmod m\xE9 {}\n");
  ASSERT_FALSE(x.nodes.empty());
  // The import comes before either bad byte, so its id must be just what a clean file would give.
  EXPECT_EQ(x.nodes[0].id, "import:src/lib.rs:a::b");
  // Ids are formed from source text, so a raw byte from the module name would make an id invalid.
  // This holds for every node returned, whether or not the module is among them.
  for (const GraphNode& n : x.nodes) EXPECT_TRUE(json::is_valid_utf8(n.id)) << n.id;
}

TEST(RustAdapter, CancelledParseFailsWithNoFacts) {
  std::string large;
  // The 20000 functions come to nearly 690 kB, far more than can be parsed within the one
  // microsecond allowed below, so the outcome does not hang on the speed of the machine.
  for (int i = 0; i < 20000; ++i) large += "pub fn f" + std::to_string(i) + "() { let x = 1 + 2; }\n";
  const FileExtraction x = extract(large, std::chrono::microseconds(1));
  // Cancelling counts as failed and not as partial. Unlike a syntax error it leaves no facts, not
  // even for functions that come early in the file.
  EXPECT_EQ(x.coverage, FileCoverage::failed(std::string(kParseCancelledReason)));
  EXPECT_TRUE(x.nodes.empty());
  EXPECT_TRUE(x.edges.empty());
}

TEST(RustAdapter, WideFilesKeepEveryTest) {
  std::string wide;
  // Every function has an attribute of its own, so the root has a long row of children. Each test
  // kind depends on the attribute just before that function.
  for (int i = 0; i < 2000; ++i) wide += "#[test]\nfn t" + std::to_string(i) + "() {}\n";
  const FileExtraction x = extract(wide);
  // One node per function: the attributes give none of their own, and no limit on width cuts the
  // list short.
  ASSERT_EQ(x.nodes.size(), 2000u);
  // Counting starts at 0, so the last of the 2000 is t1999. Its id and kind show that the
  // attribute is still matched at the very end of the file.
  EXPECT_EQ(x.nodes.back().id, "symbol:rust:src/lib.rs:test:t1999");
  EXPECT_EQ(x.nodes.back().symbol_kind, SymbolKind::Test);
}

}  // namespace
}  // namespace vantorel::graph
