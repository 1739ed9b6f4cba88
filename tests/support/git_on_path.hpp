// The git the engine would run, found as the engine's runner finds it, so
// that what a test makes with git and what it asks the engine are the work
// of the same program.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace vantorel::testing {

// The first regular, executable file named "git" in the absolute
// directories of PATH (or of /usr/local/bin:/usr/bin:/bin where PATH is
// unset), by its path; relative entries, the empty one among them, are
// skipped as the engine skips them. Empty where there is none: the engine
// would run no git either.
inline std::string git_on_path() {
  const char* path = std::getenv("PATH");
  std::string_view directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = directories.find(':');
    const std::string_view directory = directories.substr(0, colon);
    if (!directory.empty() && directory.front() == '/') {
      std::string program(directory);
      if (program.back() != '/') program += '/';
      program += "git";
      struct stat status;
      if (::stat(program.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(program.c_str(), X_OK) == 0)
        return program;
    }
    if (colon == std::string_view::npos) return "";
    directories.remove_prefix(colon + 1);
  }
}

}  // namespace vantorel::testing
