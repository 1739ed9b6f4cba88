#include "engine/repository_writes.hpp"

#include <utility>

#include "graph/store/leftovers.hpp"
#include "graph/store/writer.hpp"
#include "mutation/journal.hpp"
#include "mutation/scratch.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::engine {

std::string disable_mark_name(std::string_view journal_name) {
  constexpr std::string_view kJournalSuffix = ".journal";
  std::string_view stem = journal_name;
  if (stem.size() > kJournalSuffix.size() && stem.substr(stem.size() - kJournalSuffix.size()) == kJournalSuffix)
    stem.remove_suffix(kJournalSuffix.size());
  return std::string(stem) + ".disabling";
}

DisableInProgress::DisableInProgress(const RepositoryWrites& writes) {
  if (!writes.lock) return;
  // Flushed with its directory before the declaration changes: a crash
  // after that finds it.
  if (writes.lock->place.directory.replace_child(disable_mark_name(writes.lock->place.journal_name), "").ok())
    lock_ = &*writes.lock;
}

DisableInProgress::~DisableInProgress() {
  if (lock_ != nullptr) (void)lock_->place.directory.remove_child(disable_mark_name(lock_->place.journal_name));
}

namespace {

// Finishes the disable that a process holding the lock before was killed
// in, when its mark is there: a declaration that says "disabled" over a
// store still in place gets the rest of the disable (the store moved aside
// and removed); a declaration it never changed keeps its store. The mark
// goes once that is settled; a store that cannot be moved keeps it, for
// the next request to try again.
void finish_killed_disable(const std::filesystem::path& root, const mutation::RepositoryLock& lock) {
  const std::string mark = disable_mark_name(lock.place.journal_name);
  auto found = lock.place.directory.child_metadata(mark);
  if (!found || !*found) return;
  if (graph::store::disabled_over_store(root) && !graph::store::remove_durable_store(root)) return;
  (void)lock.place.directory.remove_child(mark);
}

Result<RepositoryWrites, EngineResponse> take_lock_and_recover(const EngineRequest& request,
                                                               const std::filesystem::path& root) {
  RepositoryWrites writes;
  auto locked = mutation::lock_repository(root);
  // The texts below quote paths the repository names (what a `.git` file
  // says, up to a mebibyte, say): each is cut as a finding's message is.
  if (!locked)
    return fail(domain_failure_response(request, std::string(mutation::kLockFailedCode),
                                        types::cut_message(std::move(locked).error())));
  writes.lock = std::move(locked).value();
  if (!writes.lock) return writes;
  auto recovered = mutation::recover_unfinished_apply(root, *writes.lock);
  if (!recovered)
    return fail(
        domain_failure_response(request, "mutation.recovery-failed", types::cut_message(std::move(recovered).error())));
  if (*recovered) {
    protocol::ProtocolDiagnostic warning;
    warning.code = std::string(mutation::kRecoveredCode);
    warning.severity = "warning";
    warning.message = types::cut_message(mutation::recovered_message(**recovered));
    writes.recovered = std::move(warning);
  }
  finish_killed_disable(root, *writes.lock);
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
  if (writes) {
    graph::store::remove_ended_writers_leftovers(root);
    // Where the temporary directory lies inside the tree, an ended
    // planner's copy there is read with the tree: gone before this
    // request reads it, not while its plan is made.
    mutation::remove_ended_planners_copies_in_tree(root);
  }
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
