// The durable graph as a query holds it: the verified shard texts kept in
// memory, every node and relation a view of its line, in the order and with
// the contents RepositoryGraph would give them, each record decoded only when
// it is first asked for. A query reaches a few hundred records of a store of
// a hundred thousand; building every record (and freeing it again) cost more
// than verifying the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/model/repository_graph.hpp"
#include "graph/store/shard_line.hpp"
#include "graph/store/verified_store.hpp"

namespace vantorel::graph::store {

// Not safe to read from several threads at once: a first read of a record
// decodes it into the graph's own storage.
class LoadedGraph {
 public:
  LoadedGraph() = default;
  LoadedGraph(LoadedGraph&&) noexcept = default;
  LoadedGraph& operator=(LoadedGraph&&) noexcept = default;
  LoadedGraph(const LoadedGraph&) = delete;
  LoadedGraph& operator=(const LoadedGraph&) = delete;

  // The records of a pass that kept node shards as lines (consumed):
  // nodes in ascending id order, a later shard's node replacing an earlier
  // one of the same id; relations in canonical order without duplicates.
  static LoadedGraph of_lines(ShardRecords&& records);
  // A graph already in memory, borrowed: it must outlive the result.
  static LoadedGraph viewing(const RepositoryGraph& graph);

  std::size_t node_count() const { return nodes_.size(); }
  std::string_view node_id(std::size_t i) const { return nodes_[i].view->id; }
  GraphNodeKind node_kind(std::size_t i) const { return nodes_[i].view->kind; }
  std::optional<std::string_view> node_source_path(std::size_t i) const { return nodes_[i].view->source_path; }
  // Decoded on first use; the reference holds for the graph's life.
  const GraphNode& node(std::size_t i) const;
  // What a search reads of a node, without decoding it where its line is in
  // the writer's form; the views hold for the graph's life.
  NodeTextsView node_texts(std::size_t i) const;
  // The same where no decoding is needed (none where it is): unlike the
  // rest, safe to call from several threads at once.
  std::optional<NodeTextsView> node_texts_without_decoding(std::size_t i) const;

  std::size_t edge_count() const { return edges_.size(); }
  std::string_view edge_from(std::size_t p) const { return edges_[p].ends->from; }
  std::string_view edge_to(std::size_t p) const { return edges_[p].ends->to; }
  const GraphEdge& edge(std::size_t p) const;

  // Every record decoded, as a graph of its own.
  RepositoryGraph decoded() const;

  // The threads the load ran on, for work over the views (never over the
  // records: see above) that callers may spread as well.
  unsigned workers() const { return workers_; }

 private:
  // A record's view (held by the shards below) and the record once decoded
  // (or given). Two words each: fresh memory costs a page fault a page.
  struct Node {
    const NodeLineView* view;
    mutable const GraphNode* record = nullptr;
  };
  struct Edge {
    const EdgeLineEnds* ends;
    mutable const GraphEdge* record = nullptr;
  };
  // The record of a line, decoded once into `into`.
  static const GraphEdge& decode(const Edge& edge, std::deque<GraphEdge>& into);

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  // What the views view, and the views themselves.
  std::vector<NodeShardLines> node_shards_;
  std::vector<EdgeShardEnds> edge_shards_;
  std::vector<std::vector<GraphEdge>> edge_records_;
  // Views of records given whole (sized once, never moved).
  std::vector<NodeLineView> node_views_;
  std::vector<EdgeLineEnds> edge_ends_;
  // Records decoded so far; a deque never moves what it holds.
  mutable std::deque<GraphNode> decoded_nodes_;
  mutable std::deque<GraphEdge> decoded_edges_;
  // Records decoded to order relations, one deque per thread of the load.
  std::vector<std::deque<GraphEdge>> decoded_in_load_;
  unsigned workers_ = 1;
};

}  // namespace vantorel::graph::store
