// The "graph" operation: the repository's orientation graph, projected in
// memory and answered whole.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/handlers.hpp"
#include "graph/projection/projection.hpp"
#include "platform/parallel.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"

namespace vantorel::engine {

namespace {

// Whether the whole graph writes as JSON (every text valid UTF-8), found by
// writing it into writers that keep nothing. The graph of a large tree is
// millions of records, so the pass is shared between threads, each writing
// one slice of the nodes and one of the relations; the answer is the same
// as one writer's over everything, since a record's text depends on nothing
// written before it.
bool graph_encodes(const graph::RepositoryGraph& graph) {
  using NodeIt = decltype(graph.nodes.begin());
  constexpr unsigned kMaxEncodingThreads = 8;
  const std::size_t slices = std::min<std::size_t>(
      platform::worker_count(0, kMaxEncodingThreads), std::max<std::size_t>(1, (graph.nodes.size() + graph.edges.size()) / 65536));
  // Slice boundaries of the nodes, found in one pass over the ordered map.
  std::vector<NodeIt> node_bounds;
  node_bounds.reserve(slices + 1);
  {
    const std::size_t per_slice = (graph.nodes.size() + slices - 1) / slices;
    std::size_t at = 0;
    for (auto it = graph.nodes.begin(); it != graph.nodes.end(); ++it, ++at)
      if (per_slice != 0 && at % per_slice == 0) node_bounds.push_back(it);
    while (node_bounds.size() < slices + 1) node_bounds.push_back(graph.nodes.end());
  }
  std::atomic<bool> encodes{true};
  auto check_slice = [&](std::size_t s) {
    json::Writer writer(json::Style::Compact, [](std::string_view) { return true; });
    writer.begin_object();
    for (auto it = node_bounds[s]; it != node_bounds[s + 1]; ++it) {
      writer.key(it->first);
      graph::write(writer, it->second);
    }
    writer.end_object();
    writer.begin_array();
    const std::size_t first = graph.edges.size() * s / slices;
    const std::size_t last = graph.edges.size() * (s + 1) / slices;
    for (std::size_t i = first; i < last; ++i) graph::write(writer, graph.edges[i]);
    writer.end_array();
    if (!std::move(writer).finish()) encodes = false;
  };
  platform::parallel_for(slices, static_cast<unsigned>(slices), check_slice);
  return encodes;
}

// Up to this many nodes and relations (a few megabytes of JSON), the answer
// is held as text once rather than written twice (a check, then the answer).
constexpr std::size_t kBufferedRecords = 32768;
// Room reserved per record for such a text: a record writes to a few hundred
// bytes, so the text is built in place instead of being copied at every
// doubling into freshly faulted memory (pages of the reservation that are
// never written are never touched, so reserving generously costs nothing).
constexpr std::size_t kReservedBytesPerRecord = 512;

}  // namespace

EngineResponse handle_graph(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  std::shared_ptr<const graph::RepositoryGraph> projected;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    // Only what the projection reads is loaded (no texts of the records'
    // files, no read facts, no list of tracked paths).
    const repository::RepositoryContext context =
        repository::load_repository(handle, repository::ContextUse::Projection);
    projected = std::make_shared<const graph::RepositoryGraph>(graph::repository_graph(context));
  }
  // A small graph is written once, into a text that is then sent whole (a
  // graph that cannot be written as JSON is answered as null).
  if (projected->nodes.size() + projected->edges.size() <= kBufferedRecords) {
    json::Writer writer(json::Style::Compact);
    writer.buffer().reserve((projected->nodes.size() + projected->edges.size()) * kReservedBytesPerRecord);
    graph::write(writer, *projected);
    projected.reset();
    auto text = std::move(writer).finish();
    if (!text) return success_for_request(request, json::Value());
    return EngineResponse::success_streamed(
        request.request_id, protocol::ENGINE_VERSION,
        [answer = std::make_shared<const std::string>(std::move(text).value())](json::Writer& out) {
          out.raw(*answer);
        });
  }
  // The graph of a large tree is megabytes of JSON: it is written straight
  // into the response as that is sent, never held as text beside the graph.
  // A first pass with nothing kept finds whether it encodes at all, since
  // the answer cannot be taken back once under way; a graph that cannot be
  // written as JSON is answered as null.
  if (!graph_encodes(*projected)) return success_for_request(request, json::Value());
  return EngineResponse::success_streamed(request.request_id, protocol::ENGINE_VERSION,
                                          [projected](json::Writer& writer) { graph::write(writer, *projected); });
}

}  // namespace vantorel::engine
