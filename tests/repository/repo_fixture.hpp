// Temporary directories, files, links and git repositories for repository tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.hpp"

namespace vantorel::testing {

namespace fs = std::filesystem;

// A fresh directory below the system's temporary directory, removed with
// everything in it at the end of the test. `path()` is canonical.
class TempDir {
 public:
  TempDir() {
    auto dir = platform::create_temp_dir(platform::temp_directory(), "vantorel-test-");
    EXPECT_TRUE(dir.ok());
    path_ = fs::canonical(*dir);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { (void)platform::remove_dir_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline void make_executable(const fs::path& path, const std::string& script) {
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs `git <args>` in `dir` with no global or system configuration and
// returns its standard output; the test fails when git fails. The
// configuration is the shell's own: the test process's environment stays
// as the test set it.
inline std::string git(const fs::path& dir, const std::string& args) {
  const std::string command = "export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1; git -C " +
                              shell_quote(dir.string()) + " " + args + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

// A new repository at `dir` with a local identity.
inline void init_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git(dir, "init -q -b main");
  git(dir, "config user.name 'Fixture User'");
  git(dir, "config user.email fixture@example.invalid");
  git(dir, "config commit.gpgsign false");
}

inline void commit_all(const fs::path& dir, const std::string& message) {
  git(dir, "add -A");
  git(dir, "commit -q -m " + shell_quote(message));
}

}  // namespace vantorel::testing
