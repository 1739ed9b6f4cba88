// Making and removing the generated repositories benchmarks run on, and
// measuring the memory of the processes they start.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vantorel::bench {

inline int shell(const std::string& command) { return std::system(command.c_str()); }

// A new, empty directory in the system's temporary directory, named `prefix`
// and six random characters, by its canonical path; aborts when none can be
// made (a benchmark without its tree measures nothing).
inline std::filesystem::path make_temp_root(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return std::filesystem::canonical(pattern);
}

// Removes a generated tree; at exit a failure is no longer worth reporting.
inline void remove_tree(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Owns a generated tree in the temporary directory: made empty on
// construction, removed with everything in it on destruction. Benchmarks
// derive their fixtures from it and fill `root_` in their constructors.
class GeneratedRoot {
 public:
  explicit GeneratedRoot(const std::string& prefix) : root_(make_temp_root(prefix)) {}
  ~GeneratedRoot() { remove_tree(root_); }
  GeneratedRoot(const GeneratedRoot&) = delete;
  GeneratedRoot& operator=(const GeneratedRoot&) = delete;

  const std::filesystem::path& root() const { return root_; }

 protected:
  std::filesystem::path root_;
};

// The directory a benchmark keeps its trees in: the one given (made when
// missing), left for the next run to reuse, or else a new temporary one
// removed at exit.
class WorkDirectory {
 public:
  WorkDirectory(const std::optional<std::filesystem::path>& given, const std::string& prefix) {
    if (given) {
      std::filesystem::create_directories(*given);
      path_ = std::filesystem::canonical(*given);
    } else {
      owned_.emplace(prefix);
      path_ = owned_->root();
    }
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::optional<GeneratedRoot> owned_;
  std::filesystem::path path_;
};

// Makes `root` a git repository with everything below it in one commit,
// untouched by the user's or the system's git configuration; aborts on
// failure.
inline void commit_tree(const std::filesystem::path& root) {
  const std::string git =
      "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=b -c user.email=b@b -C '" + root.string() +
      "' ";
  if (shell(git + "init -q . && " + git + "add -A && " + git + "commit -q -m tree") != 0) std::abort();
}

// Runs `command` from a forked child, so that the peak memory of the
// processes it starts is told apart from those of the tree's set-up; returns
// that peak in KiB, or -1 when the command failed.
inline long children_peak_kib(const std::string& command) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    long peak = -1;
    if (shell(command) == 0) {
      struct rusage usage {};
      ::getrusage(RUSAGE_CHILDREN, &usage);
      peak = usage.ru_maxrss;
    }
    const ssize_t written = ::write(fds[1], &peak, sizeof peak);
    ::_exit(written == sizeof peak ? 0 : 1);
  }
  ::close(fds[1]);
  long peak = -1;
  if (pid < 0 || ::read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return peak;
}

}  // namespace vantorel::bench
