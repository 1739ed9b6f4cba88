// Relations across files, drawn from the facts every file contributed.
#pragma once

#include <vector>

#include "graph/repository_graph.hpp"
#include "graph/semantic/coverage.hpp"
#include "graph/source_projection.hpp"

namespace vantorel::graph {

// Runs after every file of a build has been added, so that its rules see all
// manifest, fact and file nodes.
void add_operational_relations(RepositoryGraph& graph, const std::vector<SourceFileEntry>& files,
                               const std::vector<FileCoverageEntry>& entries);

}  // namespace vantorel::graph
