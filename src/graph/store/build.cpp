/*
 * Runs the durable build as a chain of steps, each needing the success of the one before, and
 * describes the engine in a record that is written with the graph. Disabling is passed straight to
 * the store.
 */
#include "graph/store/build.hpp"

#include "graph/projection/projection.hpp"
#include "graph/store/writer.hpp"

namespace vantorel::graph::store {

SemanticCompatibility current_semantic_compatibility() {
  SemanticCompatibility c;
  c.graph_schema_major = kGraphSchemaVersion;
  c.pipeline_version = "semantic-pipeline-2";
  c.adapter_versions = current_adapter_versions();
  c.resource_policy_version = "resource-policy-2";
  return c;
}

Result<WithWarnings<Manifest>, GraphDiagnostic> build_durable_graph(const repository::RepositoryContext& context) {
  const repository::RepositoryHandle& handle = context.repository();
  std::vector<GraphDiagnostic> warnings;
  auto unignored = check_not_ignored(handle);
  if (!unignored) return fail(std::move(unignored).error());
  // Two layers: a failed result stops the build, while a diagnostic inside a successful one is
  // only kept as a warning.
  if (*unignored) warnings.push_back(std::move(**unignored));
  auto attributes = ensure_gitattributes(handle.root());
  if (!attributes) return fail(std::move(attributes).error());
  // Comes after the attributes step, whose answer chooses between a fresh listing and the one
  // already loaded.
  RepositoryProjection projection = project_repository(context, *attributes ? Listing::Fresh : Listing::AsLoaded);
  auto written = write_durable_graph(handle.root(), projection.graph, projection.source_projection_fingerprint,
                                     std::move(projection.semantic_coverage), current_semantic_compatibility());
  if (!written) return fail(std::move(written).error());
  return WithWarnings<Manifest>{std::move(written).value(), std::move(warnings)};
}

Result<void, GraphDiagnostic> disable_durable_graph(const std::filesystem::path& root) {
  return disable_graph_store(root);
}

}  // namespace vantorel::graph::store
