/*
 * Hands the projection's file list to the overload that takes only files and returns its coverage
 * unchanged.
 */
#include "graph/projection/semantic_stage.hpp"

namespace vantorel::graph {

SemanticCoverage extract_semantic_layer(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                                        const SourceProjection& sources) {
  return extract_semantic_layer(graph, handle, sources.files);
}

}  // namespace vantorel::graph
