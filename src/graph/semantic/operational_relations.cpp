#include "graph/semantic/operational_relations.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "graph/metadata/identifiers.hpp"

namespace vantorel::graph {
namespace {

using metadata::file_record_ref;
using metadata::manifest_fact_prefix;
using metadata::manifest_node_id;
using metadata::parent_directory;
using metadata::path_file_name;

std::string file_id(std::string_view path) {
  std::string id("file:");
  id.append(path);
  return id;
}

std::string joined(std::string_view directory, std::string_view rest) {
  if (directory.empty()) return std::string(rest);
  std::string out(directory);
  out.push_back('/');
  out.append(rest);
  return out;
}

bool has_node(const RepositoryGraph& graph, std::string_view id) { return graph.nodes.find(id) != graph.nodes.end(); }

// True when some node id starts with `prefix`: one lower-bound lookup in the
// ordered node map instead of a scan of every node.
bool any_node_with_prefix(const RepositoryGraph& graph, std::string_view prefix) {
  auto it = graph.nodes.lower_bound(prefix);
  return it != graph.nodes.end() && std::string_view(it->first).starts_with(prefix);
}

void set_role(RepositoryGraph& graph, std::string_view id, std::string_view role) {
  auto it = graph.nodes.find(id);
  if (it != graph.nodes.end()) it->second.node_role = node_role_new(role);
}

GraphEdge relation(std::string from, std::string to, GraphEdgeKind kind, GraphLayer layer, std::string_view role,
                   std::string_view source_path) {
  GraphEdge edge;
  edge.from = std::move(from);
  edge.to = std::move(to);
  edge.kind = kind;
  edge.layer = layer;
  edge.derivation = DerivationClass::Manifest;
  edge.source = file_record_ref(source_path);
  edge.relation_role = relation_role_new(role);
  return edge;
}

void add_all(RepositoryGraph& graph, std::vector<GraphEdge>& collected) {
  for (GraphEdge& edge : collected) add_edge(graph, std::move(edge));
  collected.clear();
}

// The manifest nodes the rules start from, each with its file's path.
struct ManifestNode {
  std::string_view id;
  std::string_view path;
};

struct ManifestIndex {
  std::vector<ManifestNode> node_packages;   // id order
  std::vector<ManifestNode> cargo_packages;  // id order
};

ManifestIndex index_manifests(const RepositoryGraph& graph) {
  ManifestIndex index;
  for (const auto& [id, node] : graph.nodes) {
    if (!node.manifest_kind || !node.source) continue;
    if (*node.manifest_kind == ManifestKind::NodePackage) index.node_packages.push_back({id, node.source->path});
    if (*node.manifest_kind == ManifestKind::CargoPackage) index.cargo_packages.push_back({id, node.source->path});
  }
  return index;
}

// Rule 1: "package.json" files named by a workspace manifest's globs belong to
// that workspace. A glob "X/*" names the directories directly below X, any
// other glob exactly one directory; "**" and "./" have no special meaning.
void link_workspace_members(RepositoryGraph& graph, const std::vector<std::string_view>& sorted_paths,
                            const ManifestIndex& manifests) {
  // Candidate manifests by their directory and by that directory's parent, so
  // a glob finds its members without pairing it with every candidate.
  std::map<std::string_view, std::vector<std::string_view>> by_directory;
  std::map<std::string_view, std::vector<std::string_view>> by_parent;
  for (std::string_view path : sorted_paths) {
    if (path_file_name(path) != "package.json") continue;
    std::string_view directory = parent_directory(path);
    by_directory[directory].push_back(path);
    by_parent[parent_directory(directory)].push_back(path);
  }
  if (by_directory.empty()) return;

  std::vector<GraphEdge> collected;
  for (const ManifestNode& workspace : manifests.node_packages) {
    const std::string prefix = manifest_fact_prefix(workspace.path, "workspace_glob");
    const std::string_view directory = parent_directory(workspace.path);
    std::set<std::string_view> members;  // candidate order
    for (auto it = graph.nodes.lower_bound(prefix);
         it != graph.nodes.end() && std::string_view(it->first).starts_with(prefix); ++it) {
      std::string pattern = joined(directory, it->second.label);
      const std::vector<std::string_view>* found = nullptr;
      if (std::string_view(pattern).ends_with("/*")) {
        auto hit = by_parent.find(std::string_view(pattern).substr(0, pattern.size() - 2));
        if (hit != by_parent.end()) found = &hit->second;
      } else {
        auto hit = by_directory.find(std::string_view(pattern));
        if (hit != by_directory.end()) found = &hit->second;
      }
      if (found != nullptr) members.insert(found->begin(), found->end());
    }
    for (std::string_view member : members) {
      if (member == workspace.path) continue;  // never its own member
      std::string member_id = manifest_node_id(member);
      if (!has_node(graph, member_id)) continue;
      collected.push_back(relation(std::move(member_id), std::string(workspace.id), GraphEdgeKind::BelongsToWorkspace,
                                   GraphLayer::Package, "workspace_member", workspace.path));
    }
  }
  add_all(graph, collected);
}

// Rule 2: files skipped for a generated-file marker are generated surfaces.
void mark_generated_surfaces(RepositoryGraph& graph, const std::vector<std::string_view>& generated_paths) {
  for (std::string_view path : generated_paths) set_role(graph, file_id(path), "generated_surface");
}

// Rule 3: the two generated files whose generators are known.
void link_known_generators(RepositoryGraph& graph) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"rust/apps/vantorel-desktop/src/generated/types.ts",
       "rust/crates/vantorel-desktop-api/src/bin/generate-types.rs"},
      {"audits/reports/dashboard.md", "vantorel/generate_dashboard.py"},
  };
  std::vector<GraphEdge> collected;
  for (const auto& [generated, generator] : kPairs) {
    std::string from = file_id(generated);
    std::string to = file_id(generator);
    if (!has_node(graph, from) || !has_node(graph, to)) continue;
    collected.push_back(
        relation(std::move(from), std::move(to), GraphEdgeKind::DependsOn, GraphLayer::Build, "generated_by", generated));
  }
  add_all(graph, collected);
}

