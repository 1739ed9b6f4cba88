#include "engine/repository_writes.hpp"

#include <utility>

#include "mutation/journal.hpp"

namespace vantorel::engine {

Result<std::optional<mutation::RepositoryLock>, EngineResponse> lock_and_recover(const EngineRequest& request,
                                                                                 const std::filesystem::path& root) {
  std::optional<mutation::RepositoryLock> lock = mutation::lock_repository(root);
  if (lock) {
    if (auto recovered = mutation::recover_unfinished_apply(root, *lock); !recovered)
      return fail(domain_failure_response(request, "mutation.recovery-failed", std::move(recovered).error()));
  }
  return lock;
}

}  // namespace vantorel::engine
