#include "graph/store/store_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/parallel.hpp"

namespace vantorel::graph::store {

namespace {

thread_local FaultInjector* current_injector = nullptr;

std::optional<OsError> injected(FsCall call, const fs::path& path) {
  if (current_injector == nullptr) return std::nullopt;
  return current_injector->before(call, path);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

int open_retrying(int dir_fd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result<void, OsError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

FaultInjector* set_fault_injector(FaultInjector* injector) {
  FaultInjector* previous = current_injector;
  current_injector = injector;
  return previous;
}

FaultInjector* current_fault_injector() { return current_injector; }

Result<void, OsError> make_directory(const fs::path& path) {
  if (auto e = injected(FsCall::CreateDir, path)) return fail(*e);
  if (::mkdir(path.c_str(), 0777) != 0) return fail(platform::last_os_error());
  return {};
}

Result<void, OsError> write_new_file(const fs::path& path, std::string_view bytes) {
  if (auto e = injected(FsCall::WriteFile, path)) return fail(*e);
  Fd fd(open_retrying(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.ok()) return fail(platform::last_os_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (auto e = injected(FsCall::SyncFile, path)) return fail(*e);
  if (::fsync(fd.get()) != 0) return fail(platform::last_os_error());
  return {};
}

Result<void, OsError> sync_directory(const fs::path& path) {
  if (auto e = injected(FsCall::SyncDir, path)) return fail(*e);
  Fd fd(open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return fail(platform::last_os_error());
  // Some file systems cannot flush a directory; their entries are as durable
  // as they get.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return fail(platform::last_os_error());
  return {};
}

Result<void, OsError> rename_entry(const fs::path& from, const fs::path& to) {
  if (auto e = injected(FsCall::Rename, from)) return fail(*e);
  return platform::rename_path(from, to);
}

Result<void, OsError> exchange_entries(const fs::path& a, const fs::path& b) {
  if (auto e = injected(FsCall::Exchange, a)) return fail(*e);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return fail(platform::last_os_error());
  return {};
}

Result<void, OsError> remove_tree(const fs::path& path) {
  if (auto e = injected(FsCall::RemoveTree, path)) return fail(*e);
  return platform::remove_dir_all(path);
}

namespace {

// The regular files directly inside the named subdirectories of `dir`, each
// with a descriptor of its directory (held in `held`), every directory
// opened without following links; what cannot be opened or listed is left
// out.
std::vector<std::pair<int, std::string>> regular_files_below(const fs::path& dir,
                                                             std::initializer_list<std::string_view> subdirectories,
                                                             std::vector<std::unique_ptr<Fd>>& held) {
  std::vector<std::pair<int, std::string>> files;
  Fd top(open_retrying(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!top.ok()) return files;
  for (std::string_view subdirectory : subdirectories) {
    const std::string name(subdirectory);
    auto sub = std::make_unique<Fd>(open_retrying(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!sub->ok()) continue;
    // The listing gets a descriptor of its own; the held one serves unlinkat.
    const int listed = ::fcntl(sub->get(), F_DUPFD_CLOEXEC, 0);
    if (listed < 0) continue;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
      ::close(listed);
      continue;
    }
    while (const dirent* entry = ::readdir(entries)) {
      if (entry->d_type != DT_REG) continue;  // anything else is left for remove_tree
      files.emplace_back(sub->get(), entry->d_name);
    }
    ::closedir(entries);
    held.push_back(std::move(sub));
  }
  return files;
}

}  // namespace

void release_cached_files_below(const fs::path& dir, std::initializer_list<std::string_view> subdirectories) {
  std::vector<std::unique_ptr<Fd>> held;
  for (const auto& [parent, name] : regular_files_below(dir, subdirectories, held)) {
    const Fd file(open_retrying(parent, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (file.ok()) (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
}

void unlink_files_below(const fs::path& dir, std::initializer_list<std::string_view> subdirectories,
                        unsigned workers) {
  std::vector<std::unique_ptr<Fd>> held;
  const std::vector<std::pair<int, std::string>> files = regular_files_below(dir, subdirectories, held);
  platform::parallel_for(files.size(), workers,
                         [&](std::size_t i) { (void)::unlinkat(files[i].first, files[i].second.c_str(), 0); });
}

Result<void, OsError> replace_file(const fs::path& path, std::string_view bytes) {
  if (auto e = injected(FsCall::ReplaceFile, path)) return fail(*e);
  return platform::write_file_atomic(path, bytes);
}

Result<platform::FileType, OsError> entry_type(const fs::path& path) {
  auto meta = platform::symlink_metadata(path);
  if (!meta) return fail(meta.error());
  return meta->type;
}

Result<std::string, OsError> read_below_root_no_follow(const fs::path& root,
                                                       std::initializer_list<std::string_view> components) {
  Fd dir(open_retrying(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return fail(platform::last_os_error());
  std::vector<std::unique_ptr<Fd>> held;
  int current = dir.get();
  std::size_t index = 0;
  for (std::string_view component : components) {
    const std::string name(component);
    const bool last = ++index == components.size();
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NOCTTY | O_NONBLOCK : O_DIRECTORY);
    auto next = std::make_unique<Fd>(open_retrying(current, name.c_str(), flags));
    if (!next->ok()) return fail(platform::last_os_error());
    current = next->get();
    held.push_back(std::move(next));
  }
  struct stat st;
  if (::fstat(current, &st) != 0) return fail(platform::last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(OsError{EISDIR});
  if (!S_ISREG(st.st_mode)) return fail(OsError{EINVAL});
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(current, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::last_os_error());
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace vantorel::graph::store
