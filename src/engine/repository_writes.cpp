#include "engine/repository_writes.hpp"

#include <utility>

#include "graph/store/leftovers.hpp"
#include "graph/store/writer.hpp"
#include "mutation/journal.hpp"
#include "mutation/scratch.hpp"
#include "types/capability_declaration.hpp"
#include "types/finding_bounds.hpp"
#include "types/held_findings.hpp"

namespace vantorel::engine {

std::string disable_mark_name(std::string_view journal_name) {
  constexpr std::string_view kJournalSuffix = ".journal";
  std::string_view stem = journal_name;
  if (stem.size() > kJournalSuffix.size() && stem.substr(stem.size() - kJournalSuffix.size()) == kJournalSuffix)
    stem.remove_suffix(kJournalSuffix.size());
  return std::string(stem) + ".disabling";
}

namespace {

types::Diagnostic warning_of(std::string_view code, std::string message,
                             std::optional<std::string> path = std::nullopt) {
  types::Diagnostic warning = types::Diagnostic::warning(std::string(code), std::move(message));
  if (path) warning = std::move(warning).with_path(std::move(*path));
  // A recovery quotes paths and the system's words: bounded as every finding is.
  return types::bounded(std::move(warning));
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
std::optional<types::Diagnostic> finish_killed_disable(const std::filesystem::path& root,
                                                       const mutation::RepositoryLock& lock) {
  const std::string mark = disable_mark_name(lock.place.journal_name);
  auto found = lock.place.directory.child_metadata(mark);
  if (!found || !*found) return std::nullopt;
  std::optional<types::Diagnostic> said;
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

namespace {

// How a write's answer lists its findings: in the order they arose, the
// errors first when not all fit.
struct InTheOrderTheyArose {
  static constexpr std::size_t kRanks = 3;
  static std::size_t rank(const types::Diagnostic& d) { return static_cast<std::size_t>(d.severity); }
  static bool before(const types::Diagnostic&, const types::Diagnostic&) { return false; }
  static types::Diagnostic bounded(types::Diagnostic d) { return types::bounded(std::move(d)); }
  static std::size_t bytes(const types::Diagnostic& d) { return types::encoded_bytes(d); }
};

types::Severity severity_of(std::string_view text) {
  if (text == "warning") return types::Severity::Warning;
  if (text == "info") return types::Severity::Info;
  return types::Severity::Error;
}

// An answer's own diagnostic, already in the client's form, as a finding to
// be held with the warnings.
types::Diagnostic diagnostic_of(const protocol::ProtocolDiagnostic& p) {
  types::Diagnostic d = types::Diagnostic::make(severity_of(p.severity), p.code, p.message);
  d.path = p.path;
  d.record = p.record;
  d.field = p.field;
  if (!p.related_records.empty()) d.related_records = p.related_records;
  if (!p.suggested_actions.empty()) d.suggested_actions = p.suggested_actions;
  return d;
}

}  // namespace

EngineResponse with_recovery_and_write_warnings(EngineResponse response,
                                                const std::vector<types::Diagnostic>& recovered,
                                                const std::vector<graph::store::GraphDiagnostic>& written,
                                                types::ListBounds bounds) {
  if (recovered.empty() && written.empty()) return response;
  types::FindingHolder<types::Diagnostic, InTheOrderTheyArose> findings(bounds);
  for (const types::Diagnostic& warning : recovered) findings.add(warning);
  for (const protocol::ProtocolDiagnostic& own : response.diagnostics) findings.add(diagnostic_of(own));
  for (const graph::store::GraphDiagnostic& warning : written)
    findings.add(types::Diagnostic::warning(warning.code, warning.message));
  const std::uint64_t more = findings.left_out();
  const bool by_count = findings.count_bound_met();
  std::vector<protocol::ProtocolDiagnostic> listed;
  for (const types::Diagnostic& d : std::move(findings).take_in_order()) listed.push_back(to_protocol_diagnostic(d));
  if (more > 0)
    listed.push_back(to_protocol_diagnostic(types::Diagnostic::info(
        std::string(types::kNotListedCode),
        types::not_listed_message(more, by_count, bounds.findings, bounds.bytes))));
  if (response.result && response.result->is_object()) {
    json::Value* own = response.result->as_object()->find("diagnostics");
    if (own != nullptr && own->is_array()) {
      json::Array values;
      values.reserve(listed.size());
      for (const protocol::ProtocolDiagnostic& d : listed) values.push_back(d.to_value());
      *own->as_array() = std::move(values);
    }
  }
  response.diagnostics = std::move(listed);
  return response;
}

}  // namespace vantorel::engine
