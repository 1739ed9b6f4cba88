// One change to a repository's work items at a time: requests of separate
// processes take an exclusive lock before they load the repository and hold
// it until their apply is done, so two plans never interleave.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/directory.hpp"

namespace vantorel::mutation {

// The lock file's name inside the git directory.
inline constexpr std::string_view kLockFileName = "vantorel-mutation.lock";

// A held lock and the directory it lives in, where an apply also keeps its
// journal. The lock is released when the object is dropped.
struct RepositoryLock {
  platform::FileLock file;
  platform::Directory directory;
  std::filesystem::path directory_path;
};

// The link-free path of the worktree's git directory, where the lock lives;
// none for a root without one. Makes nothing.
std::optional<std::filesystem::path> lock_directory_path(const std::filesystem::path& root);

// Waits for and takes the lock of the repository at `root`. The lock file
// lives in the worktree's git directory (".git", or the one a ".git" file
// names), never in the working tree; a root without a git directory, or one
// where the lock file cannot be made, takes none.
std::optional<RepositoryLock> lock_repository(const std::filesystem::path& root);

}  // namespace vantorel::mutation
