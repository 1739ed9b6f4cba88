// The traversal under the recursive listings: depth first with an explicit
// stack, so deep trees cannot exhaust the call stack.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/fs.hpp"

namespace vantorel::repository::detail {

// Lists `dir` and, below it, every directory that `on_entry` asks to enter:
// `on_entry(directory, entry)` is called for each listed entry and returns
// true to enter it (only ever true for directory entries). A directory that
// cannot be listed contributes nothing.
template <class OnEntry>
void for_each_entry_below(const std::filesystem::path& dir, OnEntry&& on_entry) {
  std::vector<std::filesystem::path> pending{dir};
  while (!pending.empty()) {
    const std::filesystem::path current = std::move(pending.back());
    pending.pop_back();
    auto listing = platform::read_dir(current);
    if (!listing) continue;
    for (const platform::DirEntry& entry : listing->entries) {
      if (on_entry(current, entry)) pending.push_back(current / entry.name);
    }
  }
}

}  // namespace vantorel::repository::detail
