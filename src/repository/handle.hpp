// The handle every repository operation starts from: the canonical root and
// the git runner shared by all queries of the request.
#pragma once

#include <filesystem>
#include <memory>

#include "repository/git.hpp"
#include "types/plan_token.hpp"

namespace vantorel::repository {

class RepositoryHandle {
 public:
  // The root is made canonical here, once (a root that does not exist keeps
  // its lexically cleaned absolute form). Never fails.
  RepositoryHandle(const std::filesystem::path& root, SharedGitRunner git);

  // The normalised absolute root; files are addressed by joining onto it.
  const std::filesystem::path& root() const { return root_; }
  // The runner of every git query made for this repository.
  const GitRunner& git() const { return *git_; }
  const SharedGitRunner& shared_git() const { return git_; }

  // Loads the git facts anew and condenses them into the identity.
  types::RepositoryIdentity identity() const;

 private:
  std::filesystem::path root_;
  SharedGitRunner git_;
};

// The handle of a request's root with a native git runner of the default limit.
RepositoryHandle open_repository_handle(const std::filesystem::path& root);

// A copy of the handle: same root, same runner.
inline RepositoryHandle clone_repository_handle(const RepositoryHandle& handle) { return handle; }

}  // namespace vantorel::repository
