#include "mutation/repository_lock.hpp"

#include <cerrno>

#include "platform/fs.hpp"
#include "repository/git_facts.hpp"

namespace vantorel::mutation {

namespace {

// Why the lock at `lock_path` could not be taken, for the person who must
// clear the way: what stands there when it is not a regular file (the
// system's words for that are "Too many levels of symbolic links" and
// "Invalid argument"), else the system's text.
std::string lock_failure(const platform::Directory* directory, const std::filesystem::path& lock_path,
                         const platform::OsError& error) {
  std::string reason = error.text();
  if (directory != nullptr) {
    if (auto found = directory->child_metadata(kLockFileName); found && *found) {
      switch ((*found)->type) {
        case platform::FileType::File: break;
        case platform::FileType::Directory: reason = "it is a directory, not a regular file"; break;
        case platform::FileType::Symlink: reason = "it is a symbolic link, not a regular file"; break;
        default: reason = "it is a pipe, a socket or a device, not a regular file"; break;
      }
      if ((*found)->type != platform::FileType::File) reason += "; remove it, and the next request makes the file";
    }
  }
  return "cannot take the repository's lock " + lock_path.string() + ": " + reason;
}

}  // namespace

std::optional<std::filesystem::path> lock_directory_path(const std::filesystem::path& root) {
  const std::filesystem::path entry = root / ".git";
  if (!platform::symlink_metadata(entry)) return std::nullopt;
  const std::optional<std::filesystem::path> git_dir = repository::resolve_git_dir(entry);
  if (!git_dir) return std::nullopt;
  auto meta = platform::metadata(*git_dir);
  if (!meta || meta->type != platform::FileType::Directory) return std::nullopt;
  auto real = platform::canonicalize(*git_dir);
  if (!real) return std::nullopt;
  return std::move(real).value();
}

Result<std::optional<RepositoryLock>, std::string> lock_repository(const std::filesystem::path& root) {
  auto real = lock_directory_path(root);
  if (!real) return std::optional<RepositoryLock>();
  const std::filesystem::path lock_path = *real / kLockFileName;
  // The directory is opened by its link-free path, so the lock file and the
  // journal beside it are reached through one descriptor of one directory.
  auto directory = platform::Directory::open(*real, platform::FinalLink::Refuse);
  if (!directory) return fail(lock_failure(nullptr, lock_path, directory.error()));
  auto lock = platform::FileLock::acquire(*directory, kLockFileName);
  if (!lock) return fail(lock_failure(&*directory, lock_path, lock.error()));
  return std::optional<RepositoryLock>(
      RepositoryLock{std::move(lock).value(), std::move(directory).value(), std::move(*real)});
}

LockProbe probe_repository_lock(const std::filesystem::path& root) {
  LockProbe probe;
  auto real = lock_directory_path(root);
  if (!real) return probe;
  auto directory = platform::Directory::open(*real, platform::FinalLink::Refuse);
  if (!directory) return probe;
  auto shared = platform::FileLock::try_shared(*directory, kLockFileName);
  if (!shared) {
    probe.held = shared.error().code == EWOULDBLOCK;
    return probe;
  }
  probe.shared = std::move(shared).value();
  return probe;
}

}  // namespace vantorel::mutation
