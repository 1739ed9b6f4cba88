/*
 * Adds nothing to the graph and returns an empty coverage record, whatever the arguments.
 */
#include "graph/semantic_stage.hpp"

namespace vantorel::graph {

SemanticCoverage extract_semantic_layer(RepositoryGraph&, const repository::RepositoryHandle&,
                                        const SourceProjection&) {
  return SemanticCoverage{};
}

}  // namespace vantorel::graph
