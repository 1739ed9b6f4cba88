/*
 * Checks the facts that the JSON adapter draws from package.json, tsconfig and Tauri configuration
 * files. A table of documents runs through the dispatch, and the resulting nodes and edges are
 * compared as text rows, in order and with duplicates kept. Separate tests cover which file names
 * are accepted and what happens to text the JSON reader refuses. Two kinds of bad input are kept
 * apart: a value of the wrong type inside valid JSON is passed over and the file stays complete,
 * while invalid JSON makes the file partial and leaves no facts at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/metadata/json_adapter.hpp"
#include "metadata_test_support.hpp"

namespace vantorel::graph::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::coverage_text;
using testing::edge_rows;
using testing::node_rows;
using testing::run;

// One document and the complete output expected from it. The name becomes part of the generated
// test name, so it must be unique within the suite and use only letters, digits and underscores.
struct JsonCase {
  const char* name;
  const char* path;
  const char* text;
  // The manifest node comes first, followed by the facts. Each fact has exactly one edge, so this
  // list is one longer than the edge list, and an empty edge list means the manifest stands alone.
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
};

class JsonFacts : public ::testing::TestWithParam<JsonCase> {};

// ElementsAreArray compares position by position, so a changed order fails just as a missing fact
// does. A new kind of fact in the adapter has to be placed in the expected rows where it is
// emitted.
TEST_P(JsonFacts, EmitsTheManifestAndItsFactsInOrder) {
  const JsonCase& c = GetParam();
  FileExtraction x = run(SourceLanguage::Json, c.path, c.text);
  EXPECT_EQ(coverage_text(x.coverage), "complete");
  EXPECT_THAT(node_rows(x), ElementsAreArray(c.nodes));
  EXPECT_THAT(edge_rows(x), ElementsAreArray(c.edges));
  // Covers the fields the text rows leave out, such as the source record, the derivation and the
  // absent location, and checks that there is one edge fewer than there are nodes.
  testing::expect_common_shape(x, c.path);
}

// The wrongly typed values show what is dropped. In npm_every_row the workspace entry 7 vanishes,
// but the script "odd" with value 1 keeps its node with an empty command. "react" stands in two
// dependency tables and is emitted twice, whereas "d", repeated inside one table, is emitted once
// because the reader keeps the last value. In tsconfig_every_row outDir comes before baseUrl
// although the document has them the other way round, so compiler options follow the adapter's
// order and not the document's. "strict" is valid but gives no fact, and neither does the numeric
// rootDir.
INSTANTIATE_TEST_SUITE_P(
    Schemas, JsonFacts,
    ::testing::Values(
        JsonCase{"npm_every_row",
                 "apps/web/package.json",
                 R"({"name":"web","version":"1.0.0",
                     "dependencies":{"react":"^18"},
                     "devDependencies":{"react":"1","vite":"5"},
                     "peerDependencies":{"x:y/z":"1"},
                     "scripts":{"build":"vite build","odd":1},
                     "workspaces":["packages/*",7],
                     "main":"index.js"})",
                 {"manifest:apps/web/package.json | npm:web | package | node_package | -",
                  "manifest-fact:apps/web/package.json:dependency:react | react | package | - | -",
                  "manifest-fact:apps/web/package.json:dependency:react | react | package | - | -",
                  "manifest-fact:apps/web/package.json:dependency:vite | vite | package | - | -",
                  "manifest-fact:apps/web/package.json:dependency:x:y/z | x:y/z | package | - | -",
                  "manifest-fact:apps/web/package.json:script:build | build = vite build | package | - | -",
                  "manifest-fact:apps/web/package.json:script:odd | odd =  | package | - | -",
                  "manifest-fact:apps/web/package.json:workspace_glob:packages/* | packages/* | package | - | -"},
                 {"manifest:apps/web/package.json -> manifest-fact:apps/web/package.json:dependency:react | depends_on | package | -",
                  "manifest:apps/web/package.json -> manifest-fact:apps/web/package.json:dependency:react | depends_on | package | -",
                  "manifest:apps/web/package.json -> manifest-fact:apps/web/package.json:dependency:vite | depends_on | package | -",
                  "manifest:apps/web/package.json -> manifest-fact:apps/web/package.json:dependency:x:y/z | depends_on | package | -",
                  "manifest:apps/web/package.json -> manifest-fact:apps/web/package.json:script:build | contains | package | -",
                  "manifest:apps/web/package.json -> manifest-fact:apps/web/package.json:script:odd | contains | package | -",
                  "manifest:apps/web/package.json -> manifest-fact:apps/web/package.json:workspace_glob:packages/* | contains | package | -"}},
        JsonCase{"npm_name_not_a_string",
                 "package.json",
                 R"({"name":7,"dependencies":[],"scripts":"x","workspaces":{"packages":["a"]}})",
                 {"manifest:package.json | npm-package:package.json | package | node_package | -"},
                 {}},
        JsonCase{"npm_empty_object", "package.json", "{}",
                 {"manifest:package.json | npm-package:package.json | package | node_package | -"}, {}},
        JsonCase{"npm_top_level_array", "package.json", R"([{"name":"x"}])",
                 {"manifest:package.json | npm-package:package.json | package | node_package | -"}, {}},
        JsonCase{"npm_repeated_member_keeps_last_value",
                 "package.json",
                 R"({"name":"a","dependencies":{"d":"1","d":"2"},"name":"b"})",
                 {"manifest:package.json | npm:b | package | node_package | -",
                  "manifest-fact:package.json:dependency:d | d | package | - | -"},
                 {"manifest:package.json -> manifest-fact:package.json:dependency:d | depends_on | package | -"}},
        JsonCase{"tsconfig_every_row",
                 "web/tsconfig.app.json",
                 R"({"extends":"./tsconfig.base.json",
                     "references":[{"path":"../core"},{"prepend":true},3,{"path":7}],
                     "compilerOptions":{"baseUrl":".","strict":true,"outDir":"dist","rootDir":5}})",
                 {"manifest:web/tsconfig.app.json | tsconfig:web/tsconfig.app.json | package | type_script_config | -",
                  "manifest-fact:web/tsconfig.app.json:extends:./tsconfig.base.json | ./tsconfig.base.json | package | - | -",
                  "manifest-fact:web/tsconfig.app.json:project_reference:../core | ../core | package | - | -",
                  "manifest-fact:web/tsconfig.app.json:compiler_option:outDir | outDir = dist | package | - | -",
                  "manifest-fact:web/tsconfig.app.json:compiler_option:baseUrl | baseUrl = . | package | - | -"},
                 {"manifest:web/tsconfig.app.json -> manifest-fact:web/tsconfig.app.json:extends:./tsconfig.base.json | configured_by | package | -",
                  "manifest:web/tsconfig.app.json -> manifest-fact:web/tsconfig.app.json:project_reference:../core | configured_by | package | -",
                  "manifest:web/tsconfig.app.json -> manifest-fact:web/tsconfig.app.json:compiler_option:outDir | contains | package | -",
                  "manifest:web/tsconfig.app.json -> manifest-fact:web/tsconfig.app.json:compiler_option:baseUrl | contains | package | -"}},
        JsonCase{"tsconfig_extends_array", "tsconfig.json", R"({"extends":["a","b"],"compilerOptions":[]})",
                 {"manifest:tsconfig.json | tsconfig:tsconfig.json | package | type_script_config | -"}, {}},
        JsonCase{"tauri_every_row",
                 "src-tauri/tauri.conf.json",
                 R"({"productName":"Desk","identifier":"com.example.desk","version":"1",
                     "bundle":{"targets":["deb",1,"msi"],"icon":["a.png"]}})",
                 {"manifest:src-tauri/tauri.conf.json | tauri-config:src-tauri/tauri.conf.json | package | json_document | installer_surface",
                  "manifest-fact:src-tauri/tauri.conf.json:product_name:Desk | Desk | package | - | -",
                  "manifest-fact:src-tauri/tauri.conf.json:identifier:com.example.desk | com.example.desk | package | - | -",
                  "manifest-fact:src-tauri/tauri.conf.json:bundle_target:deb | deb | package | - | -",
                  "manifest-fact:src-tauri/tauri.conf.json:bundle_target:msi | msi | package | - | -"},
                 {"manifest:src-tauri/tauri.conf.json -> manifest-fact:src-tauri/tauri.conf.json:product_name:Desk | contains | package | -",
                  "manifest:src-tauri/tauri.conf.json -> manifest-fact:src-tauri/tauri.conf.json:identifier:com.example.desk | contains | package | -",
                  "manifest:src-tauri/tauri.conf.json -> manifest-fact:src-tauri/tauri.conf.json:bundle_target:deb | contains | package | -",
                  "manifest:src-tauri/tauri.conf.json -> manifest-fact:src-tauri/tauri.conf.json:bundle_target:msi | contains | package | -"}},
        JsonCase{"tauri_targets_all", "tauri.conf.json", R"({"bundle":{"targets":"all"}})",
                 {"manifest:tauri.conf.json | tauri-config:tauri.conf.json | package | json_document | installer_surface"},
                 {}}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

TEST(JsonAdapter, AcceptsOnlyItsThreeSchemasByExactFileName) {
  JsonMetadataAdapter adapter;
  // The tsconfig name is matched more loosely than the other two: text may stand between
  // "tsconfig" and ".json", so even tsconfig.json.json passes. Directories in front of the name
  // make no difference.
  for (const char* path : {"package.json", "a/b/package.json", "tsconfig.json", "x/tsconfig.app.json",
                           "tsconfig.json.json", "tauri.conf.json", "src-tauri/tauri.conf.json"}) {
    EXPECT_TRUE(adapter.accepts(path)) << path;
  }
  // Case counts, the ending must be exactly ".json", and only the last path component is looked
  // at: package.json/x.json is judged as x.json and refused.
  for (const char* path : {"jsconfig.json", "Tsconfig.json", "tsconfig.jsonc", "Package.json", "package.json5",
                           "data.json", "package.json/x.json", "tauri.conf.json.bak"}) {
    EXPECT_FALSE(adapter.accepts(path)) << path;
    // "{}" is valid JSON, so the skip must come from the name. Running the dispatch as well shows
    // that a refusal by accepts reaches the caller as a skip and not as a failure.
    FileExtraction x = run(SourceLanguage::Json, path, "{}");
    EXPECT_EQ(coverage_text(x.coverage), "skipped: unrecognized_metadata_schema") << path;
    EXPECT_TRUE(x.nodes.empty());
    EXPECT_TRUE(x.edges.empty());
  }
  EXPECT_EQ(adapter.version(), "json-metadata-adapter-0.2.0");
}

TEST(JsonAdapter, TextTheStrictReaderRefusesIsPartialWithoutAnyNode) {
  // In order: no text, a trailing comma, a comment, two top-level values, a bad byte inside a
  // string, and a cut-off literal. The bad byte is partial here, unlike in the other metadata
  // languages, where text that is not UTF-8 is reported as failed. Comments are refused even for a
  // tsconfig.
  for (const char* text : {"", "{\"a\":1,}", "// note\n{}", "{} {}", "{\"name\":\"\xff\"}", "nul"}) {
    FileExtraction x = run(SourceLanguage::Json, "tsconfig.json", text);
    EXPECT_EQ(x.coverage.state, FileCoverage::State::Partial) << text;
    EXPECT_FALSE(x.coverage.reason.empty());
    EXPECT_TRUE(x.nodes.empty());
    EXPECT_TRUE(x.edges.empty());
  }
  // The reason is the reader's own text with its position.
  FileExtraction x = run(SourceLanguage::Json, "package.json", "{\n  \"a\": 1,\n}");
  EXPECT_THAT(x.coverage.reason, HasSubstr("at line 3 column"));
}

TEST(JsonAdapter, NestingBeyondTheReaderBoundIsPartial) {
  // The brackets balance and the text is otherwise valid, so depth is the only ground for refusal:
  // 200 arrays inside one object. The exact bound is not pinned, only that it lies below this
  // depth.
  std::string deep = R"({"name":"x","deep":)" + std::string(200, '[') + std::string(200, ']') + "}";
  FileExtraction x = run(SourceLanguage::Json, "package.json", deep);
  EXPECT_EQ(x.coverage.state, FileCoverage::State::Partial);
  // "name" is readable before the deep value begins, yet not even the manifest node comes out.
  // Facts are all or nothing for a document that cannot be read to its end.
  EXPECT_TRUE(x.nodes.empty());
}

}  // namespace
}  // namespace vantorel::graph::metadata
