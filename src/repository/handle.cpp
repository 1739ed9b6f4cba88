/*
 * Pairs a normalised root with a shared git runner; for the identity the handle passes itself to
 * the fact loader, so it stores no facts of its own.
 */
#include "repository/handle.hpp"

#include "repository/git_facts.hpp"
#include "repository/paths.hpp"

namespace vantorel::repository {

RepositoryHandle::RepositoryHandle(const std::filesystem::path& root, SharedGitRunner git)
    : root_(normalize_path(root)), git_(std::move(git)) {}

types::RepositoryIdentity RepositoryHandle::identity() const {
  return make_repository_identity(root_, load_git_facts(*this));
}

RepositoryHandle open_repository_handle(const std::filesystem::path& root) {
  return RepositoryHandle(root, NativeGitRunner::shared(NativeGitRunner::default_runner()));
}

}  // namespace vantorel::repository
