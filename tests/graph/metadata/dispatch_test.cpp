/*
 * Pins the contract of the metadata dispatch: which languages have an adapter, which version and
 * relation names the catalogs report, how identifiers are built, and how each kind of bad input
 * ends up in a file's coverage. Most cases send a path and bytes through the shared run helper and
 * compare the returned coverage, nodes and edges. The exception case calls the guard directly with
 * an adapter defined here, and the duplicate case carries its extraction on into a graph. Skipped,
 * failed and partial files must hand back no nodes, so a caller can add whatever it receives
 * without looking at the coverage first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "graph/model/repository_graph.hpp"
#include "metadata_test_support.hpp"

namespace vantorel::graph::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::coverage_text;
using testing::run;

TEST(MetadataDispatch, OnlyTheFourMetadataLanguagesHaveAnAdapter) {
  struct Row {
    SourceLanguage language;
    const char* version;  // nullptr: no adapter
  };
  const Row rows[] = {
      {SourceLanguage::Rust, nullptr},       {SourceLanguage::Python, nullptr},
      {SourceLanguage::JavaScript, nullptr}, {SourceLanguage::Jsx, nullptr},
      {SourceLanguage::TypeScript, nullptr}, {SourceLanguage::Tsx, nullptr},
      {SourceLanguage::Json, "json-metadata-adapter-0.2.0"},
      {SourceLanguage::Toml, "toml-metadata-adapter-0.2.0"},
      {SourceLanguage::Yaml, "yaml-ci-workflow-adapter-0.1.0"},
      {SourceLanguage::Markdown, "markdown-metadata-adapter-0.1.0"},
  };
  for (const Row& row : rows) {
    auto adapter = metadata_adapter_for(row.language);
    if (row.version == nullptr) {
      EXPECT_EQ(adapter, nullptr);
      // The same Rust path and text go in for all six languages without an adapter, so the skip
      // can only come from the language and not from the content.
      FileExtraction x = run(row.language, "src/lib.rs", "fn main() {}");
      EXPECT_EQ(coverage_text(x.coverage), "skipped: unsupported_language");
      EXPECT_TRUE(x.nodes.empty());
      EXPECT_TRUE(x.edges.empty());
    } else {
      // Fatal on purpose, because the next line dereferences the pointer.
      ASSERT_NE(adapter, nullptr);
      EXPECT_EQ(adapter->version(), row.version);
    }
  }
}

TEST(MetadataDispatch, CatalogsAreKeyedByDisplayName) {
  EXPECT_THAT(metadata_adapter_versions(),
              ElementsAre(Pair("json", "json-metadata-adapter-0.2.0"), Pair("markdown", "markdown-metadata-adapter-0.1.0"),
                          Pair("toml", "toml-metadata-adapter-0.2.0"), Pair("yaml", "yaml-ci-workflow-adapter-0.1.0")));
  using V = std::vector<std::string>;
  // The inner lists are compared in order, and the order is not alphabetical: for toml,
  // "belongs_to_workspace" comes last. Sorting them would break this test.
  EXPECT_THAT(metadata_relations_supported(),
              ElementsAre(Pair("json", V{"defines", "depends_on"}), Pair("markdown", V{"references"}),
                          Pair("toml", V{"defines", "depends_on", "belongs_to_workspace"}), Pair("yaml", V{"defines"})));
}

TEST(MetadataDispatch, IdentifiersJoinTheirPartsUnescaped) {
  EXPECT_EQ(manifest_node_id("crates/core/Cargo.toml"), "manifest:crates/core/Cargo.toml");
  // The value "dev:pytest" keeps its colon, so the finished id has four colon-separated pieces for
  // three parts. Ids can be compared or matched by prefix, but not split back reliably.
  EXPECT_EQ(manifest_fact_id("pyproject.toml", "optional_dependency", "dev:pytest"),
            "manifest-fact:pyproject.toml:optional_dependency:dev:pytest");
  EXPECT_EQ(manifest_fact_prefix("Cargo.toml", "bin_target"), "manifest-fact:Cargo.toml:bin_target:");
  EXPECT_EQ(path_file_name("a/b/c.json"), "c.json");
  EXPECT_EQ(path_file_name("c.json"), "c.json");
  EXPECT_EQ(parent_directory("a/b/c.json"), "a/b");
  // A file at the root has an empty parent, not ".", so code that joins a parent and a name must
  // not add a slash in that case.
  EXPECT_EQ(parent_directory("c.json"), "");
}

// An adapter whose defect shows at run time, as a thrown exception would.
class BrokenAdapter final : public MetadataAdapter {
 public:
  explicit BrokenAdapter(int how) : how_(how) {}
  std::string_view version() const override { return "broken"; }
  bool accepts(std::string_view) const override { return true; }
  FileExtraction extract(const AdapterInput&) const override {
    if (how_ == 0) throw std::runtime_error("boom");
    // at(3) on an empty vector throws std::out_of_range before FileCoverage::failed is entered.
    // The comparison and the two strings only make the expression compile.
    if (how_ == 1) return {{}, {}, FileCoverage::failed(std::vector<int>{}.at(3) == 0 ? "" : "")};
    // An int does not derive from std::exception, so a guard that caught only that base class
    // would let this one through.
    throw 42;
  }

 private:
  int how_;
};

TEST(MetadataDispatch, AnythingAnAdapterThrowsStaysInItsFileCoverage) {
  const ResourcePolicy policy{};
  for (int how : {0, 1, 2}) {
    BrokenAdapter adapter(how);
    FileExtraction x = extract_guarded(adapter, AdapterInput{"package.json", "{}", policy});
    EXPECT_EQ(coverage_text(x.coverage), "failed: metadata adapter panicked while parsing this file");
    EXPECT_TRUE(x.nodes.empty());
    EXPECT_TRUE(x.edges.empty());
  }
}

// A fact declared twice is emitted twice (both count in the file's entry) and
// stored once: the graph keeps the first node and deduplicates the edge.
TEST(MetadataDispatch, AFactEmittedTwiceIsStoredOnce) {
  FileExtraction x = run(SourceLanguage::Json, "package.json",
                         R"({"dependencies":{"react":"1"},"devDependencies":{"react":"2"}})");
  // One manifest node plus one "react" fact from each of the two dependency tables makes three
  // nodes, with one edge for each fact. Both checks are fatal because fixed indexes are read next.
  ASSERT_EQ(x.nodes.size(), 3u);
  ASSERT_EQ(x.edges.size(), 2u);
  EXPECT_EQ(x.nodes[1], x.nodes[2]);
  EXPECT_EQ(x.edges[0], x.edges[1]);
  RepositoryGraph graph;
  for (GraphNode& n : x.nodes) add_node(graph, std::move(n));
  for (GraphEdge& e : x.edges) add_edge(graph, std::move(e));
  canonicalize_edges(graph);
  // The two equal "react" nodes share one id, which leaves the manifest and one fact. The edges
  // are counted only after canonicalize_edges.
  EXPECT_EQ(graph.nodes.size(), 2u);
  EXPECT_EQ(graph.edges.size(), 1u);
}

// The failure table: one row per outcome, through the public dispatch.
TEST(MetadataDispatch, FailureTable) {
  struct Row {
    SourceLanguage language;
    const char* path;
    std::string bytes;
    const char* coverage;
    std::size_t nodes;
  };
  // Recognition comes before reading: the lower-case cargo.toml and a workflow directory that is
  // not at the root are skipped whatever they contain. Bytes that are not UTF-8 fail in the TOML,
  // YAML and Markdown rows, while readable text with broken syntax is partial. A valid document
  // with no known keys is still complete and gives just its manifest node.
  const Row rows[] = {
      {SourceLanguage::Rust, "a.rs", "", "skipped: unsupported_language", 0},
      {SourceLanguage::Json, "data.json", "{}", "skipped: unrecognized_metadata_schema", 0},
      {SourceLanguage::Toml, "cargo.toml", "", "skipped: unrecognized_metadata_schema", 0},
      {SourceLanguage::Yaml, "ci/.github/workflows/a.yml", "", "skipped: unrecognized_metadata_schema", 0},
      {SourceLanguage::Toml, "Cargo.toml", "name = \"\xc3\x28\"", "failed: not valid UTF-8", 0},
      {SourceLanguage::Yaml, ".github/workflows/a.yml", "name: \xff", "failed: not valid UTF-8", 0},
      {SourceLanguage::Markdown, "a.md", "# \xed\xa0\x80", "failed: not valid UTF-8", 0},
      {SourceLanguage::Json, "package.json", "{", "partial", 0},
      {SourceLanguage::Toml, "Cargo.toml", "[package", "partial", 0},
      {SourceLanguage::Json, "package.json", "{\"x\":1}", "complete", 1},
      {SourceLanguage::Toml, "Cargo.toml", "x = 1", "complete", 1},
      {SourceLanguage::Yaml, ".github/workflows/a.yml", "x: 1", "complete", 1},
      {SourceLanguage::Markdown, "NOTES.MD", "text", "complete", 1},
  };
  for (const Row& row : rows) {
    FileExtraction x = run(row.language, row.path, row.bytes);
    std::string got = coverage_text(x.coverage);
    // A partial reason is the parser's own wording, so only the state is compared: "partial: ..."
    // is cut to "partial". If the coverage has no colon, find returns npos and the whole text
    // stays, so a wrong state still shows up.
    if (std::string_view(row.coverage) == "partial") got = got.substr(0, got.find(':'));
    EXPECT_EQ(got, row.coverage) << row.path;
    EXPECT_EQ(x.nodes.size(), row.nodes) << row.path;
  }
}

}  // namespace
}  // namespace vantorel::graph::metadata
