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

// True for a node the rules may read or give a role, by its id and whether
// it names a manifest kind: the rules read manifest nodes (found by their
// kind), their fact nodes (by id prefix) and file nodes, and give roles to
// file nodes only. A graph holding only these of a larger graph's nodes
// gets the same relations and roles on them as the larger graph would.
bool read_by_operational_rules(std::string_view id, bool has_manifest_kind);

// True for an entry skipped for a generated-file marker.
bool is_generated_surface(const FileCoverageEntry& entry);

}  // namespace vantorel::graph
