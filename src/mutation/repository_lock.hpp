// One change to a repository's work items at a time: requests of separate
// processes take an exclusive lock before they load the repository and hold
// it until their apply is done, so two plans never interleave.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/dir_handle.hpp"

namespace vantorel::mutation {

// The lock file's name inside the git directory.
inline constexpr std::string_view kLockFileName = "vantorel-mutation.lock";

// Waits for and takes the lock of the repository at `root`. The lock file
// lives in the worktree's git directory (".git", or the one a ".git" file
// names), never in the working tree; a root without a git directory, or one
// where the lock file cannot be made, takes none.
std::optional<platform::FileLock> lock_repository(const std::filesystem::path& root);

}  // namespace vantorel::mutation
