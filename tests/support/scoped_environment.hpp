// Environment variables of the test process set (or unset) for a scope, and
// put back as they were when it ends, whatever the test's outcome: a failed
// assertion must not leave them to the tests that run after it (a TMPDIR
// removed since would send every later test's planning into a directory
// that is gone).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

class ScopedEnvironment {
 public:
  // Each variable set to its value, or unset where the value is none.
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::optional<std::string>>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* before = std::getenv(name.c_str());
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// TMPDIR, where the engine's planners make their scratch copies, pointed at
// a directory for one scope (or unset, with no directory).
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::filesystem::path& directory) : environment_({{"TMPDIR", directory.string()}}) {}
  ScopedTmpdir() : environment_({{"TMPDIR", std::nullopt}}) {}

 private:
  ScopedEnvironment environment_;
};

}  // namespace vantorel::testing
