/*
 * Checks the edges and node roles that are derived across files once each file's own facts are in
 * the graph: workspace membership, generated files, entry points and tests. Each case lists paths
 * and contents in a Repo, builds the graph, then looks at the edges added by the last step and at
 * the roles of single file nodes. The relations work from three inputs, namely the graph, the file
 * list and the coverage entries, so a case can steer them through a path, a manifest's content or
 * the generated flag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "graph/metadata/dispatch.hpp"
#include "graph/semantic/operational_relations.hpp"

namespace vantorel::graph {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A small repository built in memory the way the driver builds it: a file node
// for every path, then each metadata file's facts, then the relations.
class Repo {
 public:
  // Returns the object so that calls can be chained. Naming a path twice replaces its earlier
  // content and flag.
  Repo& file(std::string path, std::string content = "", bool generated = false) {
    files_[std::move(path)] = {std::move(content), generated};
    return *this;
  }

  RepositoryGraph build() {
    RepositoryGraph graph;
    std::vector<SourceFileEntry> list;
    std::vector<FileCoverageEntry> entries;
    const ResourcePolicy policy{};
    // The map yields paths in sorted order, so the graph does not depend on the order in which a
    // test names its files.
    for (const auto& [path, spec] : files_) {
      list.push_back({path, "digest"});
      GraphNode file_node;
      file_node.id = "file:" + path;
      file_node.kind = GraphNodeKind::File;
      file_node.label = path;
      file_node.layer = GraphLayer::Physical;
      add_node(graph, file_node);
      FileCoverageEntry entry;
      entry.relative_path = path;
      if (spec.generated) {
        // A generated file is not extracted, even if its name marks it as metadata. This skip
        // reason is the only sign of generation passed on, since neither its node nor its list
        // entry carries the flag.
        entry.coverage = FileCoverage::skipped(SkipReason::GeneratedContent);
      } else if (auto language = metadata_language(path)) {
        FileExtraction x = metadata::extract(*language, AdapterInput{path, spec.content, policy});
        for (GraphNode& n : x.nodes) add_node(graph, std::move(n));
        for (GraphEdge& e : x.edges) add_edge(graph, std::move(e));
        entry.coverage = x.coverage;
      }
      // Files that are neither generated nor metadata get an entry too, with the default coverage,
      // so the entries match the file list one to one.
      entries.push_back(entry);
    }
    // Must be taken after the last extracted edge and before the relations are added: added_edges
    // reads from this index to the end. Sorting or deduplicating the edges in between would make
    // the index point at the wrong place.
    relation_start_ = graph.edges.size();
    add_operational_relations(graph, list, entries);
    return graph;
  }

  // "from -> to | kind | layer | role | source path" of the edges the relations added.
  std::vector<std::string> added_edges(const RepositoryGraph& graph) const {
    std::vector<std::string> rows;
    // Needs the graph that the latest build on this same Repo returned, because the start index
    // belongs to that run.
    for (std::size_t i = relation_start_; i < graph.edges.size(); ++i) {
      const GraphEdge& e = graph.edges[i];
      EXPECT_EQ(e.derivation, DerivationClass::Manifest);
      EXPECT_FALSE(e.location.has_value());
      EXPECT_EQ(e.source.kind, types::RecordKind::File);
      // For a file record the id and the path are the same text, so showing the path in the row is
      // enough to identify the source.
      EXPECT_EQ(e.source.id, e.source.path);
      rows.push_back(e.from + " -> " + e.to + " | " + std::string(name_of(e.kind)) + " | " +
                     std::string(name_of(e.layer)) + " | " + (e.relation_role ? e.relation_role->as_str() : "-") +
                     " | " + e.source.path);
    }
    return rows;
  }

 private:
  // Chooses by suffix alone. A path with another ending, such as .rs or .py, gets a file node and
  // a coverage entry but no facts.
  static std::optional<SourceLanguage> metadata_language(std::string_view path) {
    if (path.ends_with(".json")) return SourceLanguage::Json;
    if (path.ends_with(".toml")) return SourceLanguage::Toml;
    if (path.ends_with(".yml")) return SourceLanguage::Yaml;
    if (path.ends_with(".md")) return SourceLanguage::Markdown;
    return std::nullopt;
  }

  struct Spec {
    std::string content;
    bool generated = false;
  };
  std::map<std::string, Spec> files_;
  std::size_t relation_start_ = 0;
};

// A missing node and a node without a role give different texts, so a mistyped path in a test
// cannot pass as "no role".
std::string role_of(const RepositoryGraph& graph, const std::string& id) {
  auto it = graph.nodes.find(id);
  if (it == graph.nodes.end()) return "<no node>";
  return it->second.node_role ? it->second.node_role->as_str() : "-";
}

TEST(WorkspaceMembers, GlobsNameDirectoriesBelowTheWorkspace) {
  Repo repo;
  repo.file("package.json", R"({"name":"root","workspaces":["packages/*","apps/web","packages/**","./packages/*"]})")
      .file("packages/a/package.json", R"({"name":"a"})")
      .file("packages/a/b/package.json", R"({"name":"b"})")
      .file("apps/web/package.json", R"({"name":"web"})")
      .file("apps/other/package.json", R"({"name":"other"})")
      .file("packages/c/package.json", "{ not json")  // partial: no manifest node
      .file("web/package.json", R"({"workspaces":["packages/*"]})")
      .file("web/packages/x/package.json", "{}")
      .file("packages/z/tsconfig.json", "{}");
  RepositoryGraph graph = repo.build();
  EXPECT_THAT(repo.added_edges(graph),
              ElementsAre("manifest:apps/web/package.json -> manifest:package.json | belongs_to_workspace | package | "
                          "workspace_member | package.json",
                          "manifest:packages/a/package.json -> manifest:package.json | belongs_to_workspace | package | "
                          "workspace_member | package.json",
                          "manifest:web/packages/x/package.json -> manifest:web/package.json | belongs_to_workspace | "
                          "package | workspace_member | web/package.json"));
}

TEST(WorkspaceMembers, AManifestIsNeverItsOwnMember) {
  Repo repo;
  repo.file("package.json", R"({"workspaces":["*", "."]})").file("a/package.json", "{}");
  RepositoryGraph graph = repo.build();
  // "*" names the directory "*" literally at the root; "." the directory ".".
  EXPECT_THAT(repo.added_edges(graph), IsEmpty());

  // The same glob that finds nothing at the root works one directory down, where "*" reaches
  // web/a. The workspace's own manifest is again left out.
  Repo nested;
  nested.file("web/package.json", R"({"workspaces":["*"]})").file("web/a/package.json", "{}");
  RepositoryGraph g2 = nested.build();
  EXPECT_THAT(nested.added_edges(g2),
              ElementsAre("manifest:web/a/package.json -> manifest:web/package.json | belongs_to_workspace | package | "
                          "workspace_member | web/package.json"));
}

TEST(GeneratedFiles, SurfacesAndKnownGenerators) {
  Repo repo;
  repo.file("audits/reports/dashboard.md", "", /*generated=*/true)
      .file("vantorel/generate_dashboard.py")
      .file("rust/apps/vantorel-desktop/src/generated/types.ts", "", true)
      .file("src/other.ts", "", true);
  RepositoryGraph graph = repo.build();
  // The edge runs from the generated file to its generator, and its source is the generated file.
  // The two .ts files show that the role does not depend on an edge: they get "generated_surface"
  // from their coverage alone, and the generator itself gets no role.
  EXPECT_THAT(repo.added_edges(graph),
              ElementsAre("file:audits/reports/dashboard.md -> file:vantorel/generate_dashboard.py | depends_on | build | "
                          "generated_by | audits/reports/dashboard.md"));
  EXPECT_EQ(role_of(graph, "file:audits/reports/dashboard.md"), "generated_surface");
  EXPECT_EQ(role_of(graph, "file:rust/apps/vantorel-desktop/src/generated/types.ts"), "generated_surface");
  EXPECT_EQ(role_of(graph, "file:src/other.ts"), "generated_surface");
  EXPECT_EQ(role_of(graph, "file:vantorel/generate_dashboard.py"), "-");
}

