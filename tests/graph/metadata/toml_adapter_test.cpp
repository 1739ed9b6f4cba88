/*
 * Feeds small TOML texts through the shared run helper and compares the coverage, nodes and edges
 * that come back with exact text rows. The path handed to run matters as much as the text, because
 * the file name selects the Cargo or the Python schema. The first tests pin which entries become
 * facts and in what order, and later ones pin the file name filter. The last groups cover
 * refusals: syntax errors, nesting past 512 levels, and documents that stop the reader itself. In
 * those the file must end as partial with a reason instead of failing the whole run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/metadata/toml_adapter.hpp"
#include "graph/metadata/toml_prescan.hpp"
#include "metadata_test_support.hpp"

namespace vantorel::graph::metadata {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::coverage_text;
using testing::edge_rows;
using testing::node_rows;
using testing::run;

// One manifest and its expected rows. The path is repeated inside every expected id, so changing
// it means changing the rows as well. The manifest row comes first in nodes, followed by the
// facts, while edges holds one row per fact and is empty when the manifest stands alone.
struct TomlCase {
  const char* name;
  const char* path;
  const char* text;
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
};

class TomlFacts : public ::testing::TestWithParam<TomlCase> {};

// The row matchers compare position by position, so a fact that is emitted in another place fails
// just like a missing one. An empty edges list is a real check too: it matches only a result
// without edges.
TEST_P(TomlFacts, EmitsTheManifestAndItsFactsInOrder) {
  const TomlCase& c = GetParam();
  FileExtraction x = run(SourceLanguage::Toml, c.path, c.text);
  EXPECT_EQ(coverage_text(x.coverage), "complete");
  EXPECT_THAT(node_rows(x), ElementsAreArray(c.nodes));
  EXPECT_THAT(edge_rows(x), ElementsAreArray(c.edges));
  testing::expect_common_shape(x, c.path);
}

// Facts follow a fixed order of kinds, not the text: in the Cargo case workspace members come
// first and workspace dependencies come after build dependencies, although the text puts them
// earlier. Wrongly typed entries are passed over, such as the member 1 or a members string, and a
// bin without a name gives nothing. The netutil dependency appears in two tables and yields two
// rows with the same id. An unusable package or project name falls back to the path. A script with
// a non-string value still gives a fact, labelled "other = " with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Schemas, TomlFacts,
    ::testing::Values(
        TomlCase{"cargo_every_row", "crates/core/Cargo.toml",
                 R"([package]
name = "core"
version = "0.1.0"

[workspace]
members = ["a", 1, "b"]

[workspace.dependencies]
serde = "1"

[dependencies]
netutil = { version = "1", features = ["x"] }

[dev-dependencies]
netutil.workspace = true

[build-dependencies]
cc = "1"

[[bin]]
name = "tool"

[[bin]]
path = "src/other.rs"

[[test]]
name = "smoke"

[lib]
name = "core"

[target.'cfg(unix)'.dependencies]
libc = "1"
)",
                 {"manifest:crates/core/Cargo.toml | cargo:core | package | cargo_package | -",
                  "manifest-fact:crates/core/Cargo.toml:workspace_member:a | a | package | - | -",
                  "manifest-fact:crates/core/Cargo.toml:workspace_member:b | b | package | - | -",
                  "manifest-fact:crates/core/Cargo.toml:dependency:netutil | netutil | package | - | -",
                  "manifest-fact:crates/core/Cargo.toml:dependency:netutil | netutil | package | - | -",
                  "manifest-fact:crates/core/Cargo.toml:dependency:cc | cc | package | - | -",
                  "manifest-fact:crates/core/Cargo.toml:workspace_dependency:serde | serde | package | - | -",
                  "manifest-fact:crates/core/Cargo.toml:bin_target:tool | tool | package | - | runtime_entrypoint",
                  "manifest-fact:crates/core/Cargo.toml:test_target:smoke | smoke | package | - | test_target"},
                 {"manifest:crates/core/Cargo.toml -> manifest-fact:crates/core/Cargo.toml:workspace_member:a | contains | package | -",
                  "manifest:crates/core/Cargo.toml -> manifest-fact:crates/core/Cargo.toml:workspace_member:b | contains | package | -",
                  "manifest:crates/core/Cargo.toml -> manifest-fact:crates/core/Cargo.toml:dependency:netutil | depends_on | package | -",
                  "manifest:crates/core/Cargo.toml -> manifest-fact:crates/core/Cargo.toml:dependency:netutil | depends_on | package | -",
                  "manifest:crates/core/Cargo.toml -> manifest-fact:crates/core/Cargo.toml:dependency:cc | depends_on | package | -",
                  "manifest:crates/core/Cargo.toml -> manifest-fact:crates/core/Cargo.toml:workspace_dependency:serde | depends_on | package | -",
                  "manifest:crates/core/Cargo.toml -> manifest-fact:crates/core/Cargo.toml:bin_target:tool | contains | runtime | entry_point_for",
                  "manifest:crates/core/Cargo.toml -> manifest-fact:crates/core/Cargo.toml:test_target:smoke | depends_on | test | tests"}},
        TomlCase{"cargo_workspace_root", "Cargo.toml", "[workspace]\nmembers = \"crates/*\"\n[package]\nname = 3\n",
                 {"manifest:Cargo.toml | cargo-workspace:Cargo.toml | package | cargo_package | -"}, {}},
        TomlCase{"cargo_empty", "Cargo.toml", "",
                 {"manifest:Cargo.toml | cargo-workspace:Cargo.toml | package | cargo_package | -"}, {}},
        TomlCase{"cargo_wrong_types", "Cargo.toml", "dependencies = [\"a\"]\nbin = { name = \"x\" }\ntest = [1, { name = 2 }]\n",
                 {"manifest:Cargo.toml | cargo-workspace:Cargo.toml | package | cargo_package | -"}, {}},
        TomlCase{"pyproject_every_row", "pyproject.toml",
                 R"([project]
name = "pkg"
dependencies = ["requests>=2.31", "  ", "black[jupyter]==24.1", 5]

[project.optional-dependencies]
dev = ["pytest>=8"]
docs = "sphinx"

[project.scripts]
cli = "pkg.main:run"
other = 3

[tool.maturin]
features = ["a", "b"]
strip = true
module-name = "pkg._core"

[build-system]
build-backend = "maturin"
)",
                 {"manifest:pyproject.toml | python-project:pkg | package | python_project | -",
                  "manifest-fact:pyproject.toml:dependency:requests | requests>=2.31 | package | - | -",
                  "manifest-fact:pyproject.toml:dependency:black | black[jupyter]==24.1 | package | - | -",
                  "manifest-fact:pyproject.toml:optional_dependency:dev:pytest | pytest>=8 | package | - | -",
                  "manifest-fact:pyproject.toml:entrypoint:cli | cli = pkg.main:run | package | - | runtime_entrypoint",
                  "manifest-fact:pyproject.toml:entrypoint:other | other =  | package | - | runtime_entrypoint",
                  "manifest-fact:pyproject.toml:maturin_config:features | features = [ \"a\", \"b\" ] | package | - | installer_surface",
                  "manifest-fact:pyproject.toml:maturin_config:module-name | module-name = pkg._core | package | - | installer_surface",
                  "manifest-fact:pyproject.toml:maturin_config:strip | strip = true | package | - | installer_surface",
                  "manifest-fact:pyproject.toml:build_backend:maturin | maturin | package | - | -"},
                 {"manifest:pyproject.toml -> manifest-fact:pyproject.toml:dependency:requests | depends_on | package | -",
                  "manifest:pyproject.toml -> manifest-fact:pyproject.toml:dependency:black | depends_on | package | -",
                  "manifest:pyproject.toml -> manifest-fact:pyproject.toml:optional_dependency:dev:pytest | depends_on | package | -",
                  "manifest:pyproject.toml -> manifest-fact:pyproject.toml:entrypoint:cli | contains | runtime | entry_point_for",
                  "manifest:pyproject.toml -> manifest-fact:pyproject.toml:entrypoint:other | contains | runtime | entry_point_for",
                  "manifest:pyproject.toml -> manifest-fact:pyproject.toml:maturin_config:features | contains | package | -",
                  "manifest:pyproject.toml -> manifest-fact:pyproject.toml:maturin_config:module-name | contains | package | -",
                  "manifest:pyproject.toml -> manifest-fact:pyproject.toml:maturin_config:strip | contains | package | -",
                  "manifest:pyproject.toml -> manifest-fact:pyproject.toml:build_backend:maturin | contains | package | -"}},
        TomlCase{"pyproject_without_name", "py/pyproject.toml", "[project]\nname = 1\n",
                 {"manifest:py/pyproject.toml | python-project:py/pyproject.toml | package | python_project | -"}, {}},
        TomlCase{"pyproject_empty", "pyproject.toml", "",
                 {"manifest:pyproject.toml | python-project:pyproject.toml | package | python_project | -"}, {}}),
    [](const ::testing::TestParamInfo<TomlCase>& info) { return std::string(info.param.name); });

// The name is what stands before the first version operator, bracket or white space, once leading
// space is dropped. A round parenthesis does not end it: "foo (>=1.0)" is cut at the space and
// gives "foo", while "foo(>=1.0)" runs on to the ">" and gives "foo(". Text with nothing before
// the operator gives an empty name.
TEST(TomlAdapter, RequirementNames) {
  // The em space row is written as two literals because a hex escape takes every hex digit that
  // follows; joined, the b would become part of the last escape.
  const std::pair<const char*, const char*> rows[] = {
      {"requests>=2.31", "requests"},
      {"black[jupyter]==24.1", "black"},
      {"numpy ; python_version<'3.9'", "numpy"},
      {"foo (>=1.0)", "foo"},
      {"foo(>=1.0)", "foo("},
      {"  spaced  ", "spaced"},
      {"name~=1.0", "name"},
      {"name!=1", "name"},
      {"a\xe2\x80\x83" "b", "a"},  // an em space cuts like any white space
      {"   ", ""},
      {"", ""},
      {">=1", ""},
  };
  // The whole requirement is printed on failure, since the name alone would not tell which row
  // broke.
  for (const auto& [requirement, name] : rows) EXPECT_EQ(requirement_name(requirement), name) << requirement;
}

// A label must stay on one line however long or deeply nested its value is, so the input has a
// long array, nested inline tables and a string that contains a line break.
TEST(TomlAdapter, MaturinValuesAreWrittenOnOneLine) {
  std::string long_array = "[tool.maturin]\nfeatures = [";
  // The forty entries come to 830 characters between the brackets, enough to tempt a formatter
  // into wrapping. The comma after the last entry is valid in a TOML array.
  for (int i = 0; i < 40; ++i) long_array += "\"feature-number-" + std::to_string(i) + "\", ";
  // The doubled backslash puts an escape into the TOML text, so the parsed string holds a real
  // line break. The label must show it escaped again, and must keep the quotes around the key that
  // has a space.
  long_array += "]\nnested = { a = [1, 2.5, { b = \"x\\ny\" }], \"odd key\" = 1979-05-27 }\nempty = []\n";
  FileExtraction x = run(SourceLanguage::Toml, "pyproject.toml", long_array);
  ASSERT_EQ(coverage_text(x.coverage), "complete");
  // One manifest plus three settings. This has to be an assertion that stops the test, as the
  // lines below index up to node 3.
  ASSERT_EQ(x.nodes.size(), 4u);
  for (const GraphNode& n : x.nodes) EXPECT_EQ(n.label.find('\n'), std::string::npos) << n.label;
  // Settings come out sorted by key: empty, features, nested, although the text writes empty last.
  EXPECT_EQ(x.nodes[1].label, "empty = []");
  EXPECT_THAT(x.nodes[2].label, ::testing::StartsWith("features = [ \"feature-number-0\", \"feature-number-1\""));
  EXPECT_EQ(x.nodes[3].label, "nested = { a = [ 1, 2.5, { b = \"x\\ny\" } ], \"odd key\" = 1979-05-27 }");
}

// The last path component must equal one of the two names exactly, including case; the directory
// in front of it does not matter.
TEST(TomlAdapter, AcceptsOnlyItsTwoFileNames) {
  TomlMetadataAdapter adapter;
  EXPECT_EQ(adapter.version(), "toml-metadata-adapter-0.2.0");
  for (const char* path : {"Cargo.toml", "crates/x/Cargo.toml", "pyproject.toml", "py/pyproject.toml"})
    EXPECT_TRUE(adapter.accepts(path)) << path;
  // These rows cover wrong case, another TOML file, a longer name that merely begins with
  // Cargo.toml, and a bare extension.
  for (const char* path : {"cargo.toml", "Pyproject.toml", "rustfmt.toml", "Cargo.toml.orig", "toml"})
    EXPECT_FALSE(adapter.accepts(path)) << path;
}

TEST(TomlAdapter, InvalidDocumentsArePartialWithTheReadersText) {
  struct Row {
    const char* text;
    const char* reason_part;
  };
  // Besides broken syntax, the rows hold documents whose lines are each well formed but clash: a
  // repeated key, a table opened twice, and a key set to 2 after a dotted key has already made it
  // a table. The last two rows check only the line of the error, not that a column follows.
  const Row rows[] = {
      {"[package\nname = 1", "at line 1 column"},
      {"a = 1\na = 2\n", "at line 2 column"},
      {"[x]\n[x]\n", "at line 2 column"},
      {"[package]\nname = \"a\"\n[package]\n", "at line 3 column"},
      {"a.b = 1\na = 2\n", "at line 2"},
      {"x = \"unterminated\n", "at line 1"},
  };
  for (const Row& row : rows) {
    FileExtraction x = run(SourceLanguage::Toml, "Cargo.toml", row.text);
    EXPECT_EQ(x.coverage.state, FileCoverage::State::Partial) << row.text;
    EXPECT_THAT(x.coverage.reason, HasSubstr(row.reason_part)) << row.text;
    EXPECT_TRUE(x.nodes.empty());
  }
  // Mixed arrays and a leading byte-order mark are valid TOML.
  FileExtraction mixed = run(SourceLanguage::Toml, "Cargo.toml", "\xEF\xBB\xBF[workspace]\nmembers = [1, \"a\", [2]]\n");
  EXPECT_EQ(coverage_text(mixed.coverage), "complete");
  // The manifest and the member "a"; the integer and the nested array are skipped without making
  // the file partial.
  EXPECT_EQ(mixed.nodes.size(), 2u);
}

// Builds a key of the given number of segments, so dotted(3) is "k.k.k". The first segment is
// written before the loop, which means that 0 also gives "k".
std::string dotted(std::size_t segments) {
  std::string key = "k";
  for (std::size_t i = 1; i < segments; ++i) key += ".k";
  return key;
}

// Wraps the value 1 in the given number of inline tables: inline_nest(2) is "v = { a = { a = 1 }
// }". The key v takes a level of its own, so the depth is one more than the argument.
std::string inline_nest(std::size_t levels) {
  std::string text = "v = ";
  for (std::size_t i = 0; i < levels; ++i) text += "{ a = ";
  text += "1";
  for (std::size_t i = 0; i < levels; ++i) text += " }";
  return text + "\n";
}

// Levels add up across all the ways of nesting, so splitting the depth between a header and inline
// tables gains nothing. Text in quotes, comments and multi-line strings must not add to the count.
TEST(TomlDepth, HeadersDottedKeysAndInlineTablesShareOneBound) {
  struct Row {
    const char* name;
    std::string text;
    bool refused;
  };
  // Depth 512 is accepted and 513 is refused. A header of 511 segments with a key below it reaches
  // 512. A header of 500, the key v and 11 inline tables also make 512, and a twelfth table makes
  // 513. An array of tables with 512 segments is refused without any key, because the array itself
  // adds one.
  const Row rows[] = {
      {"header at the bound", "[" + dotted(512) + "]\nx = 1\n", true},  // its key sits one level deeper
      {"header under the bound", "[" + dotted(511) + "]\nx = 1\n", false},
      {"header over the bound", "[" + dotted(513) + "]\n", true},
      {"array of tables adds a level", "[[" + dotted(512) + "]]\n", true},
      {"dotted key at the bound", dotted(512) + " = 1\n", false},
      {"dotted key over the bound", dotted(513) + " = 1\n", true},
      {"inline tables under the bound", "[" + dotted(500) + "]\n" + inline_nest(11), false},
      {"inline tables over the bound", "[" + dotted(500) + "]\n" + inline_nest(12), true},
      {"quoted dots do not count", "[\"" + std::string(2000, '.') + "\"]\n'a.b' = \"" + std::string(2000, '.') + "\"\n", false},
      {"comments do not count", "# " + dotted(1000) + "\nx = 1\n", false},
      {"multi-line strings do not count", "x = \"\"\"\n[" + dotted(1000) + "]\n\"\"\"\n", false},
  };
  for (const Row& row : rows) {
    // The prescan returns a value only when it refuses the text. It is called directly first, then
    // the same text goes through the adapter to show that the refusal reaches the coverage reason.
    EXPECT_EQ(toml_prescan(row.text).has_value(), row.refused) << row.name;
    FileExtraction x = run(SourceLanguage::Toml, "Cargo.toml", row.text);
    if (row.refused) {
      EXPECT_EQ(x.coverage.state, FileCoverage::State::Partial) << row.name;
      EXPECT_THAT(x.coverage.reason, HasSubstr("nested deeper than 512 levels")) << row.name;
    } else {
      // Only the depth message is ruled out here; these rows do not assert that the file is
      // complete.
      EXPECT_THAT(x.coverage.reason, Not(HasSubstr("nested deeper"))) << row.name;
    }
  }
}

TEST(TomlDepth, AHugeDottedHeaderIsPartialNotACrash) {
  // 100,000 segments would overflow the reader's stack; the file stays partial.
  FileExtraction x = run(SourceLanguage::Toml, "Cargo.toml", "[" + dotted(100000) + "]\n");
  EXPECT_EQ(x.coverage.state, FileCoverage::State::Partial);
  // The whole reason is compared, so its wording and the line number are both fixed.
  EXPECT_EQ(x.coverage.reason, "tables nested deeper than 512 levels at line 1");
  // The same depth reached by a dotted key inside an inline table, where no header is involved.
  // Only the state is checked, not the reason.
  FileExtraction inline_key = run(SourceLanguage::Toml, "Cargo.toml", "x = { " + dotted(300000) + " = 1 }\n");
  EXPECT_EQ(inline_key.coverage.state, FileCoverage::State::Partial);
}

// The reader's white-space test is asked about non-ASCII characters wherever
// white space may stand; every such document is read or refused as a syntax
// error, never undefined behaviour (the sanitizer builds check this).
TEST(TomlReader, NonAsciiCharactersWhereWhiteSpaceMayStand) {
  struct Row {
    std::string text;
    bool complete;
  };
  // Non-ASCII text is valid within strings, quoted keys and comments, and after a line-ending
  // backslash in a multi-line string. It is refused as a bare key, after a value, in a header or
  // behind a backslash. The row with the \x12 escape is split into two literals because the
  // letters a and c that follow are hex digits and would be absorbed into the escape.
  const Row rows[] = {
      {"[package]\nname = \"caf\u00e9\" # \u00e9t\u00e9\n\"cl\u00e9\" = '''\n\u00e9'''\n", true},
      {"\xEF\xBB\xBF[package]\nname = \"a\"\n", true},
      {"a = \"\"\"x\\\n   \u00e9\u3000\"\"\"\n", true},
      {"\u00e9 = 1\n", false},
      {"a = 1\nb = 2 \u00e9\n", false},
      {"[t\u00e9]\n", false},
      {"a = -z\"\u02a4\n", false},
      {"\xEF\xB9\xBF\x12" "ackag[package]", false},
      {"a = \"x\\\u00e9\"\n", false},
      {"a = 1\ufe7f\n", false},
  };
  for (const Row& row : rows) {
    FileExtraction x = run(SourceLanguage::Toml, "Cargo.toml", row.text);
    // The text and the coverage are both printed, because the rows have no names.
    EXPECT_EQ(x.coverage.state, row.complete ? FileCoverage::State::Complete : FileCoverage::State::Partial)
        << row.text << " -> " << coverage_text(x.coverage);
  }
}

// A document the reader's own checks stop on (a header whose key begins on
// the next line) is partial like any unreadable one, in every build: those
// checks end a Debug build's process unless they reach the adapter.
TEST(TomlReader, ItsInternalChecksMakeTheFilePartial) {
  // Both file names are tried so that the stop is shown to be caught for the Cargo and for the
  // Python schema.
  for (const char* path : {"Cargo.toml", "pyproject.toml"}) {
    FileExtraction x = run(SourceLanguage::Toml, path, "[\na]\n");
    EXPECT_EQ(x.coverage.state, FileCoverage::State::Partial) << path;
    EXPECT_THAT(x.coverage.reason, HasSubstr("the TOML reader stopped on an internal check")) << path;
    EXPECT_TRUE(x.nodes.empty()) << path;
  }
}

}  // namespace
}  // namespace vantorel::graph::metadata
