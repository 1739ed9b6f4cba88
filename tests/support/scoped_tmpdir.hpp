// Points TMPDIR (where the engine's planners make their scratch copies) at a
// directory for one scope, and puts back what the process had when the
// scope ends, however it ends: a failed assertion that leaves the scope
// early never sends the planning of later tests into a directory removed
// since.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::testing {

class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::filesystem::path& directory) {
    if (const char* old = ::getenv("TMPDIR")) before_ = old;
    ::setenv("TMPDIR", directory.c_str(), 1);
  }
  // Unset for the scope.
  ScopedTmpdir() {
    if (const char* old = ::getenv("TMPDIR")) before_ = old;
    ::unsetenv("TMPDIR");
  }
  ~ScopedTmpdir() {
    if (before_)
      ::setenv("TMPDIR", before_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::optional<std::string> before_;
};

}  // namespace vantorel::testing
