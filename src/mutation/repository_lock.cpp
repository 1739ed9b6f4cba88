#include "mutation/repository_lock.hpp"

#include "platform/fs.hpp"
#include "repository/git_facts.hpp"

namespace vantorel::mutation {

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

std::optional<RepositoryLock> lock_repository(const std::filesystem::path& root) {
  auto real = lock_directory_path(root);
  if (!real) return std::nullopt;
  // The directory is opened by its link-free path, so the lock file and the
  // journal beside it are reached through one descriptor of one directory.
  auto directory = platform::Directory::open(*real, platform::FinalLink::Refuse);
  if (!directory) return std::nullopt;
  auto lock = platform::FileLock::acquire(*real / kLockFileName);
  if (!lock) return std::nullopt;
  return RepositoryLock{std::move(lock).value(), std::move(directory).value(), std::move(*real)};
}

}  // namespace vantorel::mutation
