// Histories made at given times: git run and commits made as at a time of
// a fixed day, a commit object written to the letter, a run recorded on a
// side branch that main also takes by cherry-pick, a run file recorded,
// removed and recorded again; and the ways a repository can show git
// another history than the one its commits' objects hold: a shallow clone,
// a graft, a replacement, a commit-graph file that says other parents.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "repository/repo_fixture.hpp"
#include "support/git_on_path.hpp"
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

// Runs the git the engine would run in `dir` with `args` as they are, no
// shell between (a process less than git() for each command of a history),
// with no global or system configuration: the two variables that say so are
// given to that git alone, so that the test's own environment, and every
// later query and request of it, keeps what the test chose. Its output and
// complaints, and the test fails when git fails.
inline std::string git_args(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"git", "-C", dir.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::string command;
  std::vector<char*> argv;
  for (std::string& word : words) {
    command += (command.empty() ? "" : " ") + shell_quote(word);
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const std::string program = git_on_path();
  if (program.empty()) {
    ADD_FAILURE() << "no git on PATH for " << command;
    return "";
  }
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    if (!variable.starts_with("GIT_CONFIG_GLOBAL=") && !variable.starts_with("GIT_CONFIG_NOSYSTEM="))
      variables.emplace_back(variable);
  }
  variables.emplace_back("GIT_CONFIG_GLOBAL=/dev/null");
  variables.emplace_back("GIT_CONFIG_NOSYSTEM=1");
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for " << command;
    return "";
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(ends[0]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

inline std::string head_of(const std::filesystem::path& root) {
  std::string hash = git_args(root, {"rev-parse", "HEAD"});
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash;
}

// The day the dated histories are made on: 2026-01-01, UTC.
inline constexpr std::int64_t kHistoryDay = 1767225600;  // 2026-01-01T00:00:00Z

// hh:mm of that day, in seconds since the epoch.
inline std::int64_t day_time(int hour, int minute) { return kHistoryDay + hour * 3600 + minute * 60; }

// `seconds` as a run stamps its time: "2026-01-01T10:30:00Z".
inline std::string stamp_of(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return stamp;
}
inline std::string stamp_at(int hour, int minute) { return stamp_of(day_time(hour, minute)); }

// Runs git at `root` as at `seconds` (its committer and author date); its
// output without the last line feed.
inline std::string git_at(const std::filesystem::path& root, std::int64_t seconds, const std::string& args) {
  const std::string date = "@" + std::to_string(seconds) + " +0000";
  const ScopedEnvironment dated({{"GIT_COMMITTER_DATE", date}, {"GIT_AUTHOR_DATE", date}});
  std::string output = git(root, args);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}
inline std::string git_at(const std::filesystem::path& root, int hour, int minute, const std::string& args) {
  return git_at(root, day_time(hour, minute), args);
}
// The same with git's arguments as they are, no shell between.
inline std::string git_args_at(const std::filesystem::path& root, std::int64_t seconds,
                               const std::vector<std::string>& args) {
  const std::string date = "@" + std::to_string(seconds) + " +0000";
  const ScopedEnvironment dated({{"GIT_COMMITTER_DATE", date}, {"GIT_AUTHOR_DATE", date}});
  std::string output = git_args(root, args);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}
inline std::string git_args_at(const std::filesystem::path& root, int hour, int minute,
                               const std::vector<std::string>& args) {
  return git_args_at(root, day_time(hour, minute), args);
}

// Commits everything at `root` as made at `seconds` (a commit with no
// change where nothing changed); the commit's name. No `git maintenance
// run --auto` after it: a process for nothing on a history this small.
inline std::string commit_at(const std::filesystem::path& root, std::int64_t seconds, const std::string& message) {
  git_args(root, {"add", "-A"});
  git_args_at(root, seconds, {"-c", "maintenance.auto=false", "commit", "-q", "--allow-empty", "-m", message});
  return head_of(root);
}
inline std::string commit_at(const std::filesystem::path& root, int hour, int minute, const std::string& message) {
  return commit_at(root, day_time(hour, minute), message);
}

// A commit object written as it stands, as a clone may hold one that git's
// own commands never write: the index's tree, HEAD as its parent, an
// author at 09:00 of the day, `committer` as its committer lines (a line
// feed ends the last where it has none) and the message "written by hand".
// The branch main is moved onto it; its name. The object's text is left
// beside `root`, outside the repository.
inline std::string commit_literally(const std::filesystem::path& root, std::string committer) {
  git_args(root, {"add", "-A"});
  const std::string tree = git_args_at(root, 0, {"write-tree"});
  const std::string parent = head_of(root);
  if (committer.empty() || committer.back() != '\n') committer += '\n';
  const std::filesystem::path body = root.parent_path() / (root.filename().string() + "-commit");
  write_file(body, "tree " + tree + "\nparent " + parent + "\nauthor A <a@b> " + std::to_string(day_time(9, 0)) +
                       " +0000\n" + committer + "\nwritten by hand\n");
  const std::string commit = git_args_at(root, 0, {"hash-object", "--literally", "-t", "commit", "-w", body.string()});
  git_args(root, {"update-ref", "refs/heads/main", commit});
  return commit;
}

// The commits of a run recorded on a side branch that main took by
// cherry-pick before the two lines were joined.
struct CherryPickedRun {
  std::string recorded;  // the side branch's commit (10:00): the run's recording
  std::string picked;    // main's copy of it (12:00)
  std::string joined;    // the merge of the two lines (12:30), HEAD
};

// From the branch main at `root`: a branch "side" on which `record` writes
// a run into the work tree and `message` commits it at 10:00; main takes
// that commit by cherry-pick at 12:00; at 12:30 a merge joins the two
// lines, main's own line its first parent or, with `side_first`, the side
// branch's, and main is moved onto it.
inline CherryPickedRun join_after_cherry_pick(const std::filesystem::path& root, const std::string& message,
                                              const std::function<void()>& record, bool side_first) {
  CherryPickedRun history;
  git_args(root, {"checkout", "-q", "-b", "side"});
  record();
  history.recorded = commit_at(root, 10, 0, message);
  git_args(root, {"checkout", "-q", "main"});
  git_args_at(root, 12, 0, {"cherry-pick", history.recorded});
  history.picked = head_of(root);
  const auto join = [&](const std::string& other) {
    git_args_at(root, 12, 30, {"-c", "maintenance.auto=false", "merge", "-q", "--no-ff", "-m", "join", other});
  };
  if (side_first) {
    git_args(root, {"checkout", "-q", "side"});
    join("main");
    git_args(root, {"checkout", "-q", "-B", "main", "side"});
  } else {
    join("side");
  }
  history.joined = head_of(root);
  return history;
}

// Commits everything at `root` as it is (a repository is made where there
// is none), then the run `run_path` with `run_body` added, removed and
// added again, each commit an hour after the one before.
inline RerecordedRun record_run_twice(const std::filesystem::path& root, const std::string& run_path,
                                      const std::string& run_body) {
  if (!std::filesystem::exists(root / ".git")) init_repo(root);
  RerecordedRun history;
  std::filesystem::remove(root / run_path);
  history.base = commit_at(root, RerecordedRun::time_of(0), "base");
  write_file(root / run_path, run_body);
  history.recorded = commit_at(root, RerecordedRun::time_of(1), "record the run");
  std::filesystem::remove(root / run_path);
  history.removed = commit_at(root, RerecordedRun::time_of(2), "remove the run");
  write_file(root / run_path, run_body);
  history.again = commit_at(root, RerecordedRun::time_of(3), "record the run again");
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