TEST(EntryPoints, DefaultMainOnlyWithoutBinaryTargets) {
  Repo repo;
  // Three packages, one entry point. The root has src/main.rs and declares no binary, so the
  // default applies. tools declares a [[bin]], which turns the default off even though
  // tools/src/main.rs exists, and lib has no src/main.rs to point at.
  repo.file("Cargo.toml", "[package]\nname = \"app\"\n")
      .file("src/main.rs")
      .file("tools/Cargo.toml", "[package]\nname = \"tools\"\n[[bin]]\nname = \"t\"\n")
      .file("tools/src/main.rs")
      .file("lib/Cargo.toml", "[package]\nname = \"lib\"\n")
      .file("lib/src/lib.rs");
  RepositoryGraph graph = repo.build();
  EXPECT_THAT(repo.added_edges(graph),
              ElementsAre("manifest:Cargo.toml -> file:src/main.rs | contains | runtime | entry_point_for | Cargo.toml"));
  EXPECT_EQ(role_of(graph, "file:src/main.rs"), "runtime_entrypoint");
  EXPECT_EQ(role_of(graph, "file:tools/src/main.rs"), "-");
}

TEST(RustTests, FilesDirectlyInTheTestsDirectory) {
  Repo repo;
  // A Rust test must lie directly in the tests directory beside a manifest. common/mod.rs is one
  // level too deep, data.json is not Rust, and tests-extra only shares the first letters, so the
  // directory name has to match as a whole. The last two files have no Cargo.toml beside their
  // tests directory.
  repo.file("crates/core/Cargo.toml", "[package]\nname = \"core\"\n")
      .file("crates/core/tests/api.rs")
      .file("crates/core/tests/common/mod.rs")
      .file("crates/core/tests/data.json", "{}")
      .file("crates/core/tests-extra/x.rs")
      .file("crates/other/tests/y.rs")  // no manifest there
      .file("tests/root.rs");           // no root package
  RepositoryGraph graph = repo.build();
  EXPECT_THAT(repo.added_edges(graph),
              ElementsAre("manifest:crates/core/Cargo.toml -> file:crates/core/tests/api.rs | depends_on | test | tests | "
                          "crates/core/Cargo.toml"));
  EXPECT_EQ(role_of(graph, "file:crates/core/tests/api.rs"), "test_target");
  EXPECT_EQ(role_of(graph, "file:crates/core/tests/common/mod.rs"), "-");
  EXPECT_EQ(role_of(graph, "file:crates/other/tests/y.rs"), "-");
}