bool known_path(const std::vector<std::string_view>& sorted_paths, std::string_view path) {
  return std::binary_search(sorted_paths.begin(), sorted_paths.end(), path);
}

// Rule 4: a Cargo package that declares no binary target runs its
// "src/main.rs" by default.
void mark_default_entry_points(RepositoryGraph& graph, const std::vector<std::string_view>& sorted_paths,
                               const ManifestIndex& manifests) {
  std::set<std::string> entry_nodes;
  std::vector<GraphEdge> collected;
  for (const ManifestNode& package : manifests.cargo_packages) {
    if (any_node_with_prefix(graph, manifest_fact_prefix(package.path, "bin_target"))) continue;
    std::string entry = joined(parent_directory(package.path), "src/main.rs");
    if (!known_path(sorted_paths, entry)) continue;
    std::string entry_id = file_id(entry);
    if (!has_node(graph, entry_id)) continue;
    entry_nodes.insert(entry_id);
    collected.push_back(relation(std::string(package.id), std::move(entry_id), GraphEdgeKind::Contains,
                                 GraphLayer::Runtime, "entry_point_for", package.path));
  }
  for (const std::string& id : entry_nodes) set_role(graph, id, "runtime_entrypoint");
  add_all(graph, collected);
}

// Rule 5: the ".rs" files directly in a Cargo package's "tests/" directory are
// its integration tests.
void mark_rust_test_targets(RepositoryGraph& graph, const std::vector<std::string_view>& sorted_paths,
                            const ManifestIndex& manifests) {
  std::set<std::string_view> directories;
  for (const ManifestNode& package : manifests.cargo_packages) directories.insert(parent_directory(package.path));

  std::set<std::string> test_nodes;
  std::vector<GraphEdge> collected;
  for (std::string_view directory : directories) {
    const std::string tests = joined(directory, "tests/");
    const std::string manifest_path = joined(directory, "Cargo.toml");
    std::string manifest_id = manifest_node_id(manifest_path);
    if (!has_node(graph, manifest_id)) continue;
    // The package's test files are one range of the sorted file list.
    for (auto it = std::lower_bound(sorted_paths.begin(), sorted_paths.end(), std::string_view(tests));
         it != sorted_paths.end() && it->starts_with(tests); ++it) {
      std::string_view rest = it->substr(tests.size());
      if (rest.find('/') != std::string_view::npos || !rest.ends_with(".rs")) continue;
      std::string test_id = file_id(*it);
      if (!has_node(graph, test_id)) continue;
      test_nodes.insert(test_id);
      collected.push_back(relation(manifest_id, std::move(test_id), GraphEdgeKind::DependsOn, GraphLayer::Test,
                                   "tests", manifest_path));
    }
  }
  for (const std::string& id : test_nodes) set_role(graph, id, "test_target");
  add_all(graph, collected);
}

