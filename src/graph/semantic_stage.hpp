// The semantic stage of a projection: the facts that semantic extraction draws
// from the projected files, and the coverage record of that run.
#pragma once

#include "graph/repository_graph.hpp"
#include "graph/source_projection.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph {

// What semantic extraction covered in one projection. Until the language and
// metadata adapters exist this record is empty; the projection only carries it.
struct SemanticCoverage {
  bool operator==(const SemanticCoverage&) const = default;
};

// Adds the semantic, build, test, runtime and package facts of every projected
// file to `graph` and returns the coverage of the run. Without adapters it adds
// nothing and returns the empty coverage.
SemanticCoverage extract_semantic_layer(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                                        const SourceProjection& sources);

}  // namespace vantorel::graph
