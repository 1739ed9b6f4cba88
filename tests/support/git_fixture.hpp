// Git directories and git answers made without running git, for tests of
// what the engine makes of them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "repository/git.hpp"

namespace vantorel::testing {

// A directory that passes git's own test of a git directory, as `git init`
// leaves one: a HEAD naming a branch, and the "objects" and "refs"
// directories.
inline void make_git_dir(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "objects");
  std::filesystem::create_directories(dir / "refs");
  std::ofstream(dir / "HEAD", std::ios::binary) << "ref: refs/heads/main\n";
}

// What a finished git query gives: its exit code and both outputs.
inline repository::GitOutput git_output(int code, std::string out = "", std::string err = "") {
  repository::GitOutput o;
  o.status.code = code;
  o.stdout_bytes = std::move(out);
  o.stderr_bytes = std::move(err);
  return o;
}

}  // namespace vantorel::testing
