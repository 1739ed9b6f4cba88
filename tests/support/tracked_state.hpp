// Which of its three states the tracked paths of git facts are in, as the
// facts show it to their readers.
#pragma once

#include "repository/git_facts.hpp"

namespace vantorel::testing {

inline repository::TrackedPathsState tracked_state(const repository::GitFacts& facts) {
  if (facts.tracked_paths() != nullptr) return repository::TrackedPathsState::Known;
  if (facts.tracked_paths_unanswered() != nullptr) return repository::TrackedPathsState::Failed;
  return repository::TrackedPathsState::NoGitEntry;
}

}  // namespace vantorel::testing
