/*
 * Checks the layer of the graph that is built from file paths: directories, files, workspaces,
 * nested repositories and frozen surfaces. The helpers turn a list of paths into a source
 * projection, build the layer, put its edges in canonical order and render them as text, so tests
 * can compare whole lists. Most tests need no files on disk; only the nested repository test
 * creates a tree, because that decision depends on what lies under the root. The path and glob
 * helpers are tested first, as the later expectations follow from their rules.
 */
#include "graph/model/physical.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/test_support.hpp"

namespace vantorel::graph {
namespace {

using testing::TempTree;

// Takes both lists by value so that their strings can be moved out. Each fixture path becomes a
// boundary, not a file entry, and so adds no file node.
SourceProjection files(std::vector<std::string> paths, std::vector<std::string> fixtures = {}) {
  std::vector<SourceFileEntry> entries;
  for (std::string& p : paths) entries.push_back({std::move(p), "d"});
  std::vector<SourceBoundary> boundaries;
  for (std::string& f : fixtures) boundaries.push_back({std::move(f), "test_fixture_boundary"});
  return canonical_source_projection(std::move(entries), std::move(boundaries));
}

// The default root does not exist, so no directory can be taken for a nested repository unless a
// test passes a real tree.
RepositoryGraph project_physical(const SourceProjection& sources, const FrozenSurfaceList& frozen = {},
                                 const std::filesystem::path& root = "/nonexistent-root") {
  RepositoryGraph g;
  project_physical_layer(g, root, sources, frozen);
  // Must come before any comparison: the tests compare edge lists element by element, and this
  // step fixes their order.
  canonicalize_edges(g);
  return g;
}

// Relations as "from -kind-> to" texts, in canonical order.
std::vector<std::string> relations(const RepositoryGraph& g, std::optional<GraphEdgeKind> only = std::nullopt) {
  std::vector<std::string> out;
  // Without a kind every edge is listed.
  for (const GraphEdge& e : g.edges)
    if (!only || e.kind == *only) out.push_back(e.from + " -" + std::string(name_of(e.kind)) + "-> " + e.to);
  return out;
}

// Lists the ids in the order of the node container, which the tests expect to be sorted. The id
// "repository" is used in edges but does not show up here, since this layer adds no node for it.
std::vector<std::string> node_ids(const RepositoryGraph& g) {
  std::vector<std::string> out;
  for (const auto& [id, n] : g.nodes) out.push_back(id);
  return out;
}

TEST(PhysicalLayer, PathHelpers) {
  // The root directory is the empty string, and ancestors run from the root downwards without the
  // file itself. A top-level file therefore has exactly one ancestor, "".
  EXPECT_EQ(ancestor_directories("a/b/c.rs"), (std::vector<std::string>{"", "a", "a/b"}));
  EXPECT_EQ(ancestor_directories("c.rs"), (std::vector<std::string>{""}));
  EXPECT_EQ(parent_directory("a/b/c.rs"), "a/b");
  EXPECT_EQ(parent_directory("c.rs"), "");
  EXPECT_EQ(path_file_name("a/b/c.rs"), "c.rs");
  EXPECT_EQ(path_file_name("c.rs"), "c.rs");
  EXPECT_EQ(directory_node_id(""), "repository");
  EXPECT_EQ(directory_node_id("a/b"), "dir:a/b");
  EXPECT_EQ(file_node_id("a/b"), "file:a/b");
  // The values are full paths, not bare file names, and top-level files are grouped under the
  // empty key.
  auto by_dir = files_by_directory(files({"b/x", "a.txt", "b/y"}).files);
  EXPECT_EQ(by_dir[""], (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(by_dir["b"], (std::vector<std::string>{"b/x", "b/y"}));
  // The deepest workspace around a file wins. With "" in the set each path has at least the root
  // to fall back on: "pkg/f" is not under "pkg/sub" and gets "". With an empty set the answer is
  // nullopt, which must not be confused with the root.
  std::set<std::string, std::less<>> workspaces = {"", "pkg/sub"};
  EXPECT_EQ(enclosing_workspace("pkg/sub/deep/f", workspaces), "pkg/sub");
  EXPECT_EQ(enclosing_workspace("pkg/f", workspaces), "");
  EXPECT_EQ(enclosing_workspace("pkg/f", {}), std::nullopt);
}

TEST(PhysicalLayer, FrozenGlobMatching) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"src/core/**", "src/core/a.rs", true},  {"src/core/**", "src/core/x/y/z.rs", true},
      {"src/core/**", "src/core", true},       {"src/core/**", "src/core-extra/a.rs", false},
      {"src/core/**", "src/coreb/a.rs", false}, {"src/lib.rs", "src/lib.rs", true},
      {"src/lib.rs", "src/lib.rs.bak", false}, {"src/*.rs", "src/lib.rs", false},
      {"src/*.rs", "src/*.rs", true},          {"**/a.rs", "x/a.rs", false},
      {"src/**/a.rs", "src/x/a.rs", false},
  };
  for (const Case& c : cases) EXPECT_EQ(frozen_glob_matches(c.glob, c.path), c.matches) << c.glob << " " << c.path;
}

TEST(PhysicalLayer, TopLevelFileAndNestedDirectories) {
  RepositoryGraph top = project_physical(files({"README.md"}));
  EXPECT_EQ(node_ids(top), (std::vector<std::string>{"file:README.md"}));
  // The edge starts at "repository" although the node list above does not contain it.
  EXPECT_EQ(relations(top), (std::vector<std::string>{"repository -contains-> file:README.md"}));
  const GraphNode& file = top.nodes.at("file:README.md");
  EXPECT_EQ(file.kind, GraphNodeKind::File);
  EXPECT_EQ(file.layer, GraphLayer::Physical);
  EXPECT_EQ(file.label, "README.md");
  EXPECT_EQ(file.source, types::RecordRef(types::RecordKind::File, "README.md", "README.md"));

  // Each directory on the way gets a node, even when it holds no file directly, like "a" here. A
  // directory is linked only to its own parent, so nothing leads from the repository straight to
  // "a/b".
  RepositoryGraph deep = project_physical(files({"a/b/c.rs"}));
  EXPECT_EQ(node_ids(deep), (std::vector<std::string>{"dir:a", "dir:a/b", "file:a/b/c.rs"}));
  EXPECT_EQ(relations(deep), (std::vector<std::string>{"dir:a -contains-> dir:a/b", "dir:a/b -contains-> file:a/b/c.rs",
                                                       "repository -contains-> dir:a"}));
  const GraphNode& dir = deep.nodes.at("dir:a/b");
  EXPECT_EQ(dir.kind, GraphNodeKind::Directory);
  EXPECT_EQ(dir.label, "b");
  EXPECT_EQ(dir.source, types::RecordRef(types::RecordKind::Directory, "a/b", "a/b"));
  for (const GraphEdge& e : deep.edges) {
    EXPECT_EQ(e.layer, GraphLayer::Physical);
    EXPECT_EQ(e.derivation, DerivationClass::Filesystem);
  }
}

// The boundary directory and its parents get nodes just as a file path would give them, but only
// the boundary itself carries the role. Nothing below it appears.
TEST(PhysicalLayer, FixtureBoundaryGetsARoleAndNoFiles) {
  RepositoryGraph g = project_physical(files({"src/lib.rs"}, {"tests/unit/fixtures"}));
  EXPECT_EQ(node_ids(g), (std::vector<std::string>{"dir:src", "dir:tests", "dir:tests/unit", "dir:tests/unit/fixtures",
                                                   "file:src/lib.rs"}));
  const GraphNode& fixture = g.nodes.at("dir:tests/unit/fixtures");
  // Stops the test when the role is absent, because the next line dereferences it.
  ASSERT_TRUE(fixture.node_role.has_value());
  EXPECT_EQ(node_role_as_str(*fixture.node_role), "test_fixture");
  EXPECT_FALSE(g.nodes.at("dir:tests/unit").node_role.has_value());
  EXPECT_EQ(relations(g, GraphEdgeKind::Contains),
            (std::vector<std::string>{"dir:src -contains-> file:src/lib.rs", "dir:tests -contains-> dir:tests/unit",
                                      "dir:tests/unit -contains-> dir:tests/unit/fixtures",
                                      "repository -contains-> dir:src", "repository -contains-> dir:tests"}));

  // A boundary of another kind is passed over.
  SourceProjection other = files({"a.txt"});
  // Added after the projection was built, since the files helper can only make fixture boundaries.
  // Neither "x" nor "x/fixtures" may show up as a node.
  other.boundaries.push_back({"x/fixtures", "other_kind"});
  EXPECT_EQ(node_ids(project_physical(other)), (std::vector<std::string>{"file:a.txt"}));
}

TEST(PhysicalLayer, WorkspacesAndConfiguration) {
  // Manifest names must match exactly, so the ".bak" file and the capitalised "Package.json" are
  // near misses: they stay plain files and do not make their directory a workspace.
  RepositoryGraph g =
      project_physical(files({"Cargo.toml", "src/main.rs", "web/app/package.json", "web/app/src/index.js",
                              "web/readme.md", "cargo.toml.bak", "tools/Package.json"}));
  EXPECT_EQ(g.nodes.at("file:Cargo.toml").kind, GraphNodeKind::ConfigurationFile);
  EXPECT_EQ(g.nodes.at("file:web/app/package.json").kind, GraphNodeKind::ConfigurationFile);
  EXPECT_EQ(g.nodes.at("file:tools/Package.json").kind, GraphNodeKind::File);
  EXPECT_EQ(g.nodes.at("dir:web/app").kind, GraphNodeKind::Workspace);
  EXPECT_EQ(g.nodes.at("dir:web").kind, GraphNodeKind::Directory);
  EXPECT_EQ(g.nodes.at("dir:tools").kind, GraphNodeKind::Directory);

  EXPECT_EQ(relations(g, GraphEdgeKind::ConfiguredBy),
            (std::vector<std::string>{"dir:web/app -configured_by-> file:web/app/package.json",
                                      "repository -configured_by-> file:Cargo.toml"}));
  // Every file is tied to its nearest workspace, and a manifest belongs to the one it defines. The
  // file "web/readme.md" goes to the repository, because "web" has no manifest and the next
  // directory up that has one is the root.
  EXPECT_EQ(relations(g, GraphEdgeKind::BelongsToWorkspace),
            (std::vector<std::string>{
                "file:Cargo.toml -belongs_to_workspace-> repository",
                "file:cargo.toml.bak -belongs_to_workspace-> repository",
                "file:src/main.rs -belongs_to_workspace-> repository",
                "file:tools/Package.json -belongs_to_workspace-> repository",
                "file:web/app/package.json -belongs_to_workspace-> dir:web/app",
                "file:web/app/src/index.js -belongs_to_workspace-> dir:web/app",
                "file:web/readme.md -belongs_to_workspace-> repository",
            }));
  for (const GraphEdge& e : g.edges) {
    if (e.kind == GraphEdgeKind::BelongsToWorkspace) {
      EXPECT_EQ(e.derivation, DerivationClass::Manifest);
      EXPECT_EQ(e.source.kind, types::RecordKind::Directory);
      // The source names the workspace directory, not the file at the start of the edge. For the
      // root that path is empty, whereas the edge target is written "repository".
      EXPECT_EQ(e.source.path, e.to == "repository" ? "" : "web/app");
    }
    if (e.kind == GraphEdgeKind::ConfiguredBy) {
      EXPECT_EQ(e.derivation, DerivationClass::Manifest);
    }
  }

  // Without any manifest nothing belongs to a workspace.
  EXPECT_TRUE(relations(project_physical(files({"a/b.rs"})), GraphEdgeKind::BelongsToWorkspace).empty());
}

// A directory can qualify as both, as "vendor/lib" does with its Cargo.toml. The nested repository
// kind then wins for the node, but the files keep their workspace edges.
TEST(PhysicalLayer, NestedRepositoryTakesPrecedenceOverWorkspace) {
  TempTree tree;
  // A ".git" directory and, on the next line, a ".git" file both mark a nested repository; Git
  // itself uses such a file to point to a repository kept elsewhere.
  tree.mkdir("vendor/lib/.git");
  tree.write("tools/sub/.git", "gitdir: elsewhere\n");
  tree.mkdir("plain");
  RepositoryGraph g = project_physical(
      files({"vendor/lib/Cargo.toml", "vendor/lib/src/x.rs", "tools/sub/a.py", "plain/p.txt"}), {}, tree.root());
  EXPECT_EQ(g.nodes.at("dir:vendor/lib").kind, GraphNodeKind::NestedRepository);
  EXPECT_EQ(g.nodes.at("dir:tools/sub").kind, GraphNodeKind::NestedRepository);
  EXPECT_EQ(g.nodes.at("dir:vendor").kind, GraphNodeKind::Directory);
  EXPECT_EQ(g.nodes.at("dir:plain").kind, GraphNodeKind::Directory);
  // The files in "tools/sub" and "plain" have no edge here, as neither they nor the root have a
  // manifest.
  EXPECT_EQ(relations(g, GraphEdgeKind::BelongsToWorkspace),
            (std::vector<std::string>{"file:vendor/lib/Cargo.toml -belongs_to_workspace-> dir:vendor/lib",
                                      "file:vendor/lib/src/x.rs -belongs_to_workspace-> dir:vendor/lib"}));
}

TEST(PhysicalLayer, FrozenSurfacesIntersectFilesOnly) {
  // Two entries share a glob but differ in id, and each must get its own edges. The last entry
  // names a directory without a wildcard, so it matches only the exact path "src", which is not a
  // file.
  const FrozenSurfaceList frozen = {{"frozen:0:src/core/**", "src/core/**"},
                                    {"frozen:1:src/core/**", "src/core/**"},
                                    {"frozen:2:src/lib.rs", "src/lib.rs"},
                                    {"frozen:3:src", "src"}};
  RepositoryGraph g =
      project_physical(files({"src/core/a.rs", "src/core/deep/b.rs", "src/core-extra/c.rs", "src/lib.rs"}), frozen);
  EXPECT_EQ(relations(g, GraphEdgeKind::Intersects),
            (std::vector<std::string>{
                "file:src/core/a.rs -intersects-> frozen:0:src/core/**",
                "file:src/core/a.rs -intersects-> frozen:1:src/core/**",
                "file:src/core/deep/b.rs -intersects-> frozen:0:src/core/**",
                "file:src/core/deep/b.rs -intersects-> frozen:1:src/core/**",
                "file:src/lib.rs -intersects-> frozen:2:src/lib.rs",
            }));
}

}  // namespace
}  // namespace vantorel::graph
