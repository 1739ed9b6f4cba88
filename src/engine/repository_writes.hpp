// What every request that writes into a repository does first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/front.hpp"
#include "graph/store/format.hpp"
#include "mutation/repository_lock.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::engine {

// The repository's lock held for a request (none for a root in no
// repository), and what taking it did or kept that the request's answer
// must say, as warnings in this order: "mutation.recovered" when it met an
// unfinished apply (what was restored or removed, or what was left as it
// is), "graph.disable-finished" or "graph.disable-unfinished" when it met a
// disable that a killed process left unfinished, and one
// "mutation.planner-copy-unjudged" per copy of an ended planner it kept
// because git could not say whether it tracks it. They stay findings until
// the answer is written (see with_recovery_and_write_warnings).
struct RepositoryWrites {
  std::optional<mutation::RepositoryLock> lock;
  std::vector<types::Diagnostic> warnings;
};

// Takes the repository's lock, held by the caller until its writes are done
// (another request's writes wait for them), and first rolls back a work-item
// apply that a process holding it before never finished, so that no request
// builds on a half-applied tree. A root in no repository takes no lock; one
// whose lock cannot be taken, or whose ".git" git would not accept (see
// `lock_repository`), is the request's failed answer
// ("mutation.lock-failed"), as is an unfinished apply that cannot be rolled
// back: the request then writes nothing. Then finishes a "graph.disable"
// that a process holding the lock before was killed in (see
// DisableInProgress), removes what writers that no longer run left beside
// the store and beside the files they replace, and nothing of it that git
// tracks (graph/store/leftovers.hpp), and the copies of ended planners where
// the temporary directory lies inside the tree (mutation/scratch.hpp).
Result<RepositoryWrites, EngineResponse> lock_and_recover(const EngineRequest& request,
                                                          const std::filesystem::path& root);

// The mark a "graph.disable" keeps beside the repository's lock from before
// it declares the graph disabled until the store is out of the way, made
// on construction and removed on destruction (best effort both). A disable
// killed in between leaves it: the next request that takes the lock then
// finds the declaration saying "disabled" over a store that stays, and
// finishes the disable (moves the store aside and removes it), or, when the
// declaration was never changed, merely drops the mark. Nothing for a root
// in no repository, which has no lock: there, "validate" and
// "graph.status" warn of the state. A mark that cannot be made is said, by
// the warning "graph.disable-unmarked", and the disable goes on without it.
class DisableInProgress {
 public:
  explicit DisableInProgress(const RepositoryWrites& writes);
  ~DisableInProgress();
  DisableInProgress(const DisableInProgress&) = delete;
  DisableInProgress& operator=(const DisableInProgress&) = delete;

  // The warning of a mark that could not be made, if so.
  const std::optional<types::Diagnostic>& unmarked() const { return unmarked_; }

 private:
  const mutation::RepositoryLock* lock_ = nullptr;  // none when no mark was made
  std::optional<types::Diagnostic> unmarked_;
};

// The mark's name beside a root's journal of the name `journal_name`.
std::string disable_mark_name(std::string_view journal_name);

// The codes of what a request says of a disable it finished or met.
inline constexpr std::string_view kDisableFinishedCode = "graph.disable-finished";
inline constexpr std::string_view kDisableUnmarkedCode = "graph.disable-unmarked";

// The answer of a request that took the lock, whatever it is, with the
// warnings of what taking the lock did or kept (`recovered`) and those of a
// store write that went on (`written`, graph::store::WithWarnings) added to
// its own findings: all enter the one door of an answer's findings
// (types/held_findings.hpp) in the order they arose, `recovered`, then the
// answer's own (a domain failure's), then `written`. The answer lists them
// in that order, within `bounds` (the answer's, unless a test lowers them),
// the errors first when not all fit, and then the info
// "diagnostics.not-listed" saying how many it leaves out; among its own
// diagnostics, and among its result's when that is an object that lists the
// same ones (a domain failure). Each finding takes the client's form once,
// there. Unchanged when neither `recovered` nor `written` holds any. A
// work-item change's plan takes `recovered` in instead, among its own
// findings (mutation::complete_plan).
EngineResponse with_recovery_and_write_warnings(EngineResponse response,
                                                const std::vector<types::Diagnostic>& recovered,
                                                const std::vector<graph::store::GraphDiagnostic>& written = {},
                                                types::ListBounds bounds = {});

}  // namespace vantorel::engine
