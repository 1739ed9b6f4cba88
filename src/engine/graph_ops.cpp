// The "graph" operation: the repository's orientation graph, projected in
// memory and answered whole.
#include "engine/handlers.hpp"
#include "graph/projection.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"

namespace vantorel::engine {

EngineResponse handle_graph(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  Result<std::string, std::string> encoded = std::string();
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    const repository::RepositoryContext context = repository::load_repository(handle);
    // The graph of a large tree is megabytes of JSON: stream it straight into
    // text rather than building a value first.
    json::Writer writer(json::Style::Compact);
    graph::write(writer, graph::repository_graph(context));
    encoded = std::move(writer).finish();
  }
  // A graph that cannot be written as JSON is answered as null.
  if (!encoded) return success_for_request(request, json::Value());
  return EngineResponse::success_encoded(request.request_id, protocol::ENGINE_VERSION, std::move(encoded).value());
}

}  // namespace vantorel::engine