TEST(ScriptTests, RecognisedByName) {
  Repo repo;
  // Names alone decide, and no manifest is needed. "test_.py" counts although nothing follows the
  // prefix.
  const std::vector<std::string> yes = {"web/src/app.test.ts", "ui/button.spec.tsx", "tests/test_io.py",
                                        "lib/io_test.py", "test_.py", "a.test.tsx", "b.spec.ts"};
  // Near misses: a .js test, a name that merely contains "test", a capital T, a longer extension,
  // and "spec.ts", which has no dot before "spec".
  const std::vector<std::string> no = {"src/app.test.js", "conftest.py", "Test_io.py", "test_io.pyc", "spec.ts"};
  for (const auto& p : yes) repo.file(p);
  for (const auto& p : no) repo.file(p);
  RepositoryGraph graph = repo.build();
  for (const auto& p : yes) EXPECT_EQ(role_of(graph, "file:" + p), "test_target") << p;
  for (const auto& p : no) EXPECT_EQ(role_of(graph, "file:" + p), "-") << p;
  // Script tests get a role but no edge, unlike Rust tests, which are tied to their package's
  // manifest.
  EXPECT_THAT(repo.added_edges(graph), IsEmpty());
}

TEST(Overrides, ALaterRuleReplacesAnEarlierRole) {
  Repo repo;
  // All three files are marked generated, so each would end as "generated_surface" if the later
  // rules did not run after that one and overwrite it. The manifest is needed for two of them:
  // without it src/main.rs would be no entry point and tests/gen.rs no Rust test.
  repo.file("Cargo.toml", "[package]\nname = \"app\"\n")
      .file("src/main.rs", "", /*generated=*/true)  // generated, then entry point
      .file("tests/test_x.py", "", true)              // generated, then script test
      .file("tests/gen.rs", "", true);                // generated, then Rust test
  RepositoryGraph graph = repo.build();
  EXPECT_EQ(role_of(graph, "file:src/main.rs"), "runtime_entrypoint");
  EXPECT_EQ(role_of(graph, "file:tests/test_x.py"), "test_target");
  EXPECT_EQ(role_of(graph, "file:tests/gen.rs"), "test_target");
}

TEST(Relations, NothingWithoutFiles) {
  RepositoryGraph graph;
  // Empty lists are valid input and must leave the graph untouched, with no placeholder nodes.
  add_operational_relations(graph, {}, {});
  EXPECT_TRUE(graph.nodes.empty());
  EXPECT_TRUE(graph.edges.empty());
}

}  // namespace
}  // namespace vantorel::graph
