#include "engine/repository_writes.hpp"

#include <utility>

#include "graph/store/leftovers.hpp"
#include "graph/store/writer.hpp"
#include "mutation/journal.hpp"
#include "mutation/scratch.hpp"
#include "types/capability_declaration.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::engine {

std::string disable_mark_name(std::string_view journal_name) {
  constexpr std::string_view kJournalSuffix = ".journal";
  std::string_view stem = journal_name;
  if (stem.size() > kJournalSuffix.size() && stem.substr(stem.size() - kJournalSuffix.size()) == kJournalSuffix)
    stem.remove_suffix(kJournalSuffix.size());
  return std::string(stem) + ".disabling";
}

namespace {

protocol::ProtocolDiagnostic warning_of(std::string_view code, std::string message,
                                        std::optional<std::string> path = std::nullopt) {
  types::Diagnostic warning = types::Diagnostic::warning(std::string(code), std::move(message));
  if (path) warning = std::move(warning).with_path(std::move(*path));
  // A recovery quotes paths and the system's words: bounded as every finding is.
  return to_protocol_diagnostic(types::bounded(std::move(warning)));
}

}  // namespace

DisableInProgress::DisableInProgress(const RepositoryWrites& writes) {
  if (!writes.lock) return;
  // Flushed with its directory before the declaration changes: a crash
  // after that finds it.
  const std::string mark = disable_mark_name(writes.lock->place.journal_name);
  if (auto made = writes.lock->place.directory.replace_child(mark, ""); !made) {
    unmarked_ = warning_of(kDisableUnmarkedCode,
                           "the mark of this disable could not be made beside the repository's lock (" +
                               (writes.lock->place.directory_path / mark).string() + ": " + made.error().text() +
                               "): it went on without it, so had it been cut short between declaring the graph "
                               "disabled and moving the store aside, no request would have finished it (\"validate\" "
                               "would warn \"graph.disable-unfinished\"; send \"graph.disable\" again)");
    return;
  }
  lock_ = &*writes.lock;
}

DisableInProgress::~DisableInProgress() {
  if (lock_ != nullptr) (void)lock_->place.directory.remove_child(disable_mark_name(lock_->place.journal_name));
}

namespace {

// Finishes the disable that a process holding the lock before was killed
// in, when its mark is there: a declaration that says "disabled" over a
// store still in place gets the rest of the disable (the store moved aside
// and removed), and the answer says so, since the store is gone; a
// declaration it never changed keeps its store, and nothing was done. The
// mark goes once that is settled; a store that cannot be moved keeps it,
// for the next request to try again, and the answer says that too.
std::optional<protocol::ProtocolDiagnostic> finish_killed_disable(const std::filesystem::path& root,
                                                                  const mutation::RepositoryLock& lock) {
  const std::string mark = disable_mark_name(lock.place.journal_name);
  auto found = lock.place.directory.child_metadata(mark);
  if (!found || !*found) return std::nullopt;
  std::optional<protocol::ProtocolDiagnostic> said;
  if (graph::store::disabled_over_store(root)) {
    if (auto removed = graph::store::remove_durable_store(root); !removed)
      return warning_of(graph::store::kDisableUnfinishedCode,
                        "a \"graph.disable\" whose process ended before it was done left " +
                            std::string(types::kCapabilityRelativePath) +
                            " saying \"disabled\" while the store zul/ is still in place, and finishing it failed (" +
                            removed.error().text() +
                            "): the next request that takes the lock tries again; or run \"graph.build\" to enable "
                            "the graph again",
                        std::string(types::kCapabilityRelativePath));
    said = warning_of(kDisableFinishedCode,
                      "the store zul/ was removed: a \"graph.disable\" whose process ended before it was done had "
                      "declared the graph disabled in " +
                          std::string(types::kCapabilityRelativePath) +
                          ", and this request finished it; commit the removal, or run \"graph.build\" to enable the "
                          "graph again",
                      "zul");
  }
  (void)lock.place.directory.remove_child(mark);
  return said;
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
  if (*recovered)
    writes.warnings.push_back(warning_of(mutation::kRecoveredCode, mutation::recovered_message(**recovered)));
  if (auto finished = finish_killed_disable(root, *writes.lock)) writes.warnings.push_back(std::move(*finished));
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
    // request reads it, not while its plan is made; one kept because git
    // cannot say whether it tracks it is named.
    for (const mutation::UnjudgedPlannerCopy& kept : mutation::remove_ended_planners_copies_in_tree(root))
      writes->warnings.push_back(
          warning_of(mutation::kPlannerCopyUnjudgedCode, mutation::planner_copy_unjudged_message(kept)));
  }
  return writes;
}

EngineResponse with_store_warnings(EngineResponse response, const std::vector<graph::store::GraphDiagnostic>& warnings) {
  for (const graph::store::GraphDiagnostic& warning : warnings)
    response.diagnostics.push_back(to_protocol_diagnostic(types::Diagnostic::warning(warning.code, warning.message)));
  return response;
}

EngineResponse reporting_recovery(EngineResponse response, const std::vector<protocol::ProtocolDiagnostic>& warnings) {
  if (warnings.empty()) return response;
  response.diagnostics.insert(response.diagnostics.begin(), warnings.begin(), warnings.end());
  if (response.result && response.result->is_object()) {
    json::Value* listed = response.result->as_object()->find("diagnostics");
    if (listed != nullptr && listed->is_array()) {
      json::Array* list = listed->as_array();
      json::Array first;
      first.reserve(warnings.size() + list->size());
      for (const protocol::ProtocolDiagnostic& warning : warnings) first.push_back(warning.to_value());
      for (json::Value& value : *list) first.push_back(std::move(value));
      *list = std::move(first);
    }
  }
  return response;
}

}  // namespace vantorel::engine
