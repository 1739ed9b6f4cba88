// Fast membership of paths in a worktree set, for walks that test every
// directory they enter.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

#include "repository/git_facts.hpp"

namespace vantorel::repository::detail {

// The slash texts of the worktrees (trailing "/" removed). A walk that starts
// outside every worktree and never enters one can only meet a worktree (or a
// path inside one) by meeting the worktree's own directory first, so testing
// the directories it enters for exact membership answers `is_known_worktree`.
class WorktreeIndex {
 public:
  explicit WorktreeIndex(const WorktreeSet& worktrees);
  bool contains(const std::filesystem::path& path) const;
  void insert(const std::filesystem::path& path);

 private:
  static std::string key(const std::filesystem::path& path);
  std::unordered_set<std::string> keys_;
};

}  // namespace vantorel::repository::detail
