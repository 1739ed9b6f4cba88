#include "mutation/repository_lock.hpp"

#include "platform/fs.hpp"
#include "repository/git_facts.hpp"

namespace vantorel::mutation {

std::optional<platform::FileLock> lock_repository(const std::filesystem::path& root) {
  const std::filesystem::path entry = root / ".git";
  if (!platform::symlink_metadata(entry)) return std::nullopt;
  const std::optional<std::filesystem::path> git_dir = repository::resolve_git_dir(entry);
  if (!git_dir) return std::nullopt;
  auto meta = platform::metadata(*git_dir);
  if (!meta || meta->type != platform::FileType::Directory) return std::nullopt;
  auto lock = platform::FileLock::acquire(*git_dir / kLockFileName);
  if (!lock) return std::nullopt;
  return std::move(lock).value();
}

}  // namespace vantorel::mutation
