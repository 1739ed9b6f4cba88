// Relations across files, drawn from the facts every file contributed.
#pragma once

#include <string_view>
#include <vector>

#include "graph/model/repository_graph.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/model/source_projection.hpp"

namespace vantorel::graph {

// Runs after every file of a build has been added, so that its rules see all
// manifest, fact and file nodes.
void add_operational_relations(RepositoryGraph& graph, const std::vector<SourceFileEntry>& files,
                               const std::vector<FileCoverageEntry>& entries);
// The same, given of the coverage only the paths of the files skipped for a
// generated-file marker (in the entries' order).
void add_operational_relations_given_generated(RepositoryGraph& graph, const std::vector<SourceFileEntry>& files,
                                              const std::vector<std::string_view>& generated_paths);

// True for an entry skipped for a generated-file marker.
bool is_generated_surface(const FileCoverageEntry& entry);

}  // namespace vantorel::graph
