// Git directories and git answers made without running git, for tests of
// what the engine makes of them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/git_on_path.hpp"
#include "support/scoped_environment.hpp"

#include "repository/git.hpp"
#include "repository/git_reasons.hpp"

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

// Gives one answer to every query and records what was asked and where.
class OneAnswerRunner final : public repository::GitRunner {
 public:
  explicit OneAnswerRunner(Result<repository::GitOutput, repository::GitError> answer) : answer_(std::move(answer)) {}
  mutable std::vector<std::vector<std::string>> asked;
  mutable std::vector<std::filesystem::path> working_dirs;

  std::string debug_text() const override { return "OneAnswerRunner"; }
  using repository::GitRunner::run;
  Result<repository::GitOutput, repository::GitError> run(const std::filesystem::path& working_dir,
                                                          const std::vector<std::string>& args, std::string_view,
                                                          std::string_view) const override {
    asked.push_back(args);
    working_dirs.push_back(working_dir);
    return answer_;
  }

 private:
  Result<repository::GitOutput, repository::GitError> answer_;
};

// Makes git refuse the checkout at `top` while it lives, as git refuses one
// that another user owns (a CI job's container that runs as another user
// than the checkout's owner): as root, by giving the directory to another
// user (given back at the end); otherwise through a `git` first on PATH that
// answers as git then does: it refuses, but for `git config --global`, which
// reads no repository, and where the file GIT_CONFIG_GLOBAL names marks the
// directory safe, when the machine's git answers. No global or system
// configuration of the machine's may mark the directory safe meanwhile.
class GitRefusesTheCheckout {
 public:
  explicit GitRefusesTheCheckout(const std::filesystem::path& top) : top_(top) {
    std::vector<std::pair<std::string, std::optional<std::string>>> vars = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                                            {"GIT_CONFIG_NOSYSTEM", "1"}};
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(top.c_str(), 65534, 65534), 0);
    } else {
      char bin[] = "/tmp/vantorel-refusing-git-XXXXXX";
      EXPECT_NE(::mkdtemp(bin), nullptr);
      bin_ = bin;
      // The git the engine would find, looked up before this one is put in
      // front of it.
      const std::string machines_git = git_on_path();
      EXPECT_FALSE(machines_git.empty()) << "no git on PATH";
      const std::string git = quoted(machines_git);
      std::ofstream(bin_ / "git", std::ios::binary)
          << "#!/bin/sh\n"
          << "if { [ \"$1\" = config ] && [ \"$2\" = --global ]; } || { [ -n \"$GIT_CONFIG_GLOBAL\" ] && " << git
          << " config --file \"$GIT_CONFIG_GLOBAL\" --get-all safe.directory 2>/dev/null | grep -qxF "
          << quoted(top.string()) << "; }; then exec " << git << " \"$@\"; fi\n"
          << "echo \"fatal: detected dubious ownership in repository at '" << top.string() << "'\" >&2\nexit 128\n";
      std::filesystem::permissions(bin_ / "git", std::filesystem::perms::owner_all);
      vars.emplace_back("PATH", bin_.string() + ":" + std::getenv("PATH"));
    }
    environment_.emplace(vars);
  }
  GitRefusesTheCheckout(const GitRefusesTheCheckout&) = delete;
  GitRefusesTheCheckout& operator=(const GitRefusesTheCheckout&) = delete;
  ~GitRefusesTheCheckout() {
    environment_.reset();
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(top_.c_str(), 0, 0), 0);
    } else {
      std::error_code ignored;
      std::filesystem::remove_all(bin_, ignored);
    }
  }

 private:
  // `text` as one word of sh.
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  std::filesystem::path top_;
  std::filesystem::path bin_;
  std::optional<ScopedEnvironment> environment_;
};

}  // namespace vantorel::testing

namespace vantorel::repository {

// A reason and its way out as a failed expectation shows them.
inline void PrintTo(const GitUnanswered& unanswered, std::ostream* out) {
  *out << "{reason: \"" << unanswered.reason << "\", remedy: \"" << unanswered.remedy << "\"}";
}

}  // namespace vantorel::repository
