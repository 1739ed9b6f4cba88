#include "engine/repository_writes.hpp"

#include <utility>

#include "graph/store/leftovers.hpp"
#include "mutation/journal.hpp"

namespace vantorel::engine {

namespace {

Result<RepositoryWrites, EngineResponse> take_lock_and_recover(const EngineRequest& request,
                                                               const std::filesystem::path& root) {
  RepositoryWrites writes;
  auto locked = mutation::lock_repository(root);
  if (!locked)
    return fail(domain_failure_response(request, std::string(mutation::kLockFailedCode), std::move(locked).error()));
  writes.lock = std::move(locked).value();
  if (!writes.lock) return writes;
  auto recovered = mutation::recover_unfinished_apply(root, *writes.lock);
  if (!recovered)
    return fail(domain_failure_response(request, "mutation.recovery-failed", std::move(recovered).error()));
  if (*recovered) {
    protocol::ProtocolDiagnostic warning;
    warning.code = std::string(mutation::kRecoveredCode);
    warning.severity = "warning";
    warning.message = mutation::recovered_message(**recovered);
    writes.recovered = std::move(warning);
  }
  return writes;
}

}  // namespace

Result<RepositoryWrites, EngineResponse> lock_and_recover(const EngineRequest& request,
                                                          const std::filesystem::path& root) {
  auto writes = take_lock_and_recover(request, root);
  // A store that a killed "graph.disable" moved aside (or a killed build's
  // temporary one) would otherwise wait for the next store write, which may
  // never come, and be committed meanwhile: every request that may write
  // removes it, once nothing else stands in its way.
  if (writes) graph::store::remove_ended_writers_leftovers(root);
  return writes;
}

EngineResponse with_store_warnings(EngineResponse response, const std::vector<graph::store::GraphDiagnostic>& warnings) {
  for (const graph::store::GraphDiagnostic& warning : warnings)
    response.diagnostics.push_back(to_protocol_diagnostic(types::Diagnostic::warning(warning.code, warning.message)));
  return response;
}

EngineResponse reporting_recovery(EngineResponse response, const std::optional<protocol::ProtocolDiagnostic>& recovered) {
  if (!recovered) return response;
  response.diagnostics.insert(response.diagnostics.begin(), *recovered);
  if (response.result && response.result->is_object()) {
    json::Value* listed = response.result->as_object()->find("diagnostics");
    if (listed != nullptr && listed->is_array()) {
      json::Array* list = listed->as_array();
      list->insert(list->begin(), recovered->to_value());
    }
  }
  return response;
}

}  // namespace vantorel::engine
