// The projection road: source projection, governance and physical layers,
// semantic layer, canonical relations and the source-projection fingerprint.
#pragma once

#include <string>
#include <utility>

#include "graph/model/repository_graph.hpp"
#include "graph/projection/semantic_stage.hpp"
#include "graph/model/source_projection.hpp"
#include "repository/context.hpp"

namespace vantorel::graph {

// A whole projection of a repository's working tree.
struct RepositoryProjection {
  RepositoryGraph graph;                       // every layer; relations canonical
  std::string source_projection_fingerprint;   // 64 lower-case hex digits
  SemanticCoverage semantic_coverage;          // what semantic extraction covered
};

// The governance and physical layers (relations in insertion order) and the
// source projection they were built from.
//
// The file listing comes from the walk made while the context was loaded.
// A caller that has itself changed the tree since (the store's build writes
// ".gitattributes" before projecting) asks for `Listing::Fresh`, so the
// projection and its fingerprint see the tree as it now is.
enum class Listing { AsLoaded, Fresh };
std::pair<RepositoryGraph, SourceProjection> project_structure(const repository::RepositoryContext& context,
                                                               Listing listing = Listing::AsLoaded);

// The full projection. Never fails.
RepositoryProjection project_repository(const repository::RepositoryContext& context,
                                        Listing listing = Listing::AsLoaded);

// The graph of the full projection (fingerprint and coverage dropped).
RepositoryGraph project_repository_graph(const repository::RepositoryContext& context);
// The same; what the "graph" operation answers.
RepositoryGraph repository_graph(const repository::RepositoryContext& context);

}  // namespace vantorel::graph
