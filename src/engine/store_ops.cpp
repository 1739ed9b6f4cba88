// The durable graph's lifecycle operations: "graph.build", "graph.status",
// "graph.verify" and "graph.disable".
#include "engine/handlers.hpp"
#include "engine/repository_writes.hpp"
#include "graph/store/build.hpp"
#include "graph/store/leftovers.hpp"
#include "graph/store/status.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"

namespace vantorel::engine {

namespace {

EngineResponse answer_status(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  json::Writer writer(json::Style::Compact);
  std::vector<types::Diagnostic> leftovers;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    graph::store::write(writer, graph::store::graph_status(handle));
    leftovers = graph::store::store_state_warnings(handle.root());
  }
  EngineResponse response = success_with_text(request, std::move(writer).finish());
  // Beside the verdict, not in it: a leftover is outside the graph and
  // changes nothing the status judges, but it must not be committed; a
  // store under "disabled" keeps its verdict, but nothing settles it
  // unasked.
  for (const types::Diagnostic& warning : leftovers) response.diagnostics.push_back(to_protocol_diagnostic(warning));
  return response;
}

}  // namespace

EngineResponse handle_graph_build(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  Result<graph::store::WithWarnings<graph::store::Manifest>, graph::store::GraphDiagnostic> built =
      fail(graph::store::GraphDiagnostic{});
  std::vector<types::Diagnostic> recovered;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    // Held until the store is written: one write at a time, so that what a
    // writer killed earlier left beside the store is told from a running
    // writer's work, and removed.
    auto writes = lock_and_recover(request, handle.root());
    if (!writes) return std::move(writes).error();
    recovered = std::move(writes->warnings);
    const repository::RepositoryContext context = repository::load_repository(handle);
    built = graph::store::build_durable_graph(context);
  }
  if (!built)
    return with_recovery_and_write_warnings(domain_failure_response(request, built.error().code, built.error().message),
                                            recovered);
  return with_recovery_and_write_warnings(success_with_text(request, graph::store::manifest_compact_text(built->value)),
                                          recovered, built->warnings);
}

// "graph.status" and "graph.verify" are one behaviour under two names.
EngineResponse handle_graph_status(const EngineRequest& request) { return answer_status(request); }
EngineResponse handle_graph_verify(const EngineRequest& request) { return answer_status(request); }

EngineResponse handle_graph_disable(const EngineRequest& request) {
  // The root as the request gives it: no handle, no repository load, so a
  // store can be removed where git or the records are unusable.
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  Result<void, graph::store::GraphDiagnostic> disabled;
  std::vector<types::Diagnostic> recovered;
  {
    auto writes = lock_and_recover(request, *root);
    if (!writes) return std::move(writes).error();
    recovered = std::move(writes->warnings);
    const DisableInProgress marked(*writes);
    if (marked.unmarked()) recovered.push_back(*marked.unmarked());
    disabled = graph::store::disable_durable_graph(*root);
  }
  if (!disabled)
    return with_recovery_and_write_warnings(
        domain_failure_response(request, disabled.error().code, disabled.error().message), recovered);
  json::Object result;
  result.append_unique("disabled", true);
  return with_recovery_and_write_warnings(success_for_request(request, json::Value(std::move(result))), recovered);
}

}  // namespace vantorel::engine
