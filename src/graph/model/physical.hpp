// The physical layer: directories, files, workspaces, nested repositories and
// test-fixture boundaries of the source projection, with containment,
// workspace, configuration and frozen-surface relations.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/repository_graph.hpp"
#include "graph/model/source_projection.hpp"

namespace vantorel::graph {

// A frozen surface of the governance layer: its node id and its glob.
struct FrozenSurface {
  std::string node_id;
  std::string glob;
};
using FrozenSurfaceList = std::vector<FrozenSurface>;

// Adds the physical layer of `sources` to `graph`. The file system is only
// consulted for ".git" entries of directories (nested repositories).
void project_physical_layer(RepositoryGraph& graph, const std::filesystem::path& root,
                            const SourceProjection& sources, const FrozenSurfaceList& frozen);

// "repository" for the empty path (the root), else "dir:" and the path.
std::string directory_node_id(std::string_view dir);
// "file:" and the path.
std::string file_node_id(std::string_view file);
// The text after the last "/", or the whole path.
std::string_view path_file_name(std::string_view path);
// The text before the last "/", or the empty path (the root).
std::string_view parent_directory(std::string_view path);
// The proper ancestors of a path, the root (empty path) first.
std::vector<std::string> ancestor_directories(std::string_view path);
// Each directory holding projected files, with those files in projection order.
std::map<std::string, std::vector<std::string>> files_by_directory(const std::vector<SourceFileEntry>& files);
// The nearest directory from the file's parent upwards (the root last) that is
// in `workspaces`.
std::optional<std::string> enclosing_workspace(std::string_view file, const std::set<std::string, std::less<>>& workspaces);
// The glob equals the path, or ends in "/**" and the path is at or below the
// rest. No other wildcard is interpreted.
bool frozen_glob_matches(std::string_view glob, std::string_view path);
// True when metadata can be read for the path, links followed.
bool path_exists(const std::filesystem::path& path);

}  // namespace vantorel::graph
