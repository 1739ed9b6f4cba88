// The semantic stage of a projection: the facts that semantic extraction draws
// from the projected files, and the coverage record of that run.
#pragma once

#include "graph/model/repository_graph.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/model/source_projection.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph {

// Adds the semantic, build, test, runtime and package facts of every projected
// file, in the projection's path order, to `graph` and returns the coverage of
// the run.
SemanticCoverage extract_semantic_layer(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                                        const SourceProjection& sources);

}  // namespace vantorel::graph
