/*
 * Builds the graph records of one file in two growing lists, which finish() moves into the result.
 * The constructor puts the manifest node in slot zero, and its later label and role, like the
 * default start of each edge, go through that slot.
 */
#include "graph/metadata/shapes.hpp"

#include "graph/metadata/identifiers.hpp"

namespace vantorel::graph::metadata {

ManifestEmitter::ManifestEmitter(std::string_view path, GraphLayer layer, ManifestKind kind)
    : path_(path), layer_(layer), source_(file_record_ref(path)) {
  GraphNode manifest;
  manifest.id = manifest_node_id(path);
  manifest.kind = GraphNodeKind::Manifest;
  manifest.layer = layer;
  manifest.source = source_;
  manifest.manifest_kind = kind;
  nodes_.push_back(std::move(manifest));
}

void ManifestEmitter::set_manifest_role(std::string_view role) { nodes_.front().node_role = node_role_new(role); }

const std::string& ManifestEmitter::fact(const FactSpec& spec) {
  GraphNode node;
  // The id rests on path, role and value, not on the label, so callers must put whatever tells two
  // facts apart into the value.
  node.id = manifest_fact_id(path_, spec.role, spec.value);
  node.kind = GraphNodeKind::Manifest;
  node.label = spec.label;
  node.layer = layer_;
  node.source = source_;
  if (!spec.node_role.empty()) node.node_role = node_role_new(spec.node_role);

  GraphEdge edge;
  // Copied before the node list grows below, because `from` may point at an id stored in that
  // list.
  edge.from = spec.from != nullptr ? *spec.from : nodes_.front().id;
  edge.to = node.id;
  edge.kind = spec.edge_kind;
  edge.layer = spec.edge_layer.value_or(layer_);
  edge.derivation = DerivationClass::Manifest;
  edge.source = source_;
  if (!spec.relation_role.empty()) edge.relation_role = relation_role_new(spec.relation_role);

  edges_.push_back(std::move(edge));
  nodes_.push_back(std::move(node));
  return nodes_.back().id;
}

FileExtraction ManifestEmitter::finish() && {
  FileExtraction extraction;
  extraction.nodes = std::move(nodes_);
  extraction.edges = std::move(edges_);
  extraction.coverage = FileCoverage::complete();
  return extraction;
}

}  // namespace vantorel::graph::metadata
