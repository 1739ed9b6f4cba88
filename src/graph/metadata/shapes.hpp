// The common shape of what every metadata adapter emits: one manifest node per
// accepted file, then for each fact its node and the edge that reaches it,
// every one carrying the file as its source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/extraction/adapter.hpp"

namespace vantorel::graph::metadata {

// One declared item of a manifest. Only `role`, `value` and `label` vary for
// most facts; the rest keeps the common defaults (a contains edge in the
// manifest's layer, from the manifest node, no roles).
struct FactSpec {
  std::string_view role;
  std::string_view value;
  std::string label;
  GraphEdgeKind edge_kind = GraphEdgeKind::Contains;
  std::optional<GraphLayer> edge_layer;  // none: the manifest's layer
  std::string_view node_role;            // empty: none
  std::string_view relation_role;        // empty: none
  const std::string* from = nullptr;     // none: the manifest node
};

// Collects the nodes and edges of one file in emission order. The manifest node
// always comes first in the node list, even when its label is known only at the
// end of the file.
class ManifestEmitter {
 public:
  ManifestEmitter(std::string_view path, GraphLayer layer, ManifestKind kind);

  const std::string& path() const { return path_; }
  const std::string& manifest_id() const { return nodes_.front().id; }
  void set_manifest_label(std::string label) { nodes_.front().label = std::move(label); }
  void set_manifest_role(std::string_view role);

  // Emits the fact node and its edge; returns the fact node's id, valid until
  // the next fact is emitted (the node list grows).
  const std::string& fact(const FactSpec& spec);
  std::size_t fact_count() const { return nodes_.size() - 1; }

  // The file's facts with the coverage complete.
  FileExtraction finish() &&;

 private:
  std::string path_;
  GraphLayer layer_;
  types::RecordRef source_;
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
};

}  // namespace vantorel::graph::metadata
