// What every request that writes into a repository does first.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "engine/front.hpp"
#include "graph/store/format.hpp"
#include "mutation/repository_lock.hpp"

namespace vantorel::engine {

// The repository's lock held for a request (none for a root in no
// repository), and the warning "mutation.recovered" when taking it met an
// unfinished apply: what was restored or removed, or what was left as it is.
struct RepositoryWrites {
  std::optional<mutation::RepositoryLock> lock;
  std::optional<protocol::ProtocolDiagnostic> recovered;
};

// Takes the repository's lock, held by the caller until its writes are done
// (another request's writes wait for them), and first rolls back a work-item
// apply that a process holding it before never finished, so that no request
// builds on a half-applied tree. A root in no repository takes no lock; one
// whose lock cannot be taken, or whose ".git" git would not accept (see
// `lock_repository`), is the request's failed answer
// ("mutation.lock-failed"), as is an unfinished apply that cannot be rolled
// back: the request then writes nothing. Then removes what store writers
// that no longer run left beside the store, and nothing of it that git
// tracks (graph/store/leftovers.hpp).
Result<RepositoryWrites, EngineResponse> lock_and_recover(const EngineRequest& request,
                                                          const std::filesystem::path& root);

// The request's answer, whatever it is, with the recovery's warning first
// among its diagnostics, and first among its result's when the result is an
// object that lists diagnostics (a domain failure). Unchanged without one.
EngineResponse reporting_recovery(EngineResponse response, const std::optional<protocol::ProtocolDiagnostic>& recovered);

// A store writer's successful answer with the warnings of a write that went
// on (graph::store::check_not_ignored), in their order.
EngineResponse with_store_warnings(EngineResponse response, const std::vector<graph::store::GraphDiagnostic>& warnings);

}  // namespace vantorel::engine