bool is_script_test_name(std::string_view name) {
  for (std::string_view suffix : {".test.ts", ".test.tsx", ".spec.ts", ".spec.tsx", "_test.py"}) {
    if (name.ends_with(suffix)) return true;
  }
  return name.starts_with("test_") && name.ends_with(".py");
}

// Rule 6: test scripts recognised by their file names.
void mark_script_tests(RepositoryGraph& graph, const std::vector<SourceFileEntry>& files) {
  for (const SourceFileEntry& file : files) {
    if (is_script_test_name(path_file_name(file.path))) set_role(graph, file_id(file.path), "test_target");
  }
}

}  // namespace

bool read_by_operational_rules(std::string_view id, bool has_manifest_kind) {
  return has_manifest_kind || id.starts_with("file:") || id.starts_with("manifest:") ||
         id.starts_with("manifest-fact:");
}

bool is_generated_surface(const FileCoverageEntry& entry) {
  return entry.coverage.state == FileCoverage::State::Skipped &&
         entry.coverage.skip_reason == SkipReason::GeneratedContent;
}

void add_operational_relations(RepositoryGraph& graph, const std::vector<SourceFileEntry>& files,
                               const std::vector<FileCoverageEntry>& entries) {
  std::vector<std::string_view> generated_paths;
  for (const FileCoverageEntry& entry : entries)
    if (is_generated_surface(entry)) generated_paths.push_back(entry.relative_path);
  add_operational_relations_given_generated(graph, files, generated_paths);
}

void add_operational_relations_given_generated(RepositoryGraph& graph, const std::vector<SourceFileEntry>& files,
                                              const std::vector<std::string_view>& generated_paths) {
  // The projection lists files sorted and unique already; sorting views keeps
  // the rules right for any caller at the price of one sort.
  std::vector<std::string_view> sorted_paths;
  sorted_paths.reserve(files.size());
  for (const SourceFileEntry& file : files) sorted_paths.push_back(file.path);
  if (!std::is_sorted(sorted_paths.begin(), sorted_paths.end())) std::sort(sorted_paths.begin(), sorted_paths.end());
  sorted_paths.erase(std::unique(sorted_paths.begin(), sorted_paths.end()), sorted_paths.end());

  // Roles and edges set below never change which nodes carry a manifest kind,
  // so one index serves every rule. The views point into node keys and
  // sources, which no rule replaces.
  const ManifestIndex manifests = index_manifests(graph);
  link_workspace_members(graph, sorted_paths, manifests);
  mark_generated_surfaces(graph, generated_paths);
  link_known_generators(graph);
  mark_default_entry_points(graph, sorted_paths, manifests);
  mark_rust_test_targets(graph, sorted_paths, manifests);
  mark_script_tests(graph, files);
}

}  // namespace vantorel::graph
