// The durable graph's maintenance operations: "graph.update" and
// "graph.reconcile-merge".
#include "engine/handlers.hpp"
#include "engine/repository_writes.hpp"
#include "graph/store/reconcile.hpp"
#include "graph/store/update.hpp"
#include "platform/heap.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"

namespace vantorel::engine {

EngineResponse handle_graph_update(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  // The stored graph is read, rebuilt and written on several threads at
  // once, each allocating tens of megabytes.
  platform::grow_heaps_in_large_steps();
  Result<graph::store::WithWarnings<graph::store::UpdateResult>, graph::store::GraphDiagnostic> updated =
      fail(graph::store::GraphDiagnostic{});
  std::vector<types::Diagnostic> recovered;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    // One write at a time, as for "graph.build".
    auto writes = lock_and_recover(request, handle.root());
    if (!writes) return std::move(writes).error();
    recovered = std::move(writes->warnings);
    // Only what projecting the graph reads is loaded, as for "graph": an
    // update projects the tree and nothing more (no texts of the records'
    // files, no read facts, the tracked paths only when asked for).
    const repository::RepositoryContext context =
        repository::load_repository(handle, repository::ContextUse::Projection);
    updated = graph::store::update_graph(context);
  }
  if (!updated)
    return with_recovery_and_write_warnings(
        domain_failure_response(request, updated.error().code, updated.error().message), recovered);
  return with_recovery_and_write_warnings(
      success_with_text(request, graph::store::update_result_compact_text(updated->value)), recovered,
      updated->warnings);
}

EngineResponse handle_graph_reconcile_merge(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  Result<graph::store::WithWarnings<graph::store::ReconcileOutcome>, graph::store::ReconcileError> outcome =
      fail(graph::store::ReconcileError{});
  std::vector<types::Diagnostic> recovered;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    auto writes = lock_and_recover(request, handle.root());
    if (!writes) return std::move(writes).error();
    recovered = std::move(writes->warnings);
    const repository::RepositoryContext context = repository::load_repository(handle);
    outcome = graph::store::reconcile_merge(handle, context);
  }
  if (!outcome) {
    const graph::store::ReconcileError& e = outcome.error();
    return with_recovery_and_write_warnings(domain_failure_response(request, std::string(e.code()), e.text()),
                                            recovered);
  }
  return with_recovery_and_write_warnings(
      success_with_text(request, graph::store::reconcile_outcome_compact_text(outcome->value)), recovered,
      outcome->warnings);
}

}  // namespace vantorel::engine
