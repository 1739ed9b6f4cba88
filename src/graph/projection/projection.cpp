#include "graph/projection/projection.hpp"

#include "graph/projection/governance.hpp"
#include "graph/semantic/catalog.hpp"

namespace vantorel::graph {

std::pair<RepositoryGraph, SourceProjection> project_structure(const repository::RepositoryContext& context,
                                                               Listing listing) {
  // The walk made while loading the context serves the file listing too.
  const repository::RootWalk* walk = listing == Listing::AsLoaded ? context.root_walk() : nullptr;
  SourceProjection sources = walk != nullptr && walk->root == context.repository().root()
                                 ? project_sources(context.repository(), *walk, context.git())
                                 : project_sources(context.repository(), context.git());
  RepositoryGraph graph = project_governance(context, sources);
  return {std::move(graph), std::move(sources)};
}

RepositoryProjection project_repository(const repository::RepositoryContext& context, Listing listing) {
  auto [graph, sources] = project_structure(context, listing);
  SemanticCoverage coverage = extract_semantic_layer(graph, context.repository(), sources);
  canonicalize_edges(graph);
  std::string fingerprint = source_projection_fingerprint(sources);
  return RepositoryProjection{std::move(graph), std::move(fingerprint), std::move(coverage)};
}

RepositoryGraph project_repository_graph(const repository::RepositoryContext& context) {
  // The graph of project_repository, without the coverage and the
  // fingerprint it would drop; the listing is released as soon as the facts
  // are drawn from it, before the relations are sorted.
  auto [graph, sources] = project_structure(context);
  // Past the structure layers the digests serve only the coverage and the
  // fingerprint, neither of which is kept here.
  for (SourceFileEntry& file : sources.files) std::string().swap(file.digest);
  extract_semantic_facts(graph, context.repository(), sources.files);
  std::vector<SourceFileEntry>().swap(sources.files);
  canonicalize_edges(graph);
  return std::move(graph);
}

RepositoryGraph repository_graph(const repository::RepositoryContext& context) {
  return project_repository_graph(context);
}

}  // namespace vantorel::graph
