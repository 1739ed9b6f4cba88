// A history in which a run file was recorded, removed and recorded again,
// and the ways a repository can show git another history than the one its
// commits' objects hold: a shallow clone, a graft, a replacement, a
// commit-graph file that says other parents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "repository/repo_fixture.hpp"
#include "support/scoped_environment.hpp"

namespace vantorel::testing {

// The commits of a run file's history, oldest first, an hour apart:
// `base` holds no run, `recorded` adds it, `removed` deletes it and
// `again` adds it once more (HEAD). The run was recorded by `recorded`,
// whatever `again` shows.
struct RerecordedRun {
  static constexpr std::int64_t kBaseTime = 1700000000;  // 2023-11-14T22:13:20Z
  static constexpr std::int64_t kHour = 3600;
  std::string base, recorded, removed, again;

  static std::int64_t time_of(int commit) { return kBaseTime + commit * kHour; }
};

inline std::string head_of(const std::filesystem::path& root) {
  std::string hash = git(root, "rev-parse HEAD");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash;
}

// Commits everything at `root` as it is (a repository is made where there
// is none), then the run `run_path` with `run_body` added, removed and
// added again, each commit an hour after the one before.
inline RerecordedRun record_run_twice(const std::filesystem::path& root, const std::string& run_path,
                                      const std::string& run_body) {
  if (!std::filesystem::exists(root / ".git")) init_repo(root);
  RerecordedRun history;
  const auto commit_at = [&](int hour, const std::string& message) {
    const std::string date = "@" + std::to_string(RerecordedRun::time_of(hour)) + " +0000";
    const ScopedEnvironment dated({{"GIT_COMMITTER_DATE", date}, {"GIT_AUTHOR_DATE", date}});
    git(root, "add -A");
    git(root, "commit -q --allow-empty -m " + shell_quote(message));
    return head_of(root);
  };
  std::filesystem::remove(root / run_path);
  history.base = commit_at(0, "base");
  write_file(root / run_path, run_body);
  history.recorded = commit_at(1, "record the run");
  std::filesystem::remove(root / run_path);
  history.removed = commit_at(2, "remove the run");
  write_file(root / run_path, run_body);
  history.again = commit_at(3, "record the run again");
  return history;
}

// Gives `commit` the first parent `parent` in the commit-graph file of the
// repository at `root` (written anew), as a corrupt or forged cache would:
// git trusts the file for parents wherever it reads it.
inline void forge_commit_graph_parent(const std::filesystem::path& root, const std::string& commit,
                                      const std::string& parent) {
  git(root, "commit-graph write --reachable");
  const std::filesystem::path file = root / ".git" / "objects" / "info" / "commit-graph";
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const auto u32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  const auto u64 = [&](std::size_t at) { return (std::uint64_t(u32(at)) << 32) | u32(at + 4); };
  ASSERT_GE(bytes.size(), 8u);
  ASSERT_EQ(bytes.substr(0, 4), "CGPH");
  const std::size_t hash_size = bytes[5] == 1 ? 20 : 32;
  const int chunks = std::uint8_t(bytes[6]);
  std::size_t oid_list = 0, commit_data = 0;
  for (int i = 0; i < chunks; ++i) {
    const std::size_t entry = 8 + 12 * static_cast<std::size_t>(i);
    const std::string id = bytes.substr(entry, 4);
    if (id == "OIDL") oid_list = u64(entry + 4);
    if (id == "CDAT") commit_data = u64(entry + 4);
  }
  ASSERT_NE(oid_list, 0u);
  ASSERT_NE(commit_data, 0u);
  const std::size_t count = (commit_data - oid_list) / hash_size;
  const auto raw = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  std::size_t commit_at = count, parent_at = count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string oid = bytes.substr(oid_list + i * hash_size, hash_size);
    if (oid == raw(commit)) commit_at = i;
    if (oid == raw(parent)) parent_at = i;
  }
  ASSERT_LT(commit_at, count);
  ASSERT_LT(parent_at, count);
  // Each commit's data: its tree, then its first parent's position.
  const std::size_t first_parent = commit_data + commit_at * (hash_size + 16) + hash_size;
  for (int shift = 0; shift < 4; ++shift)
    bytes[first_parent + static_cast<std::size_t>(shift)] = char((parent_at >> (24 - 8 * shift)) & 0xff);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vantorel::testing
