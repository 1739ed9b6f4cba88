// The "graph" operation: the repository's orientation graph, projected in
// memory and answered whole.
#include <memory>

#include "engine/handlers.hpp"
#include "graph/projection.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"

namespace vantorel::engine {

EngineResponse handle_graph(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  std::shared_ptr<const graph::RepositoryGraph> projected;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    const repository::RepositoryContext context = repository::load_repository(handle);
    projected = std::make_shared<const graph::RepositoryGraph>(graph::repository_graph(context));
  }
  // The graph of a large tree is megabytes of JSON: it is written straight
  // into the response as that is sent, never held as text beside the graph.
  // A first pass with nothing kept finds whether it encodes at all, since
  // the answer cannot be taken back once under way; a graph that cannot be
  // written as JSON is answered as null.
  json::Writer check(json::Style::Compact, [](std::string_view) { return true; });
  graph::write(check, *projected);
  if (!std::move(check).finish()) return success_for_request(request, json::Value());
  return EngineResponse::success_streamed(request.request_id, protocol::ENGINE_VERSION,
                                          [projected](json::Writer& writer) { graph::write(writer, *projected); });
}

}  // namespace vantorel::engine
