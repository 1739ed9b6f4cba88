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
#include <span>
#include <unordered_map>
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
  std::string_view node_id(std::size_t i) const { return nodes_[i]->id; }
  GraphNodeKind node_kind(std::size_t i) const { return nodes_[i]->kind; }
  std::optional<std::string_view> node_source_path(std::size_t i) const { return nodes_[i]->source_path; }
  // Decoded on first use; the reference holds for the graph's life.
  const GraphNode& node(std::size_t i) const;
  // What a search reads of a node, without decoding it where its line is in
  // the writer's form; a line that must be decoded (one with escapes) is
  // decoded into `scratch` rather than into the graph. Unlike the rest, safe
  // to call from several threads at once. The views hold while `scratch`
  // and the graph do.
  NodeTextsView node_texts(std::size_t i, GraphNode& scratch) const;
  // The node's stored line, or nothing for a graph viewed in memory. Safe
  // to call from several threads at once.
  std::string_view node_line(std::size_t i) const { return nodes_[i]->line; }

  std::size_t edge_count() const { return edges_.size(); }
  std::string_view edge_from(std::size_t p) const { return edges_[p]->from; }
  std::string_view edge_to(std::size_t p) const { return edges_[p]->to; }
  const GraphEdge& edge(std::size_t p) const;

  // Every id the graph names, of its nodes and of its relations' ends alike
  // (governance relations may name a record that has no node), each once,
  // in byte order: an id's number is its place in this list, so that id
  // order is number order.
  static constexpr std::uint32_t kNoNode = EdgeLineEnds::kNoNumber;
  std::size_t id_count() const { return id_texts_.empty() ? nodes_.size() : id_texts_.size(); }
  std::string_view id_text(std::uint32_t id) const { return id_texts_.empty() ? nodes_[id]->id : id_texts_[id]; }
  // The low half of the id's std::hash.
  std::uint32_t id_hash(std::uint32_t id) const { return id_hashes_.empty() ? nodes_[id]->id_hash : id_hashes_[id]; }
  // The node of the id, or kNoNode.
  std::uint32_t node_of_id(std::uint32_t id) const { return node_of_id_.empty() ? id : node_of_id_[id]; }
  // The numbers of a relation's ends.
  std::uint32_t edge_from_id(std::size_t p) const { return edges_[p]->from_number; }
  std::uint32_t edge_to_id(std::size_t p) const { return edges_[p]->to_number; }

  // Every record decoded, as a graph of its own.
  RepositoryGraph decoded() const;

  // The threads the load ran on, for work over the views (never over the
  // records: see above) that callers may spread as well.
  unsigned workers() const { return workers_; }

 private:
  // The records of the positions that have one: every position where the
  // records were given whole, else those decoded so far. A query decodes a
  // few hundred records of a hundred thousand: a word for each position
  // would cost more memory than they do.
  template <class Record>
  class RecordsAt {
   public:
    void give_all(std::vector<const Record*> records) { whole_ = std::move(records); }
    const Record* at(std::size_t position) const {
      if (!whole_.empty()) return whole_[position];
      const auto it = decoded_.find(static_cast<std::uint32_t>(position));
      return it == decoded_.end() ? nullptr : it->second;
    }
    void set(std::size_t position, const Record* record) {
      decoded_.emplace(static_cast<std::uint32_t>(position), record);
    }

   private:
    std::vector<const Record*> whole_;
    std::unordered_map<std::uint32_t, const Record*> decoded_;
  };

  // The ends of every relation in `edges`, numbered as node positions (or
  // kNoNode), renumbered as ids, the list of ids made.
  void number_ids(std::span<EdgeLineEnds* const> edges, unsigned workers);
  // Puts the relations (their ends numbered as ids; `given`, when not
  // empty, the record of each) into the canonical order as `edges_`, each
  // once.
  void order_edges(std::span<EdgeLineEnds* const> all, std::span<const GraphEdge* const> given, unsigned workers);

  // Each record's view, held by the shards below (or by the views below).
  std::vector<const NodeLineView*> nodes_;
  std::vector<const EdgeLineEnds*> edges_;
  // The ids where some relation end has no node; all empty where every id
  // is a node's, the node's position being its number.
  std::vector<std::string_view> id_texts_;
  std::vector<std::uint32_t> id_hashes_;
  std::vector<std::uint32_t> node_of_id_;
  mutable RecordsAt<GraphNode> node_records_;
  mutable RecordsAt<GraphEdge> edge_records_at_;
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
