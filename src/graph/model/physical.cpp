/*
 * Turns projected files and boundaries into nodes and edges of the physical layer.
 * project_physical_layer first gathers sets of paths (directories, fixtures, workspaces,
 * manifests, nested repositories) and only then emits directory nodes, followed by file nodes,
 * because a node's kind and role depend on the finished sets. The path helpers work purely on text
 * with "/" as separator, and the empty path stands for the root throughout. Ids are derived from
 * paths alone, so an edge can name its endpoints without a lookup in the graph.
 */
#include "graph/model/physical.hpp"

#include <utility>

#include "platform/fs.hpp"

namespace vantorel::graph {

namespace {

constexpr std::string_view kTestFixtureBoundary = "test_fixture_boundary";

// Exact, case-sensitive match on the bare file name; callers strip the directory first with
// path_file_name.
bool is_manifest_name(std::string_view name) {
  return name == "Cargo.toml" || name == "pyproject.toml" || name == "package.json";
}

types::RecordRef directory_ref(std::string_view dir) {
  return types::RecordRef(types::RecordKind::Directory, std::string(dir), std::string(dir));
}

types::RecordRef file_ref(std::string_view file) {
  return types::RecordRef(types::RecordKind::File, std::string(file), std::string(file));
}

// Leaves location and relation_role unset, since a physical relation has no span inside a file.
GraphEdge physical_edge(std::string from, std::string to, GraphEdgeKind kind, DerivationClass derivation,
                        types::RecordRef source) {
  GraphEdge e;
  e.from = std::move(from);
  e.to = std::move(to);
  e.kind = kind;
  e.layer = GraphLayer::Physical;
  e.derivation = derivation;
  e.source = std::move(source);
  return e;
}

using PathSet = std::set<std::string, std::less<>>;

// Adds `dir` and its ancestors; stops at the first one already present, whose
// ancestors are then present too.
void add_with_ancestors(PathSet& dirs, std::string_view dir) {
  // For "a/b" the passes insert "a/b", "a" and "". The early return relies on every insertion into
  // the set going through this function; a path added alone would cut off its ancestors.
  while (true) {
    if (!dirs.emplace(dir).second) return;
    if (dir.empty()) return;
    dir = parent_directory(dir);
  }
}

}  // namespace

// The root gets a fixed id without prefix. project_physical_layer adds no node for it and uses the
// id only as an edge endpoint.
std::string directory_node_id(std::string_view dir) {
  if (dir.empty()) return "repository";
  std::string id = "dir:";
  id += dir;
  return id;
}

std::string file_node_id(std::string_view file) {
  std::string id = "file:";
  id += file;
  return id;
}

std::string_view path_file_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The result is a view into `path`, so it must not outlive that text. "a/b/c.rs" gives "a/b",
// while "c.rs" gives the empty path.
std::string_view parent_directory(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Cuts the path before each "/": "a/b/c.rs" gives "", "a" and "a/b". The path itself is not
// included.
std::vector<std::string> ancestor_directories(std::string_view path) {
  std::vector<std::string> out;
  out.emplace_back();
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    out.emplace_back(path.substr(0, slash));
  return out;
}

// Only direct parents become keys: a directory that holds nothing but subdirectories has no entry,
// and root files are under the empty key.
std::map<std::string, std::vector<std::string>> files_by_directory(const std::vector<SourceFileEntry>& files) {
  std::map<std::string, std::vector<std::string>> out;
  for (const SourceFileEntry& f : files) out[std::string(parent_directory(f.path))].push_back(f.path);
  return out;
}

std::optional<std::string> enclosing_workspace(std::string_view file, const PathSet& workspaces) {
  std::string_view dir = parent_directory(file);
  while (true) {
    // The lookup comes before the test for the empty path so that the root can match too. That
    // test then ends the loop, because the parent of the empty path is again empty.
    if (workspaces.find(dir) != workspaces.end()) return std::string(dir);
    if (dir.empty()) return std::nullopt;
    dir = parent_directory(dir);
  }
}

bool frozen_glob_matches(std::string_view glob, std::string_view path) {
  if (glob == path) return true;
  constexpr std::string_view kSuffix = "/**";
  if (glob.size() >= kSuffix.size() && glob.substr(glob.size() - kSuffix.size()) == kSuffix) {
    std::string_view prefix = glob.substr(0, glob.size() - kSuffix.size());
    if (path == prefix) return true;
    return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix && path[prefix.size()] == '/';
  }
  return false;
}

// Any failure to read metadata counts as absence, not just a missing entry.
bool path_exists(const std::filesystem::path& path) { return platform::metadata(path).ok(); }

void project_physical_layer(RepositoryGraph& graph, const std::filesystem::path& root,
                            const SourceProjection& sources, const FrozenSurfaceList& frozen) {
  // 1. Every ancestor directory of every projected file, the root included.
  PathSet directories;
  std::string_view last_parent;
  bool have_last = false;
  for (const SourceFileEntry& f : sources.files) {
    std::string_view parent = parent_directory(f.path);
    // Skips runs of files from one directory. The flag is needed because a root file's parent is
    // empty, just like the initial last_parent; without it a leading root file would be taken for
    // a repeat.
    if (have_last && parent == last_parent) continue;
    add_with_ancestors(directories, parent);
    last_parent = parent;
    have_last = true;
  }

  // 2. Test-fixture boundaries and their ancestors.
  PathSet fixtures;
  for (const SourceBoundary& b : sources.boundaries) {
    if (b.kind != kTestFixtureBoundary) continue;
    // A fixture directory gets a node even when no projected file lies below it.
    add_with_ancestors(directories, b.path);
    fixtures.insert(b.path);
  }

  // 3. Workspaces: directories directly holding a manifest file.
  PathSet workspaces;
  PathSet manifests;
  for (const SourceFileEntry& f : sources.files) {
    if (!is_manifest_name(path_file_name(f.path))) continue;
    // A manifest at the root puts the empty path in this set. Step 5 makes no node for it, but
    // files can still be linked to "repository" as their workspace.
    workspaces.emplace(parent_directory(f.path));
    manifests.insert(f.path);
  }

  // 4. Nested repositories: directories (the root excepted) with a ".git" entry.
  PathSet nested;
  for (const std::string& dir : directories) {
    if (dir.empty()) continue;
    // Only the presence of the entry counts, so a ".git" file, as Git uses for submodules and
    // linked worktrees, marks a nested repository as well as a directory does.
    if (path_exists(root / std::filesystem::path(dir) / ".git")) nested.insert(dir);
  }

  // 5. Directory nodes, each contained by its parent's node.
  for (const std::string& dir : directories) {
    // The root would otherwise become a node contained by itself. In the sorted set a parent
    // precedes its children, so its node is added first.
    if (dir.empty()) continue;
    GraphNode node;
    node.id = directory_node_id(dir);
    // A nested repository that also holds a manifest gets the nested kind, yet its files still
    // belong to it as a workspace, since step 6 consults the workspace set and not the node kind.
    node.kind = nested.count(dir)       ? GraphNodeKind::NestedRepository
                : workspaces.count(dir) ? GraphNodeKind::Workspace
                                        : GraphNodeKind::Directory;
    node.label = std::string(path_file_name(dir));
    node.layer = GraphLayer::Physical;
    node.source = directory_ref(dir);
    if (fixtures.count(dir)) node.node_role = node_role_new("test_fixture");
    // Copied before the node is moved away, because the edge below still needs the id.
    std::string id = node.id;
    add_node(graph, std::move(node));
    add_edge(graph, physical_edge(directory_node_id(parent_directory(dir)), std::move(id), GraphEdgeKind::Contains,
                                  DerivationClass::Filesystem, directory_ref(dir)));
  }

  // 6. File nodes with their containment, workspace, configuration and
  // frozen-surface relations. Files of one directory come together, so the
  // enclosing workspace is looked up once per directory.
  std::string_view cached_parent;
  std::optional<std::string> cached_workspace;
  bool have_cache = false;
  for (const SourceFileEntry& f : sources.files) {
    const std::string& file = f.path;
    std::string_view parent = parent_directory(file);
    bool manifest = manifests.count(file) != 0;
    std::string id = file_node_id(file);
    std::string parent_id = directory_node_id(parent);

    GraphNode node;
    node.id = id;
    node.kind = manifest ? GraphNodeKind::ConfigurationFile : GraphNodeKind::File;
    node.label = std::string(path_file_name(file));
    node.layer = GraphLayer::Physical;
    node.source = file_ref(file);
    add_node(graph, std::move(node));

    add_edge(graph, physical_edge(parent_id, id, GraphEdgeKind::Contains, DerivationClass::Filesystem, file_ref(file)));

    // A result of "no workspace" is cached as well, so have_cache, not cached_workspace, tells
    // whether a lookup was made.
    if (!have_cache || parent != cached_parent) {
      cached_workspace = enclosing_workspace(file, workspaces);
      cached_parent = parent;
      have_cache = true;
    }
    // The edge cites the workspace directory as its source, unlike the file's other edges, which
    // cite the file.
    if (cached_workspace)
      add_edge(graph, physical_edge(id, directory_node_id(*cached_workspace), GraphEdgeKind::BelongsToWorkspace,
                                    DerivationClass::Manifest, directory_ref(*cached_workspace)));

    // This comes in addition to the Contains edge between the same two nodes.
    if (manifest)
      add_edge(graph, physical_edge(parent_id, id, GraphEdgeKind::ConfiguredBy, DerivationClass::Manifest,
                                    file_ref(file)));

    // Each matching entry adds its own edge, so a file under two surfaces gets two. Directories
    // are not matched.
    for (const FrozenSurface& surface : frozen)
      if (frozen_glob_matches(surface.glob, file))
        add_edge(graph, physical_edge(id, surface.node_id, GraphEdgeKind::Intersects, DerivationClass::Filesystem,
                                      file_ref(file)));
  }
}

}  // namespace vantorel::graph
