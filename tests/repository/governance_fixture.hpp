// Small governed repositories for the loader, context and governance-layer
// tests: a temporary directory holding the repository root "repo" and a
// sibling "outside" that links may point into.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "repository/repo_fixture.hpp"

namespace vantorel::testing {

class GovernedTree {
 public:
  GovernedTree() {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(outside());
  }

  // The repository root, and a sibling directory outside it.
  std::filesystem::path root() const { return dir_ / "repo"; }
  std::filesystem::path outside() const { return dir_ / "outside"; }

  // Writes `content` to root/relative (or to `file`), creating parent directories.
  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    return write_at(root() / relative, content);
  }
  static std::filesystem::path write_at(const std::filesystem::path& file, std::string_view content) {
    write_file(file, std::string(content));
    return file;
  }
  std::filesystem::path mkdir(std::string_view relative) const {
    std::filesystem::create_directories(root() / relative);
    return root() / relative;
  }
  // Makes root/relative a symbolic link to `target`.
  void link(std::string_view relative, const std::filesystem::path& target) const {
    std::filesystem::path at = root() / relative;
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
  }

 private:
  TempDir dir_;
};

}  // namespace vantorel::testing
