// What every request that writes into a repository does first.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "engine/front.hpp"
#include "mutation/repository_lock.hpp"

namespace vantorel::engine {

// Takes the repository's lock, held by the caller until its writes are done
// (another request's writes wait for them), and first rolls back a work-item
// apply that a process holding it before never finished, so that no request
// builds on a half-applied tree. A repository without a git directory takes
// no lock. An unfinished apply that cannot be rolled back is the request's
// failed answer.
Result<std::optional<mutation::RepositoryLock>, EngineResponse> lock_and_recover(const EngineRequest& request,
                                                                                 const std::filesystem::path& root);

}  // namespace vantorel::engine
