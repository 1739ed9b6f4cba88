#include "graph/store/shard_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "graph/store/format.hpp"
#include "platform/process.hpp"

namespace vantorel::graph::store {

namespace {

int open_at(int dir_fd, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<void, platform::OsError> read_shard_into(const std::filesystem::path& root, std::string_view directory,
                                                std::string_view name, std::string& buffer) {
  buffer.clear();
  const platform::UniqueFd top(open_at(AT_FDCWD, root.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return fail(platform::last_os_error());
  const int walk = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY;
  const platform::UniqueFd store(open_at(top.get(), std::string(kStoreDirName), walk));
  if (!store.valid()) return fail(platform::last_os_error());
  const platform::UniqueFd dir(open_at(store.get(), std::string(directory), walk));
  if (!dir.valid()) return fail(platform::last_os_error());
  const platform::UniqueFd file(open_at(dir.get(), std::string(name), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return fail(platform::last_os_error());
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(platform::last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(platform::OsError{EISDIR});
  if (!S_ISREG(st.st_mode)) return fail(platform::OsError{EINVAL});
  // Read straight into the buffer; a file that grows meanwhile is read to
  // its end all the same.
  std::size_t size = 0;
  buffer.resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (size == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t n = ::read(file.get(), buffer.data() + size, buffer.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const platform::OsError error = platform::last_os_error();
      buffer.clear();
      return fail(error);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  buffer.resize(size);
  return {};
}

}  // namespace vantorel::graph::store
