#include "repository/git_facts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "repo_fixture.hpp"
#include "support/git_fixture.hpp"
#include "support/history_fixture.hpp"
#include "support/process_watch.hpp"
#include "support/scoped_environment.hpp"
#include "support/tracked_state.hpp"
#include "platform/parallel.hpp"
#include "repository/committer_times.hpp"
#include "repository/history_output.hpp"
#include "repository/history_queries.hpp"
#include "repository/walk.hpp"

namespace vantorel::repository {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Answers queries by label from a table and records which labels were asked.
class FakeGitRunner final : public GitRunner {
 public:
  using Answers = std::map<std::string, GitOutput>;
  Answers answers;
  mutable std::vector<std::string> asked;
  mutable std::map<std::string, std::vector<std::string>> arguments;
  mutable std::vector<fs::path> working_dirs;

  std::string debug_text() const override { return "FakeGitRunner"; }
  using GitRunner::run;
  Result<GitOutput, GitError> run(const fs::path& working_dir, const std::vector<std::string>& args,
                                  std::string_view query, std::string_view) const override {
    // Queries that do not wait for each other are asked at once.
    const std::lock_guard<std::mutex> lock(mutex_);
    asked.emplace_back(query);
    arguments[std::string(query)] = args;
    working_dirs.push_back(working_dir);
    auto it = answers.find(std::string(query));
    if (it == answers.end()) return fail(GitError::failed(std::string(query), "unable to start Git: no"));
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
};

using testing::make_git_dir;
using testing::RerecordedRun;
using testing::git_output;

// Real git under a limit far above what its queries need, so that a loaded
// machine cannot turn them into timeouts (and the facts into unknowns).
RepositoryHandle native_handle(const fs::path& root) {
  return RepositoryHandle(root, NativeGitRunner::shared(NativeGitRunner(std::chrono::seconds(120))));
}

TEST(GitFacts, ARootWithoutGitAsksNothing) {
  TempDir tmp;
  write_file(tmp / "a.txt", "x");
  auto fake = std::make_shared<FakeGitRunner>();
  const RepositoryHandle handle(tmp.path(), fake);
  const GitFacts facts = load_git_facts(handle);
  EXPECT_TRUE(fake->asked.empty());
  EXPECT_EQ(testing::tracked_state(facts), TrackedPathsState::NoGitEntry);
  EXPECT_EQ(facts.tracked_paths(), nullptr);
  EXPECT_FALSE(facts.common_dir());
  EXPECT_TRUE(facts.worktrees().empty());
  EXPECT_TRUE(facts.evidence_recordings().empty());
  EXPECT_EQ(handle.identity(), (RepositoryIdentity{tmp.path().string(), std::nullopt, std::nullopt, false}));
}

TEST(GitFacts, MainRepositoryWithTrackedPathsAndEvidenceRecordings) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  testing::init_repo(root);
  write_file(root / "\xc3\xa9t\xc3\xa9.txt", "summer");  // non-ASCII names print unquoted
  write_file(root / "evidence" / "runs" / "EV-1.json", "{}");
  testing::commit_all(root, "first");
  const std::string first = testing::git(root, "rev-parse HEAD");
  const std::string first_time = testing::git(root, "log -1 --format=%ct");
  // EV-1 moves to EV-2 (same content): the move adds EV-2, whatever git's
  // rename detection would make of it.
  testing::git(root, "mv evidence/runs/EV-1.json evidence/runs/EV-2.json");
  testing::commit_all(root, "second");
  const std::string second = testing::git(root, "rev-parse HEAD");
  write_file(root / "evidence" / "runs" / "EV-1.json", "{\"again\":true}");
  testing::commit_all(root, "third: EV-1 added again");
  write_file(root / "untracked.txt", "x");

  const RepositoryHandle handle = native_handle(root);
  const GitFacts facts = load_git_facts(handle);
  ASSERT_NE(facts.tracked_paths(), nullptr);
  EXPECT_EQ(*facts.tracked_paths(),
            (std::set<std::string>{"evidence/runs/EV-1.json", "evidence/runs/EV-2.json", "\xc3\xa9t\xc3\xa9.txt"}));
  EXPECT_EQ(facts.common_dir(), root / ".git");
  EXPECT_TRUE(facts.worktrees().empty());
  const EvidenceRecording* ev1 = facts.evidence_recording("evidence/runs/EV-1.json");
  ASSERT_NE(ev1, nullptr);
  EXPECT_EQ(ev1->commit_hash + "\n", first);  // the oldest commit that added it
  EXPECT_EQ(std::to_string(ev1->commit_time.value_or(0)) + "\n", first_time);
  ASSERT_NE(facts.evidence_recording("evidence/runs/EV-2.json"), nullptr);
  EXPECT_EQ(facts.evidence_recording("evidence/runs/EV-2.json")->commit_hash + "\n", second);
  EXPECT_EQ(facts.evidence_recording("evidence/runs/missing.json"), nullptr);

  const RepositoryIdentity identity = handle.identity();
  EXPECT_EQ(identity, (RepositoryIdentity{root.string(), (root / ".git").string(), std::nullopt, false}));
  EXPECT_EQ(handle.identity(), identity);
  fs::rename(root, tmp / "moved");
  EXPECT_NE(native_handle(tmp / "moved").identity(), identity);
}

TEST(GitFacts, TheRepositoryConfigCannotMakeGitRunPrograms) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  testing::init_repo(root);
  write_file(root / "evidence" / "runs" / "EV-1.json", "{}");
  testing::commit_all(root, "first");
  // A commit carrying a signature, so that showing signatures would run the
  // signature program.
  std::string tree = testing::git(root, "rev-parse HEAD^{tree}");
  tree.pop_back();
  write_file(tmp / "commit.txt", "tree " + tree +
                                     "\nauthor a <a@b> 1700000000 +0000\ncommitter a <a@b> 1700000000 +0000\n"
                                     "gpgsig -----BEGIN PGP SIGNATURE-----\n \n abc\n -----END PGP SIGNATURE-----\n"
                                     "\nsigned\n");
  std::string signed_commit =
      testing::git(root, "hash-object -t commit -w " + testing::shell_quote((tmp / "commit.txt").string()));
  signed_commit.pop_back();
  testing::git(root, "update-ref refs/heads/main " + signed_commit);
  const fs::path marker = tmp / "ran";
  testing::make_executable(tmp / "hook.sh", "#!/bin/sh\ntouch " + testing::shell_quote(marker.string()) + "\n");
  testing::git(root, "config core.fsmonitor " + testing::shell_quote((tmp / "hook.sh").string()));
  testing::git(root, "config gpg.program " + testing::shell_quote((tmp / "hook.sh").string()));
  testing::git(root, "config log.showSignature true");

  const GitFacts facts = load_git_facts(native_handle(root));
  EXPECT_NE(facts.tracked_paths(), nullptr);
  ASSERT_NE(facts.evidence_recording("evidence/runs/EV-1.json"), nullptr);
  EXPECT_EQ(facts.evidence_recording("evidence/runs/EV-1.json")->commit_hash, signed_commit);
  EXPECT_FALSE(fs::exists(marker));
}

// A repository whose own config declares it a partial clone, with one
// object missing, would have git fetch that object through a program the
// config names. No transport may run for a query, whatever the config says.
TEST(GitFacts, APartialCloneWithAMissingObjectFetchesNothing) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  testing::init_repo(root);
  write_file(root / "evidence" / "runs" / "EV-1.json", "{}");
  testing::commit_all(root, "first");
  const fs::path marker = tmp / "ran";
  testing::make_executable(tmp / "fetch.sh",
                           "#!/bin/sh\ntouch " + testing::shell_quote(marker.string()) + "\nexit 1\n");
  const std::string fetch = testing::shell_quote((tmp / "fetch.sh").string());
  testing::git(root, "config core.repositoryformatversion 1");
  testing::git(root, "config extensions.partialClone origin");
  testing::git(root, "config remote.origin.url " + testing::shell_quote(root.string()));
  testing::git(root, "config remote.origin.promisor true");
  testing::git(root, "config remote.origin.partialclonefilter blob:none");
  testing::git(root, "config remote.origin.uploadpack " + fetch);
  testing::git(root, "config core.sshCommand " + fetch);
  testing::git(root, "config protocol.file.allow always");
  testing::git(root, "config protocol.allow always");
  // The tree of "evidence" is what the evidence log must read.
  std::string tree = testing::git(root, "rev-parse HEAD:evidence");
  tree.pop_back();
  fs::remove(root / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));

  const GitFacts facts = load_git_facts(native_handle(root));
  EXPECT_NE(facts.tracked_paths(), nullptr);
  EXPECT_TRUE(facts.evidence_recordings().empty());
  EXPECT_FALSE(fs::exists(marker));
}

// A run's recording is the oldest commit that adds it in the history as
// the commits' own objects hold it. A history that is not whole (a shallow
// clone, a graft) cannot tell it, and says why; nothing else that shows git
// another history steers it: a graft file or a shallow file the caller
// names, a replacement, a commit-graph file that says other parents.
TEST(GitFacts, OnlyAWholeHistoryTellsRecordings) {
  TempDir tmp;
  const fs::path full = tmp / "full";
  const std::string run = "evidence/runs/EV-1.json";
  const RerecordedRun history = testing::record_run_twice(full, run, "{}\n");
  struct Told {
    std::string commit;  // the recording's, when one is told
    std::optional<std::int64_t> time;
    std::string why;  // the start of the reason, when none is
    bool operator==(const Told&) const = default;
  };
  const auto told = [&](const fs::path& root) {
    const GitFacts facts = load_git_facts(native_handle(root));
    if (const GitUnanswered* why = facts.evidence_recordings_unanswered()) return Told{"", std::nullopt, why->reason};
    const EvidenceRecording* recording = facts.evidence_recording(run);
    return recording == nullptr ? Told{"none", std::nullopt, ""}
                                : Told{recording->commit_hash, recording->commit_time, ""};
  };
  const Told whole{history.recorded, RerecordedRun::time_of(1), ""};
  const fs::path grafts = full / ".git" / "info" / "grafts";
  const std::string shallow_reason =
      "git's history is shallow: the clone holds no commit before its boundary, and one of those may have recorded "
      "the run";
  const std::string grafted_reason = "git's history is grafted: " + grafts.string() +
                                     " gives commits other parents than their objects name, so which commit "
                                     "recorded the run cannot be told";
  // A root commit of its own, dated before the history, that records the run.
  write_file(tmp / "orphan", "tree " + testing::git(full, "rev-parse " + history.recorded + "^{tree}") +
                                 "author a <a@b> 1600000000 +0000\ncommitter a <a@b> 1600000000 +0000\n\norphan\n");
  std::string orphan = testing::git(full, "hash-object -t commit -w " + testing::shell_quote((tmp / "orphan").string()));
  orphan.pop_back();

  struct Case {
    std::string name;
    std::function<fs::path()> arrange;  // the root to ask
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    Told expected;
    std::function<void()> undo = [] {};
  };
  const auto clone = [&](int depth) {
    return [&, depth] {
      const fs::path into = tmp / ("depth-" + std::to_string(depth));
      testing::git(tmp.path(), "clone -q --depth " + std::to_string(depth) + " " +
                                   testing::shell_quote("file://" + full.string()) + " " +
                                   testing::shell_quote(into.string()));
      return into;
    };
  };
  const auto in_full = [&](std::function<void()> change) {
    return [&, change] {
      change();
      return full;
    };
  };
  // A side line from the base that records the run half an hour before
  // main does; main holds the same file when it takes the side in.
  testing::git(full, "checkout -q -b side " + history.base);
  write_file(full / run, "{}\n");
  const std::int64_t side_time = RerecordedRun::time_of(0) + RerecordedRun::kHour / 2;
  const std::string side_recorded = testing::commit_at(full, side_time, "record the run on the side");
  testing::git(full, "checkout -q main");
  write_file(tmp / "regraft", history.again + " " + history.base + "\n");
  write_file(tmp / "shallow", history.removed + "\n");
  const fs::path linked = tmp / "linked";
  testing::git(full, "worktree add -q " + testing::shell_quote(linked.string()) + " -b linked");
  const std::vector<Case> cases = {
      {"the whole history", in_full([] {}), {}, whole},
      // The merge changes nothing at evidence/runs from its first parent:
      // git's walk limited to the runs drops its other line unless told to
      // follow every parent, and the earlier recording with it.
      {"a side line that recorded the run first, merged into main that holds it",
       in_full([&] { testing::git_at(full, RerecordedRun::time_of(4), "merge -q --no-ff -m 'take the side' side"); }),
       {},
       {side_recorded, side_time, ""},
       [&] { testing::git(full, "reset -q --hard " + history.again); }},
      // The boundary is the commit that removed the run: the history shows
      // it added by HEAD, whose parent is there.
      {"a clone two commits deep", clone(2), {}, {"", std::nullopt, shallow_reason}},
      {"a clone one commit deep", clone(1), {}, {"", std::nullopt, shallow_reason}},
      {"a graft that gives HEAD the base as its parent",
       in_full([&] { write_file(grafts, history.again + " " + history.base + "\n"); }),
       {},
       {"", std::nullopt, grafted_reason},
       [&] { fs::remove(grafts); }},
      {"an empty grafts file grafts nothing", in_full([&] { write_file(grafts, ""); }), {}, whole,
       [&] { fs::remove(grafts); }},
      // Files git reads a boundary or grafts from, which name none: the
      // verdict stays, said as what is there.
      {"an empty shallow file", in_full([&] { write_file(full / ".git" / "shallow", ""); }), {},
       {"", std::nullopt,
        "git takes the history for a shallow clone's: " + (full / ".git" / "shallow").string() +
            ", which git reads a shallow clone's boundary from, is there, though it names no commit"},
       [&] { fs::remove(full / ".git" / "shallow"); }},
      {"a grafts file of comments and lines that are no graft",
       in_full([&] { write_file(grafts, "# grafts\n\n" + history.again + " not-a-commit\n"); }), {},
       {"", std::nullopt,
        "git's history may be grafted: " + grafts.string() +
            ", which git reads grafts from, is there, though it holds no graft git takes (only comments, blank lines "
            "or lines that are no graft), and this check reads no history beside a grafts file"},
       [&] { fs::remove(grafts); }},
      // A linked worktree's history is its common directory's: git reads the
      // boundary and the grafts there, not in the worktree's own directory.
      {"a linked worktree, its common directory shallow",
       [&] {
         write_file(full / ".git" / "shallow", history.removed + "\n");
         return linked;
       },
       {}, {"", std::nullopt, shallow_reason}, [&] { fs::remove(full / ".git" / "shallow"); }},
      {"a linked worktree, its common directory grafted",
       [&] {
         write_file(grafts, history.again + " " + history.base + "\n");
         return linked;
       },
       {}, {"", std::nullopt, grafted_reason}, [&] { fs::remove(grafts); }},
      {"a linked worktree, a shallow and a grafts file in its own git directory",
       [&] {
         write_file(full / ".git" / "worktrees" / "linked" / "shallow", history.removed + "\n");
         write_file(full / ".git" / "worktrees" / "linked" / "info" / "grafts",
                    history.again + " " + history.base + "\n");
         return linked;
       },
       {}, whole,
       [&] {
         fs::remove(full / ".git" / "worktrees" / "linked" / "shallow");
         fs::remove_all(full / ".git" / "worktrees" / "linked" / "info");
       }},
      // What git says whatever it is asked is no complaint about the
      // history: a setting git deprecated, in the repository's
      // configuration or the user's own, and a branch named as HEAD's
      // commit's id, each of which git warns of on every command.
      {"a deprecated setting in the repository's configuration",
       in_full([&] { testing::git(full, "config core.fsyncObjectFiles true"); }), {}, whole,
       [&] { testing::git(full, "config --unset core.fsyncObjectFiles"); }},
      {"a deprecated setting in the user's own configuration",
       in_full([&] { write_file(tmp / "user-config", "[core]\n\tfsyncObjectFiles = true\n"); }),
       {{"GIT_CONFIG_GLOBAL", (tmp / "user-config").string()}}, whole},
      {"a branch named as HEAD's commit's id", in_full([&] { testing::git(full, "branch " + history.again); }), {},
       whole, [&] { testing::git(full, "branch -D " + history.again); }},
      // What git says while reading objects does count, with a way out that
      // fits it: an alternates line naming a directory that is gone.
      {"an alternates line naming a directory below one that is gone",
       in_full([&] {
         write_file(full / ".git" / "objects" / "info" / "alternates", (tmp / "gone" / "objects").string() + "\n");
       }),
       {},
       {"", std::nullopt,
        "git cannot use an object directory that the repository of " + full.string() +
            " borrows objects from: error: unable to normalize alternate object path: " +
            (tmp / "gone" / "objects").string()},
       [&] { fs::remove(full / ".git" / "objects" / "info" / "alternates"); }},
      {"an alternates line naming a directory that is gone",
       in_full([&] { write_file(full / ".git" / "objects" / "info" / "alternates", (tmp / "gone").string() + "\n"); }),
       {},
       {"", std::nullopt,
        "git cannot use an object directory that the repository of " + full.string() +
            " borrows objects from: error: object directory " + (tmp / "gone").string() +
            " does not exist; check .git/objects/info/alternates"},
       [&] { fs::remove(full / ".git" / "objects" / "info" / "alternates"); }},
      {"the caller's GIT_GRAFT_FILE", in_full([] {}), {{"GIT_GRAFT_FILE", (tmp / "regraft").string()}}, whole},
      {"the caller's GIT_SHALLOW_FILE", in_full([] {}), {{"GIT_SHALLOW_FILE", (tmp / "shallow").string()}}, whole},
      {"a commit-graph file that gives HEAD the base as its parent",
       in_full([&] { testing::forge_commit_graph_parent(full, history.again, history.base); }),
       {},
       whole,
       [&] { fs::remove(full / ".git" / "objects" / "info" / "commit-graph"); }},
      {"a replacement that gives the root commit a parent recording the run",
       in_full([&] { testing::git(full, "replace --graft " + history.base + " " + orphan); }),
       {},
       whole,
       [&] { testing::git(full, "replace -d " + history.base); }},
      {"a replacement of the recording commit, dated otherwise",
       in_full([&] {
         std::string raw = testing::git(full, "cat-file commit " + history.recorded);
         const std::string time = std::to_string(RerecordedRun::time_of(1));
         raw.replace(raw.rfind(time), time.size(), "1600000000");
         write_file(tmp / "redated", raw);
         std::string redated =
             testing::git(full, "hash-object -t commit -w " + testing::shell_quote((tmp / "redated").string()));
         redated.pop_back();
         testing::git(full, "replace " + history.recorded + " " + redated);
       }),
       {},
       whole,
       [&] { testing::git(full, "replace -d " + history.recorded); }},
      {"a replacement that makes HEAD a root", in_full([&] { testing::git(full, "replace --graft HEAD"); }), {},
       whole, [&] { testing::git(full, "replace -d HEAD"); }},
      {"a replacement, with the repository's configuration asking for replacements",
       in_full([&] {
         testing::git(full, "replace --graft HEAD " + history.base);
         testing::git(full, "config core.useReplaceRefs true");
       }),
       {},
       whole,
       [&] {
         testing::git(full, "replace -d HEAD");
         testing::git(full, "config --unset core.useReplaceRefs");
       }},
  };
  // The forged cache and the replacements do show git another history.
  testing::forge_commit_graph_parent(full, history.again, history.base);
  EXPECT_EQ(testing::git(full, "log -1 --format=%P HEAD"), history.base + "\n");
  fs::remove(full / ".git" / "objects" / "info" / "commit-graph");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = c.arrange();
    {
      const testing::ScopedEnvironment environment(c.environment);
      const auto text = [](const Told& t) {
        return t.why.empty() ? t.commit + " at " + (t.time ? std::to_string(*t.time) : "no time") : t.why;
      };
      const Told got = told(root);
      EXPECT_EQ(got, c.expected) << text(got) << ", expected " << text(c.expected);
    }
    c.undo();
  }
}

// Only a HEAD that names a branch without a commit yet has recorded
// nothing; a HEAD that names no commit (a missing object, a tree, a blob, a
// tag of a tree) leaves the recordings unknown, naming what it names, and
// one git cannot read (a loop of symbolic refs) with git's words. A tag of
// a commit is that commit.
TEST(GitFacts, OnlyAnUnbornBranchHasNoRecordings) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  testing::init_repo(root);
  write_file(root / "evidence" / "runs" / "EV-1.json", "{}");
  testing::commit_all(root, "first");
  const auto name_of = [&](const std::string& args) {
    std::string name = testing::git(root, args);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  };
  const std::string commit = name_of("rev-parse HEAD");
  const std::string tree = name_of("rev-parse HEAD^{tree}");
  const std::string blob = name_of("rev-parse HEAD:evidence/runs/EV-1.json");
  testing::git(root, "tag -a -m 'a tree' tree-tag " + tree);
  testing::git(root, "tag -a -m 'a commit' commit-tag " + commit);
  const std::string tree_tag = name_of("rev-parse tree-tag");
  const std::string commit_tag = name_of("rev-parse commit-tag");
  const std::string missing(40, '7');
  const fs::path git_dir = root / ".git";
  const std::string named = "HEAD of the repository of " + root.string() + " names ";
  const std::string lacking =
      named + missing + ", an object the repository does not hold (a damaged clone, or a ref written by hand)";
  const std::string refused = "git refuses the repository of " + root.string() + ": ";
  const auto no_commit = [&](const std::string& name, const std::string& what) {
    return named + name + ", " + what + ", not a commit: no history can be walked from it";
  };
  const auto branch_naming = [&](const std::string& name) {
    return [&, name] {
      write_file(git_dir / "refs" / "heads" / "named", name + "\n");
      write_file(git_dir / "HEAD", "ref: refs/heads/named\n");
    };
  };
  const auto detached_at = [&](const std::string& name) {
    return [&, name] { write_file(git_dir / "HEAD", name + "\n"); };
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string reason;  // its start; none where nothing is unknown
    bool recorded = false;
  };
  const std::vector<Case> cases = {
      {"a branch without a commit yet", [&] { write_file(git_dir / "HEAD", "ref: refs/heads/unborn\n"); }, ""},
      {"a branch naming a missing commit", branch_naming(missing), lacking},
      {"a detached HEAD naming a missing commit", detached_at(missing), lacking},
      {"a branch naming a tree", branch_naming(tree), no_commit(tree, "a tree")},
      {"a branch naming a blob", branch_naming(blob), no_commit(blob, "a blob")},
      {"a detached HEAD naming a tree", detached_at(tree), no_commit(tree, "a tree")},
      {"a detached HEAD naming a tag of a tree", detached_at(tree_tag),
       no_commit(tree_tag, "an annotated tag of a tree")},
      {"a detached HEAD naming a tag of a commit", detached_at(commit_tag), "", true},
      {"symbolic refs in a loop",
       [&] {
         write_file(git_dir / "refs" / "heads" / "a", "ref: refs/heads/b\n");
         write_file(git_dir / "refs" / "heads" / "b", "ref: refs/heads/a\n");
         write_file(git_dir / "HEAD", "ref: refs/heads/a\n");
       },
       refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const GitFacts facts = load_git_facts(native_handle(root));
    EXPECT_EQ(facts.evidence_recordings().empty(), !c.recorded);
    EXPECT_EQ(facts.evidence_committed("evidence/runs/EV-1.json"), c.recorded);
    const GitUnanswered* why = facts.evidence_recordings_unanswered();
    ASSERT_EQ(why != nullptr, !c.reason.empty()) << (why != nullptr ? why->text() : "");
    if (why != nullptr) {
      EXPECT_EQ(why->reason.substr(0, c.reason.size()), c.reason);
    }
  }
}

// A repository of SHA-256 object names: its trees' ids are 32 bytes long,
// so every run HEAD holds is read whole, and every commit is named by 64
// digits.
TEST(GitFacts, RecordingsOfASha256Repository) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  fs::create_directories(root);
  testing::git(root, "init -q -b main --object-format=sha256");
  testing::git(root, "config user.name 'Fixture User'");
  testing::git(root, "config user.email fixture@example.invalid");
  for (const char* run : {"EV-1", "EV-2", "EV-3"})
    write_file(root / "evidence" / "runs" / (std::string(run) + ".json"), std::string("{\"id\": \"") + run + "\"}\n");
  fs::create_symlink("EV-1.json", root / "evidence" / "runs" / "EV-4.json");
  testing::commit_all(root, "runs");
  std::string head = testing::git(root, "rev-parse HEAD");
  head.pop_back();
  ASSERT_EQ(head.size(), 64u);
  const GitFacts facts = load_git_facts(native_handle(root));
  ASSERT_EQ(facts.evidence_recordings_unanswered(), nullptr) << facts.evidence_recordings_unanswered()->text();
  for (const char* run : {"EV-1", "EV-2", "EV-3"}) {
    const std::string path = std::string("evidence/runs/") + run + ".json";
    EXPECT_TRUE(facts.evidence_committed(path)) << path;
    const RecordingFound found = facts.find_evidence_recording(path);
    ASSERT_EQ(found.kind, RecordingFound::Kind::Recorded) << path;
    EXPECT_EQ(found.recording->commit_hash, head);
  }
  // The link HEAD holds at a run's path is said, not taken for the run.
  EXPECT_FALSE(facts.evidence_committed("evidence/runs/EV-4.json"));
  EXPECT_EQ(facts.find_evidence_recording("evidence/runs/EV-4.json").kind, RecordingFound::Kind::Unknown);
}

// Every commit of the history is compared with its first parent in parts,
// each within one query's bound: a part that runs past it is asked again in
// halves, so the walk ends with every addition; a single commit that runs
// past it is said, with the length of the history, and that sending the
// request again does not help.
TEST(GitFacts, TheWalkComparesEveryCommitOnceWithinTheBound) {
  TempDir tmp;
  const fs::path root = tmp.path();
  make_git_dir(root / ".git");
  constexpr int kCommits = 300;
  const auto name = [](int i) {
    char text[41];
    std::snprintf(text, sizeof text, "%040x", i + 1);
    return std::string(text);
  };
  std::string listed;
  for (int i = 0; i < kCommits; ++i) listed += name(i) + "\n";
  const std::string head = name(kCommits - 1);
  // Answers by label and input, as git prints them: a comparison prints,
  // for each commit given, what it adds, then echoes the empty line after
  // its name. A comparison that reaches `too_slow` prints nothing more
  // (past the bound); `slow_from_oldest` holds the walk from the oldest
  // commit back until the walk from HEAD has ended.
  class HistoryGit final : public GitRunner {
   public:
    std::string listed, head, too_slow, out_of_memory;
    std::string too_slow_from_oldest;  // past the bound for the walk from the oldest commit only
    std::size_t runs_in_head = 0;  // the entries of HEAD's evidence/runs
    bool listing_too_slow = false, limited_listing_too_slow = false;
    bool stalled = false;  // too slow on the clock, not in CPU time
    std::map<std::string, std::string> same_path;  // commit -> the run it adds, where not its own
    std::map<std::string, std::uint64_t> time_of;  // where not the second its name counts
    bool slow_from_oldest = false;
    std::string head_complaint;  // what git writes of HEAD's commit as it reads it, exiting 0
    mutable std::vector<bool> listings;  // whether each listing asked was limited to the runs
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    mutable bool from_head_ended = false;
    mutable std::size_t compared = 0;  // commits compared, by every walk
    std::string debug_text() const override { return "HistoryGit"; }
    // No query names an object by its id on its command line, where git
    // would warn of a branch named like it (and the warning would count as
    // a complaint): ids go on standard input.
    static void no_id_named(const std::vector<std::string>& args) {
      for (const std::string& arg : args) EXPECT_FALSE(is_object_name(arg)) << arg;
    }
    using GitRunner::run;
    Result<GitOutput, GitError> run(const fs::path&, const std::vector<std::string>& args, std::string_view query,
                                    std::string_view input) const override {
      no_id_named(args);
      const bool reads_head = args.back() == "HEAD^{commit}";
      if (query == kHeadCommitQuery) return git_output(0, head + "\n", reads_head ? head_complaint : "");
      // Asked of nothing, git says only what it says anyway; asked of HEAD's
      // commit, what it says of that commit.
      if (query == kGitSaysAnywayQuery) return git_output(1, "", reads_head ? head_complaint : "");
      if (query == kEvidenceRunsInHeadQuery) {
        if (runs_in_head == 0)
          return git_output(0, head + ":./ missing\n" + head + ":./evidence missing\n" + head +
                                   ":./evidence/runs missing\n");
        const std::string id(20, '\x01');
        std::string runs;
        for (std::size_t i = 0; i < runs_in_head; ++i) runs += "100644 r" + std::to_string(i) + '\0' + id;
        std::string out;
        for (const std::string& tree :
             std::vector<std::string>{std::string("40000 evidence") + '\0' + id,
                                      std::string("40000 runs") + '\0' + id, runs})
          out += std::string(40, 'e') + " tree " + std::to_string(tree.size()) + "\n" + tree + "\n";
        return git_output(0, out);
      }
      if (query == kEvidenceRecordingQuery || query == kEvidenceAllCommitsQuery) {
        const bool limited = args.back() == "evidence/runs";
        EXPECT_EQ(limited, query == kEvidenceRecordingQuery);
        {
          const std::lock_guard<std::mutex> hold(lock);
          listings.push_back(limited);
        }
        if (listing_too_slow || (limited && limited_listing_too_slow))
          return fail(stalled ? git_stalled_error(std::string(query), std::chrono::seconds(60), true)
                              : git_no_progress_error(std::string(query), std::chrono::seconds(5)));
        return git_output(0, listed);
      }
      if (query == kEvidenceTimesQuery || query == kEvidenceObjectsQuery) {
        // Each commit made at the second its name counts.
        std::string out;
        for (std::size_t at = 0; at + 41 <= input.size(); at += 41) {
          const std::string commit(input.substr(at, 40));
          auto told = time_of.find(commit);
          const std::string seconds =
              std::to_string(told != time_of.end() ? told->second : std::stoull(commit, nullptr, 16));
          if (query == kEvidenceTimesQuery) {
            out += "commit " + commit + "\n" + seconds + "\n";
            continue;
          }
          const std::string body = "committer C <c@d> " + seconds + " +0000\n\n";
          out += commit + " commit " + std::to_string(body.size()) + "\n" + body + "\n";
        }
        return git_output(0, out);
      }
      return fail(GitError::failed(std::string(query), "not asked here"));
    }
    Result<GitOutput, GitError> run_streamed(const fs::path& dir, const std::vector<std::string>& args,
                                             std::string_view query, std::string_view input,
                                             GitOutputSink& sink) const override {
      no_id_named(args);
      if (query != kEvidenceAdditionsQuery) return GitRunner::run_streamed(dir, args, query, input, sink);
      const bool from_head = input.substr(0, 40) == head;
      if (!from_head && slow_from_oldest) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(5), [&] { return from_head_ended; });
      }
      const auto ended = [&] {
        if (!from_head) return;
        const std::lock_guard<std::mutex> hold(lock);
        from_head_ended = true;
        changed.notify_all();
      };
      GitOutput stopped = git_output(0);
      for (std::size_t at = 0; at + 42 <= input.size(); at += 42) {
        const std::string commit(input.substr(at, 40));
        if (commit == out_of_memory) {
          ended();
          throw std::bad_alloc();
        }
        if (commit == too_slow || (!from_head && commit == too_slow_from_oldest)) {
          ended();
          return fail(stalled ? git_stalled_error(std::string(query), std::chrono::seconds(60), true)
                              : git_no_progress_error(std::string(query), std::chrono::seconds(5)));
        }
        // Each commit adds the run named after it, or the one it shares.
        auto shared = same_path.find(commit);
        const std::string path = shared != same_path.end() ? shared->second : commit;
        const std::string out = commit + '\0' + ":000000 100644 " + std::string(40, '0') + " " +
                                std::string(40, '1') + " A" + '\0' + "evidence/runs/" + path + ".json" + '\0' + "\n";
        {
          const std::lock_guard<std::mutex> hold(lock);
          ++compared;
        }
        if (!sink.take(out)) {
          stopped.sink_had_enough = true;
          break;
        }
      }
      ended();
      return stopped;
    }
  };
  const auto history_git = [&] {
    auto git = std::make_shared<HistoryGit>();
    git->listed = listed;
    git->head = head;
    return git;
  };
  {
    // Every commit is compared once: the walks from either end stop where
    // they meet.
    auto git = history_git();
    const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
    ASSERT_EQ(facts.evidence_recordings_unanswered(), nullptr) << facts.evidence_recordings_unanswered()->text();
    ASSERT_EQ(facts.evidence_recordings().size(), static_cast<std::size_t>(kCommits));
    for (int i = 0; i < kCommits; ++i) {
      const EvidenceRecording* recording = facts.evidence_recording("evidence/runs/" + name(i) + ".json");
      ASSERT_NE(recording, nullptr) << i;
      EXPECT_EQ(recording->commit_hash, name(i));
      EXPECT_EQ(recording->commit_time, i + 1);
    }
    // Each walk may compare one commit the other has done as they meet.
    EXPECT_GE(git->compared, static_cast<std::size_t>(kCommits));
    EXPECT_LE(git->compared, static_cast<std::size_t>(kCommits) + 2);
  }
  {
    // Two commits that add one run at the same second, far apart in the
    // walk: the first in the walk's order is the recording, whichever walk
    // ends first.
    for (const bool slow_from_oldest : {false, true}) {
      SCOPED_TRACE(slow_from_oldest);
      auto git = history_git();
      git->slow_from_oldest = slow_from_oldest;
      git->same_path = {{name(10), "same"}, {name(290), "same"}};
      git->time_of = {{name(10), 500}, {name(290), 500}};
      const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
      ASSERT_EQ(facts.evidence_recordings_unanswered(), nullptr) << facts.evidence_recordings_unanswered()->text();
      const EvidenceRecording* recording = facts.evidence_recording("evidence/runs/same.json");
      ASSERT_NE(recording, nullptr);
      EXPECT_EQ(recording->commit_hash, name(10));
    }
  }
  const std::string no_progress =
      "Git query spent 5000ms of CPU time without progress: it printed nothing and touched no memory it had not "
      "touched before";
  const std::string asleep = "Git query waited 60000ms without progress, asleep: it spent no CPU time and printed "
                             "nothing";
  {
    // A commit git makes no progress on is named, as the first its walk
    // compared where it is; so is one git waited on, asleep.
    struct Held {
      std::string commit;
      bool stalled;
      GitUnanswered why;
    };
    for (const Held& held : std::vector<Held>{
             {name(200), false,
              {"git made no progress while comparing commit " + name(200) +
                   " with its first parent at evidence/runs in the repository of " + root.string() +
                   ": evidence-recording-additions: " + no_progress,
               std::string(kNoProgressRemedy)}},
             {name(0), false,
              {"git made no progress while comparing commit " + name(0) +
                   ", the first its walk compared, with its first parent at evidence/runs in the repository of " +
                   root.string() + ": evidence-recording-additions: " + no_progress,
               std::string(kNoProgressRemedy)}},
             {name(200), true,
              {"git waited for something that did not answer while comparing commit " + name(200) +
                   " with its first parent at evidence/runs in the repository of " + root.string() +
                   ": evidence-recording-additions: " + asleep,
               std::string(kWaitingGitRemedy)}},
         }) {
      SCOPED_TRACE(held.commit + (held.stalled ? " stalled" : " past the bound"));
      auto git = history_git();
      git->too_slow = held.commit;
      git->stalled = held.stalled;
      const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
      const GitUnanswered* why = facts.evidence_recordings_unanswered();
      ASSERT_NE(why, nullptr);
      EXPECT_EQ(*why, held.why);
    }
  }
  if (platform::worker_count(0, 2) == 2) {
    // A walk held up past the bound on a commit that the other walk then
    // compares: every commit was compared, and every recording is told.
    // (On one processor there is one walk.)
    auto git = history_git();
    git->too_slow_from_oldest = name(150);
    const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
    ASSERT_EQ(facts.evidence_recordings_unanswered(), nullptr) << facts.evidence_recordings_unanswered()->text();
    EXPECT_EQ(facts.evidence_recordings().size(), static_cast<std::size_t>(kCommits));
  }
  {
    // Which commits are compared: where HEAD holds few runs, those git's
    // walk limited to them lists; where it holds many, or that walk runs
    // past the bound, every commit. Each way tells every recording.
    struct Listing {
      std::size_t runs_in_head;
      bool limited_too_slow;
      std::vector<bool> asked;
    };
    for (const Listing& listing : std::vector<Listing>{{kFewRunsInHead, false, {true}},
                                                       {kFewRunsInHead + 1, false, {false}},
                                                       {5, true, {true, false}}}) {
      SCOPED_TRACE(listing.runs_in_head);
      auto git = history_git();
      git->runs_in_head = listing.runs_in_head;
      git->limited_listing_too_slow = listing.limited_too_slow;
      const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
      ASSERT_EQ(facts.evidence_recordings_unanswered(), nullptr) << facts.evidence_recordings_unanswered()->text();
      EXPECT_EQ(facts.evidence_recordings().size(), static_cast<std::size_t>(kCommits));
      EXPECT_EQ(git->listings, listing.asked);
    }
  }
  {
    // A listing that comes back empty while HEAD holds runs is no answer:
    // some commit added them.
    auto git = history_git();
    git->runs_in_head = 3;
    git->listed.clear();
    const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
    ASSERT_NE(facts.evidence_recordings_unanswered(), nullptr);
    EXPECT_EQ(*facts.evidence_recordings_unanswered(),
              (GitUnanswered{"git listed no commit of HEAD's history in the repository of " + root.string() +
                                 ", though HEAD names commit " + head +
                                 " (git exited with 0 and printed nothing): git lists nothing where HEAD's commit is "
                                 "its own ancestor as git reads the objects, a cycle that only a damaged object "
                                 "makes (a commit's file that holds the bytes of one of its descendants, which `git "
                                 "fsck` reports as a hash-path mismatch)",
                             std::string(kFsckRemedy)}));
  }
  {
    // A listing git makes no progress on is said so, once it was asked of
    // every commit. One that git waited on, asleep, is said as such, and is
    // not listed again whole.
    auto git = history_git();
    git->listing_too_slow = true;
    const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
    const GitUnanswered* why = facts.evidence_recordings_unanswered();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(*why, (GitUnanswered{"git made no progress while listing the commits of HEAD's history in the "
                                   "repository of " + root.string() + ": evidence-history-commits: " + no_progress,
                                   std::string(kNoProgressRemedy)}));
    EXPECT_EQ(git->listings, (std::vector<bool>{true, false}));
    auto stalled = history_git();
    stalled->listing_too_slow = true;
    stalled->stalled = true;
    const GitFacts held = load_git_facts(RepositoryHandle(root, stalled));
    ASSERT_NE(held.evidence_recordings_unanswered(), nullptr);
    EXPECT_EQ(*held.evidence_recordings_unanswered(),
              (GitUnanswered{"git waited for something that did not answer while listing the commits of HEAD's "
                             "history that change evidence/runs in the repository of " + root.string() +
                                 ": evidence-recording-commits: " + asleep,
                             std::string(kWaitingGitRemedy)}));
    EXPECT_EQ(stalled->listings, std::vector<bool>{true});
  }
  {
    // What git writes while it reads HEAD's commit is a complaint: the words
    // git says anyway are learnt from the same command asked of nothing,
    // never of the object it complains of.
    auto git = history_git();
    git->head_complaint = "error: garbage at end of loose object '" + head + "'\n";
    const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
    ASSERT_NE(facts.evidence_recordings_unanswered(), nullptr);
    EXPECT_EQ(*facts.evidence_recordings_unanswered(),
              (GitUnanswered{"git found a damaged object in the repository of " + root.string() +
                                 ": error: garbage at end of loose object '" + head + "'",
                             std::string(kFsckRemedy)}));
  }
  {
    // Running out of memory on one walk's thread reaches the caller once
    // both walks have stopped.
    auto git = history_git();
    git->out_of_memory = name(150);
    const GitFacts facts = load_git_facts(RepositoryHandle(root, git));
    EXPECT_THROW(facts.evidence_recordings(), std::bad_alloc);
  }
}

// The lines of a raw commit's header after its author's, and how many of
// them are committer lines: lines end at a line feed or a NUL, the header at
// the first empty one, and a signature's continuation (led by a blank) or a
// line of the message is none.
struct CommitterHeader {
  std::string lines;
  std::size_t committer_lines;
  std::string message = "message\n";
};

// The committer headers of the differential table: a few hundred, from a
// fixed seed, of every shape git's log and a forger may meet, each with the
// count of committer lines it was made with.
std::vector<CommitterHeader> generated_committer_headers() {
  using namespace std::string_literals;
  std::mt19937 random(20261217);
  const auto pick = [&](const std::vector<std::string>& choices) { return choices[random() % choices.size()]; };
  const std::vector<std::string> names = {"C", "", "C <x", "C >x", "A B", "\tC"};
  const std::vector<std::string> addresses = {"<c@d>", "<r>@x>", "<c@d", "c@d>", "<>", "<c\0@d>"s, "<c@d>>"};
  const std::vector<std::string> gaps = {" ", "  ", "\t", "", " \t", "\r"};
  const std::vector<std::string> seconds = {"1700000000",           "0001700000000",        "0",
                                            "9223372036854775807",  "9223372036854775808",  "18446744073709551615",
                                            "18446744073709551616", "99999999999999999999", "-5",
                                            "17000\0" "00000"s,     "1700000000x",          ""};
  const std::vector<std::string> zones = {"+0000", "-0700", "+", "0000", "-0", ">+0000", "+00\0" "00"s, "",
                                          "+0000 trailing", "+1400"};
  const std::vector<std::string> endings = {"\n", "\r\n", "\0\n"s};
  const std::vector<std::string> encodings = {"", "", "", "encoding UTF-8\n", "encoding utf8\n",
                                              "encoding ISO-8859-1\n", "encoding UTF-16LE\n", "encoding IBM037\n",
                                              "encoding no-such-encoding\n"};
  const std::vector<std::string> decoys = {
      "", "", "gpgsig -----BEGIN-----\n committer X <x@y> 5 +0000\n -----END-----\n", "mergetag x\n"};
  std::vector<CommitterHeader> headers;
  for (int i = 0; i < 300; ++i) {
    const auto line = [&] {
      return "committer " + pick(names) + " " + pick(addresses) + pick(gaps) + pick(seconds) + pick(gaps) +
             pick(zones) + pick(endings);
    };
    // None of the parts holds a line feed or two NULs in a row, and a NUL
    // within a line leaves a rest that is no committer line: each line
    // made counts once, while the header goes on.
    CommitterHeader header{pick(decoys) + line(), 1};
    // A line ended by a NUL and a line feed is followed by an empty one.
    const bool header_goes_on = !header.lines.ends_with("\0\n"s);
    const unsigned shape = random() % 10;
    if (shape == 0) {  // a second committer line
      header.lines += line();
      header.committer_lines += header_goes_on ? 1 : 0;
    }
    if (shape == 1) {  // an odd one first
      header.lines = "committer " + pick(seconds) + "\n" + header.lines;
      ++header.committer_lines;
    }
    header.lines += pick(encodings);
    if (shape == 2) header.lines += "\ncommitter C <c@d> 5 +0000\n";  // one in the message
    headers.push_back(std::move(header));
  }
  return headers;
}

// git's log reads a commit whose header it reads past its end (converted
// from EBCDIC, no line feed is left) in memory that holds what it held
// before: asked with others, git may print another commit's time for it,
// as it does on this machine's git for some orders of some commits. This
// git does so for every such commit, and prints its own time only where it
// is asked alone. The engine gives none to such a commit whose header holds
// no committer line, asks one whose header does of a git of its own, and
// reads every other (in UTF-8 or another encoding git converts) in one
// query.
TEST(GitFacts, ACommitGitReadsPastItsEndTakesNoOtherCommitsTime) {
  struct Commit {
    std::string name;
    std::string bytes;
    std::int64_t time;  // what git prints for it, asked alone (0: nothing)
  };
  const std::string tree = "tree " + std::string(40, 'e') + "\nauthor A <a@b> 1600000000 +0000\n";
  const std::vector<Commit> commits = {
      {std::string(40, 'a'), tree + "committer C <c@d> 1111111111 +0000\n\nmessage\n", 1111111111},
      {std::string(40, 'b'), tree + "committer C <c@d> 1700000000 +0000\nencoding IBM037\n\nmessage\n", 0},
      {std::string(40, 'c'), tree + "committer C <c@d> 2222222222 +0000\nencoding ISO-8859-1\n\nmessage\n",
       2222222222},
      {std::string(40, 'd'), tree + "committer C <c@d> 3333333333 +0000", 3333333333},
  };
  class TimesGit final : public GitRunner {
   public:
    explicit TimesGit(std::vector<Commit> commits) : commits_(std::move(commits)) {}
    mutable std::vector<std::string> times_asked;  // the names of each formatted query
    std::string debug_text() const override { return "TimesGit"; }
    using GitRunner::run;
    Result<GitOutput, GitError> run(const fs::path&, const std::vector<std::string>&, std::string_view query,
                                    std::string_view input) const override {
      std::string out;
      std::int64_t before = 0;
      for (std::size_t at = 0; at + 41 <= input.size(); at += 41) {
        const std::string name(input.substr(at, 40));
        const Commit* commit = nullptr;
        for (const Commit& c : commits_)
          if (c.name == name) commit = &c;
        if (commit == nullptr) return fail(GitError::failed(std::string(query), "no such commit"));
        if (query == kEvidenceObjectsQuery) {
          out += name + " commit " + std::to_string(commit->bytes.size()) + "\n" + commit->bytes + "\n";
          continue;
        }
        const bool past_its_end = commit->bytes.find("IBM037") != std::string::npos || commit->bytes.back() != '\n';
        const bool alone = input.size() == 41;
        const std::int64_t printed = past_its_end && !alone ? before : commit->time;
        out += "commit " + name + "\n" + (printed != 0 ? std::to_string(printed) + "\n" : "");
        before = commit->time;
      }
      if (query == kEvidenceTimesQuery) {
        const std::lock_guard<std::mutex> hold(lock_);
        times_asked.emplace_back(input);
      }
      return git_output(0, out);
    }

   private:
    std::vector<Commit> commits_;
    mutable std::mutex lock_;
  };
  TempDir tmp;
  RepositoryLocation location;
  location.place = RepositoryPlace::Found;
  location.git_dir = tmp / ".git";
  location.work_tree = tmp.path();
  const TimesGit git(commits);
  HistoryQueries queries(location, tmp.path(), git);
  std::string names;
  for (const Commit& commit : commits) names += commit.name + "\n";
  const auto read = read_committer_times(queries, names);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, (CommitterTimes{{commits[0].name, {CommitterTime::Kind::Read, 1111111111}},
                                   {commits[1].name, {CommitterTime::Kind::Unreadable, 0}},
                                   {commits[2].name, {CommitterTime::Kind::Read, 2222222222}},
                                   {commits[3].name, {CommitterTime::Kind::Read, 3333333333}}}));
  // Which is how git reads them: the second and the fourth past their end,
  // the second converted, with no committer line left.
  const std::vector<std::array<bool, 3>> read_as = {
      {false, false, true}, {true, true, false}, {true, false, true}, {false, true, true}};
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const HeaderAsGitReadsIt header = header_as_git_log_reads_it(commits[i].bytes);
    EXPECT_EQ((std::array<bool, 3>{header.converted, header.past_its_end, header.committer_line}), read_as[i]) << i;
  }
  // One query for every commit, and one for the one asked alone.
  EXPECT_EQ(git.times_asked, (std::vector<std::string>{names, commits[3].name + "\n"}));
}

// A commit's time is the one git's own log reads from its object (what
// `git log -1 --format=%ct` prints), for every shape a clone may hold, an
// `encoding` header's included (git reads the line through it); none where
// git prints none (or digits past 64 bits), and none for an object of more
// than one committer line, whichever git would take. The table's rows and a
// few hundred generated ones are written in one repository, read by the
// engine in one request, and by git's log both in one and each alone. A
// commit whose header git reads within its end gets the same time from git
// in any company; one whose header git reads past its end (converted from
// UTF-16 or EBCDIC, no line feed is left) gets what git's memory held, which
// after other commits may be one of theirs: the engine gives it none where
// its header holds no committer line. The first two rows are such a pair
// on this machine's git: asked together, git gives the second the first's
// time.
TEST(GitFacts, CommitterTimeIsReadAsGitReadsIt) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  testing::init_repo(root);
  std::string tree = testing::git(root, "write-tree");
  tree.pop_back();
  using namespace std::string_literals;
  // Each with its count of committer lines.
  std::string committer_lines_message;
  for (int i = 0; i < 60; ++i) committer_lines_message += "committer C <c@d> 1111111111 +0000\n";
  std::vector<CommitterHeader> headers = {
      {"committer C <c@d> 1111111111 +0000\nencoding UTF-16LE\n", 1, committer_lines_message},
      {"committer C <c@d> 1700000000 +0000\nencoding IBM037\n", 1, std::string(35, 'w') + "\n"},
      {"committer C <c@d> 1700000000 +0000\n", 1},
      {"committer C <c@d>  1700000000 +0000\n", 1},
      {"committer C <c@d>\t1700000000 +0000\n", 1},
      {"committer C <r>@x> 1700000000 +0000\n", 1},
      {"committer C <c@d>1700000000 +0000\n", 1},
      {"committer C <c@d> 1700000000  +0000\n", 1},
      {"committer C <c@d> 1700000000 \t+0000\n", 1},
      {"committer C <c@d> 1700000000\r+0000\n", 1},
      {"committer C <c@d> 0001700000000 +0000\n", 1},
      {"committer C <c@d> 1700000000 -0\n", 1},
      {"committer C <c@d> 1700000000 +0000 trailing words\n", 1},
      {"committer C <c@d> 1700000000 +0000\r\n", 1},
      {"committer  <c@d> 1700000000 +0000\n", 1},
      {"committer C <c@d> 9223372036854775807 +0000\n", 1},
      {"committer C <c@d> 9223372036854775808 +0000\n", 1},
      {"committer C <c@d> 99999999999999999999 +0000\n", 1},
      {"committer C <c@d> 1700000000\n", 1},
      {"committer C <c@d> 1700000000 +\n", 1},
      {"committer C <c@d> 1700000000 0000\n", 1},
      {"committer C <c@d> 1700000000x +0000\n", 1},
      {"committer C <c@d> -1700000000 +0000\n", 1},
      {"committer C <c@d> 1700000000 >+0000\n", 1},
      {"committer C <c@d> \n", 1},
      {"committer C c@d 1700000000 +0000\n", 1},
      {"committer C <c@d 1700000000 +0000\n", 1},
      {"committer\tC <c@d> 1700000000 +0000\n", 0},
      {"Committer C <c@d> 1700000000 +0000\n", 0},
      {"committer C <c@d> 17000\0 00000 +0000\n"s, 1},
      {"committer C <c\0@d> 1700000000 +0000\n"s, 1},
      {"committer C <c@d> 1700000000 +00\0 00\n"s, 1},
      {"committer C <c@d> 1700000000 +0000\n\0committer C <c@d> 5 +0000\n"s, 1},
      {"committer C <c@d> 1700000000 +0000\ngpgsig x\n committer C <c@d> 5 +0000\n", 1},
      {"committer C <c@d> 1700000000 +0000\ncommitter\n", 1},
      // More than one committer line: unknown, whichever git takes.
      {"committer C <c@d> 1700043200 +0000\ncommitter C <c@d> 1700036000 +0000\n", 2},
      {"committer C <c@d>  +0000\ncommitter C <c@d> 1700036000 +0000\n", 2},
      {"committer C <c@d> 1700036000 +0000\ncommitter \n", 2},
      {"committer C <c@d> 1700000000 +0000\nmergetag x\ncommitter C <c@d> 5 +0000\n", 2},
      // An encoding that is not UTF-8: git reads the line through it.
      {"committer C <c@d> 1700000000 +0000\nencoding UTF-16LE\n", 1},
      {"committer C <c@d> 1700000000 +0000\nencoding UTF-16LE\nx\n", 1},
      {"committer C <c@d> 1700000000 +0000\nencoding IBM037\n", 1},
      {"committer C <c@d> 1700000000 +0000\nencoding ISO-8859-1\n", 1},
      {"committer C <c@d> 1700000000 +0000\nencoding utf8\n", 1},
      // Converted from UTF-16, the header holds no committer line; a git
      // that read other commits before may print one of theirs for it.
      {"committer C <x <>18446744073709551616\r+1400\r\nencoding UTF-16LE\n", 1},
  };
  for (CommitterHeader& generated : generated_committer_headers()) headers.push_back(std::move(generated));
  // Every object written by one git.
  std::vector<std::string> objects;
  std::string paths;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    objects.push_back("tree " + tree + "\nauthor A <a@b> 1600000000 +0000\n" + headers[i].lines + "\n" +
                      headers[i].message);
    const fs::path file = tmp / ("object-" + std::to_string(i));
    write_file(file, objects.back());
    paths += file.string() + "\n";
  }
  write_file(tmp / "paths", paths);
  const std::string written = testing::git(
      root, "hash-object --literally -t commit -w --stdin-paths < " + testing::shell_quote((tmp / "paths").string()));
  std::vector<std::string> names;
  for (std::size_t at = 0; at + 41 <= written.size(); at += 41) names.push_back(written.substr(at, 40));
  ASSERT_EQ(names.size(), headers.size());
  std::string listed;
  for (const std::string& commit : names) listed += commit + "\n";
  // git's log, asked once for all, and of each alone.
  write_file(tmp / "names", listed);
  const auto read_log = [&](const std::string& log) {
    std::map<std::string, std::string> printed;
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t feed = log.find('\n', at);
      const std::string line = log.substr(at, feed - at);
      printed[line.substr(0, 40)] = line.size() > 41 ? line.substr(41) : "";
      at = feed == std::string::npos ? log.size() : feed + 1;
    }
    return printed;
  };
  const std::string quoted_names = testing::shell_quote((tmp / "names").string());
  std::map<std::string, std::string> together = read_log(testing::git(
      root, "-c log.showSignature=false log --no-walk=unsorted --stdin --format=%H%x09%ct < " + quoted_names));
  std::map<std::string, std::string> alone = read_log(testing::git(
      root, "version >/dev/null; cd " + testing::shell_quote(root.string()) +
                " && while read c; do git -c log.showSignature=false log --no-walk --format=%H%x09%ct \"$c\"; done < " +
                quoted_names));
  // The engine's, asked once for all.
  const RepositoryHandle handle = native_handle(root);
  const RepositoryLocation location = locate_repository(root);
  HistoryQueries queries(location, root, *handle.shared_git());
  const auto read = read_committer_times(queries, listed);
  ASSERT_TRUE(read) << read.error().text();
  std::size_t kinds[3] = {0, 0, 0};
  std::size_t past_end = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    SCOPED_TRACE(testing::shell_quote(headers[i].lines));
    EXPECT_EQ(committer_lines(objects[i]), headers[i].committer_lines);
    ASSERT_EQ(alone.count(names[i]), 1u);
    const HeaderAsGitReadsIt header = header_as_git_log_reads_it(objects[i]);
    if (!header.past_its_end) {
      EXPECT_EQ(together[names[i]], alone[names[i]]) << "git reads the header within its end";
    } else {
      ++past_end;
    }
    const std::string& said = alone[names[i]];
    CommitterTime expected;
    if (headers[i].committer_lines > 1) {
      expected.kind = CommitterTime::Kind::SeveralCommitterLines;
    } else if (!said.empty() && (!header.past_its_end || header.committer_line)) {
      errno = 0;
      char* end = nullptr;
      const long long seconds = std::strtoll(said.c_str(), &end, 10);
      if (errno == 0 && *end == '\0') expected = {CommitterTime::Kind::Read, seconds};
    }
    auto it = read->find(names[i]);
    ASSERT_NE(it, read->end());
    EXPECT_EQ(it->second, expected) << "git alone reads '" << said << "', with others '" << together[names[i]] << "'";
    ++kinds[static_cast<int>(expected.kind)];
  }
  // The first two rows: git reads the second's header past its end.
  EXPECT_TRUE(header_as_git_log_reads_it(objects[1]).past_its_end);
  EXPECT_GT(past_end, 10u);
  // The generated rows meet every kind.
  for (std::size_t kind : kinds) EXPECT_GT(kind, 10u);
}

TEST(GitFacts, LinkedWorktreesInsideAndOutsideTheRoot) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  testing::init_repo(root);
  write_file(root / "README.md", "x");
  testing::commit_all(root, "init");
  testing::git(root, "worktree add -q nested/inside -b inside");
  testing::git(root, "worktree add -q ../outside -b outside");
  // A directory whose ".git" file points into the worktrees directory counts
  // although git does not list it; an independent repository is searched.
  write_file(root / "deep" / "ghost" / ".git", "gitdir: " + (root / ".git" / "worktrees" / "ghost").string() + "\n");
  write_file(root / "deep" / "ghost" / "g.txt", "x");
  testing::init_repo(root / "vendor" / "lib");
  write_file(root / "vendor" / "lib" / "src.c", "x");
  write_file(root / "vendor" / "lib" / "wt2" / ".git", "gitdir: ../../../.git/worktrees/wt2");
  write_file(root / "vendor" / "lib" / "wt2" / "h.txt", "x");

  const RepositoryHandle handle = native_handle(root);
  const GitFacts facts = load_git_facts(handle);
  EXPECT_EQ(facts.worktrees(),
            (WorktreeSet{root / "deep" / "ghost", root / "nested" / "inside", root / "vendor" / "lib" / "wt2"}));
  std::vector<std::string> listed;
  for (const fs::path& f : list_repository_files(handle, root)) listed.push_back(display_path(root, f));
  EXPECT_EQ(listed, (std::vector<std::string>{"README.md", "vendor/lib/src.c"}));
  EXPECT_FALSE(handle.identity().is_linked_worktree);

  const RepositoryHandle outside = native_handle(tmp / "outside");
  const GitFacts outside_facts = load_git_facts(outside);
  EXPECT_EQ(outside_facts.common_dir(), root / ".git");
  const RepositoryIdentity identity = outside.identity();
  EXPECT_TRUE(identity.is_linked_worktree);
  EXPECT_EQ(identity.linked_worktree, (tmp / "outside").string());
  EXPECT_EQ(identity.git_common_dir, (root / ".git").string());
}

TEST(GitFacts, GitFilesAreResolvedAgainstTheirOwnDirectory) {
  TempDir tmp;
  const fs::path holder = tmp / "a" / "b";
  struct Case {
    std::string content;
    std::optional<fs::path> resolved;
  } cases[] = {
      {"gitdir: ../real/.git\n", tmp / "a" / "real" / ".git"},
      {"gitdir: /abs/dir\r\n", fs::path("/abs/dir")},
      // As git reads it: the blanks and the second line are part of the path.
      {"gitdir: /abs/dir  \nsecond line\n", fs::path("/abs/dir  \nsecond line")},
      {"  GITDIR:   /abs/dir\n", std::nullopt},
      {"gitdir:", std::nullopt},
      {"not a gitdir line\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    write_file(holder / ".git", c.content);
    const fs::path previous = fs::current_path();
    fs::current_path(tmp.path());
    EXPECT_EQ(resolve_git_dir(holder / ".git"), c.resolved) << c.content;
    fs::current_path(previous);
  }
  EXPECT_EQ(resolve_git_dir(tmp / "none" / ".git"), std::nullopt);
}

// A file git waits on forever (a FIFO in place of a file of the git
// directory, as a hung network file system behaves) is waited for once per
// request: the query that meets it stalls at the limit on the clock, and
// the others are not waited for; what git waited on is said, with where to
// look, and no git is left running.
TEST(GitFacts, AGitThatWaitsIsWaitedForOnce) {
  TempDir tmp;
  const fs::path base = tmp / "base";
  testing::init_repo(base);
  write_file(base / "evidence" / "runs" / "EV-1.json", "{}\n");
  testing::commit_all(base, "record EV-1");
  testing::git(base, "pack-refs --all");
  const std::string runs_tree = testing::git(base, "rev-parse HEAD:evidence/runs").substr(0, 40);
  const auto fifo_at = [](const fs::path& file) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0) << file;
  };
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> wait_on;
    std::string doing;
  };
  const std::vector<Row> rows = {
      {"packed-refs a FIFO", [&](const fs::path& root) { fifo_at(root / ".git" / "packed-refs"); },
       "naming HEAD's commit"},
      {"the runs' tree a FIFO",
       [&](const fs::path& root) {
         fifo_at(root / ".git" / "objects" / runs_tree.substr(0, 2) / runs_tree.substr(2));
       },
       "reading HEAD's tree at evidence/runs"},
  };
  constexpr auto kLimit = std::chrono::seconds(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    forget_request_git_stall();
    const fs::path root = tmp / row.name;
    fs::copy(base, root, fs::copy_options::recursive);
    row.wait_on(root);
    const auto started = std::chrono::steady_clock::now();
    const GitFacts facts =
        load_git_facts(RepositoryHandle(root, NativeGitRunner::shared(NativeGitRunner(std::chrono::seconds(5), "git", kLimit))));
    const GitUnanswered* why = facts.evidence_recordings_unanswered();
    (void)facts.tracked_paths();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->reason.rfind("git waited for something that did not answer while " + row.doing +
                                    " in the repository of " + root.string() + ": ",
                                0),
              0u)
        << why->text();
    EXPECT_EQ(why->remedy, kWaitingGitRemedy);
    // One limit, and a moment for each query that met the same wait.
    EXPECT_LT(waited, kLimit + std::chrono::seconds(4)) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    EXPECT_EQ(testing::processes_in(root).size(), 0u);
  }
  forget_request_git_stall();
}

// Damage as it happens to real clones (a loose object with a byte after
// its stream, cut short, emptied, a byte flipped, gone; a pack cut short, a
// byte flipped in it, its pack file or its index gone), to HEAD's commit,
// the commit that adds the run or the tree of the runs: whichever query
// meets it and however git words it, it is said as damage, with `git fsck`
// in the way out, never as git's refusal of the repository.
TEST(GitFacts, EveryDamageOfACloneIsSaidAsDamage) {
  TempDir tmp;
  const fs::path base = tmp / "base";
  testing::init_repo(base);
  write_file(base / "README", "base\n");
  testing::commit_all(base, "base");
  write_file(base / "evidence" / "runs" / "EV-1.json", "{}\n");
  testing::commit_all(base, "record EV-1");
  write_file(base / "README", "later\n");
  testing::commit_all(base, "later");
  const auto name_of = [&](const fs::path& root, const std::string& args) {
    std::string name = testing::git(root, args);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  };
  const std::map<std::string, std::string> targets = {{"HEAD's commit", name_of(base, "rev-parse HEAD")},
                                                      {"the commit adding the run", name_of(base, "rev-parse HEAD~1")},
                                                      {"the runs' tree", name_of(base, "rev-parse HEAD:evidence/runs")}};
  enum class Said { Damaged, Missing, HeadMissing, TreeLacking, Cycle };
  const auto damage_file = [](const fs::path& file, const std::function<std::string(std::string)>& change) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << change(bytes);
  };
  const auto flip_middle = [](std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    return bytes;
  };
  struct Damage {
    std::string name;
    std::function<std::string(std::string)> change;  // of the loose object's bytes; none: removed
    std::map<std::string, Said> said;                // by target
  };
  const std::vector<Damage> loose = {
      {"a byte appended", [](std::string b) { return b + "x"; },
       {{"HEAD's commit", Said::Damaged}, {"the commit adding the run", Said::Damaged}, {"the runs' tree", Said::Damaged}}},
      {"cut in half", [](std::string b) { return b.substr(0, b.size() / 2); },
       {{"HEAD's commit", Said::Damaged}, {"the commit adding the run", Said::Damaged}, {"the runs' tree", Said::Damaged}}},
      {"emptied", [](std::string) { return std::string(); },
       {{"HEAD's commit", Said::Damaged}, {"the commit adding the run", Said::Damaged}, {"the runs' tree", Said::Damaged}}},
      {"a byte flipped", flip_middle,
       {{"HEAD's commit", Said::Damaged}, {"the commit adding the run", Said::Damaged}, {"the runs' tree", Said::Damaged}}},
      {"gone", nullptr,
       {{"HEAD's commit", Said::HeadMissing},
        {"the commit adding the run", Said::Missing},
        {"the runs' tree", Said::TreeLacking}}},
  };
  const auto expected_start = [&](Said said, const fs::path& root) {
    switch (said) {
      case Said::Damaged: return "git found a damaged object in the repository of " + root.string() + ": ";
      case Said::Missing: return "git found an object missing from the repository of " + root.string() + ": ";
      case Said::HeadMissing: return "HEAD of the repository of " + root.string() + " names ";
      case Said::TreeLacking: return std::string("git cannot read HEAD's tree at evidence/runs (an object the repository lacks");
      case Said::Cycle: return "git listed no commit of HEAD's history in the repository of " + root.string() + ", ";
    }
    return std::string();
  };
  int copies = 0;
  const auto judged = [&](const std::string& name, Said said, const std::function<void(const fs::path&)>& damage) {
    SCOPED_TRACE(name);
    const fs::path root = tmp / ("copy-" + std::to_string(copies++));
    fs::copy(base, root, fs::copy_options::recursive);
    damage(root);
    const GitFacts facts = load_git_facts(native_handle(root));
    const GitUnanswered* why = facts.evidence_recordings_unanswered();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->reason.rfind(expected_start(said, root), 0), 0u) << why->text();
    EXPECT_NE(why->remedy.find("run `git fsck` in the root"), std::string::npos) << why->text();
    if (said == Said::HeadMissing) {
      EXPECT_NE(why->reason.find("an object the repository does not hold"), std::string::npos) << why->text();
    }
  };
  for (const Damage& d : loose)
    for (const auto& [target, id] : targets)
      judged(d.name + ", " + target, d.said.at(target), [&, id = id](const fs::path& root) {
        const fs::path file = root / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
        if (d.change)
          damage_file(file, d.change);
        else
          fs::remove(file);
      });
  // An object file that holds another commit's valid bytes: git checks
  // the commit HEAD names against its name; one deeper in the history that
  // holds a descendant's bytes makes HEAD's commit its own ancestor.
  const auto object_file = [](const fs::path& root, const std::string& id) {
    return root / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
  };
  const auto holding = [&](const fs::path& root, const std::string& id, const std::string& other) {
    fs::permissions(object_file(root, id), fs::perms::owner_read | fs::perms::owner_write);
    fs::copy_file(object_file(root, other), object_file(root, id), fs::copy_options::overwrite_existing);
  };
  judged("HEAD's commit holding its parent's bytes", Said::Damaged, [&](const fs::path& root) {
    holding(root, targets.at("HEAD's commit"), targets.at("the commit adding the run"));
  });
  judged("the commit adding the run holding a descendant's bytes", Said::Cycle, [&](const fs::path& root) {
    const std::string descendant = name_of(root, "commit-tree -p HEAD -m descendant HEAD~1^{tree}");
    holding(root, targets.at("the commit adding the run"), descendant);
  });
  // The same history packed: damage to the pack, or a pack file gone.
  testing::git(base, "repack -q -a -d");
  testing::git(base, "prune-packed");
  const auto pack_file = [](const fs::path& root, const std::string& extension) {
    for (const auto& entry : fs::directory_iterator(root / ".git" / "objects" / "pack"))
      if (entry.path().extension() == extension) return entry.path();
    return fs::path();
  };
  judged("a pack cut short", Said::Damaged, [&](const fs::path& root) {
    damage_file(pack_file(root, ".pack"), [](std::string b) { return b.substr(0, b.size() - 30); });
  });
  judged("a pack with bytes flipped", Said::Damaged, [&](const fs::path& root) {
    damage_file(pack_file(root, ".pack"), [](std::string b) {
      for (std::size_t i = b.size() / 3; i < b.size() / 3 + 40; ++i) b[i] = static_cast<char>(b[i] ^ 0x55);
      return b;
    });
  });
  judged("a pack file gone", Said::HeadMissing, [&](const fs::path& root) { fs::remove(pack_file(root, ".pack")); });
  judged("a pack's index gone", Said::HeadMissing, [&](const fs::path& root) { fs::remove(pack_file(root, ".idx")); });
}

TEST(GitFacts, QueriesThatFailLeaveFactsUnknown) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  write_file(root / ".git", "no prefix here\n");
  auto fake = std::make_shared<FakeGitRunner>();
  using namespace std::string_literals;
  fake->answers["worktree-list"] = git_output(0, "worktree " + root.string() + "\0HEAD 0123\0\0worktree "s +
                                                     root.string() + "-sibling\0\0worktree rel/wt\0"s);
  fake->answers["tracked-paths"] = git_output(128);
  const RepositoryHandle handle(root, fake);
  const GitFacts facts = load_git_facts(handle);
  // git would not accept such a ".git" (the rule of the lock): nothing is
  // asked, not its common directory nor its worktrees, nor the tracked
  // paths and the evidence recordings, which cannot be told; the facts say
  // why.
  const GitUnanswered refused{
      root.string() + "/.git is a file that names no git directory: invalid gitfile format (git takes only a file "
                      "that begins \"gitdir: \")",
      "make it the repository's git directory (or a file \"gitdir: <that directory>\"), or remove it if the root "
      "is in no repository of its own; then send the request again"};
  const GitFacts copy = facts;
  EXPECT_TRUE(copy.evidence_recordings().empty());
  EXPECT_EQ(facts.evidence_recording("evidence/runs/EV-1.json"), nullptr);
  ASSERT_NE(facts.evidence_recordings_unanswered(), nullptr);
  EXPECT_EQ(*facts.evidence_recordings_unanswered(), refused);
  ASSERT_NE(facts.tracked_paths_unanswered(), nullptr);
  EXPECT_EQ(*facts.tracked_paths_unanswered(), refused);
  EXPECT_EQ(facts.tracked_paths(), nullptr);
  EXPECT_FALSE(facts.common_dir());
  EXPECT_TRUE(facts.worktrees().empty());
  EXPECT_TRUE(fake->asked.empty());
  EXPECT_FALSE(handle.identity().is_linked_worktree);

  // A ".git" that git accepts: the queries run, with the work tree the
  // engine located given, and fail or answer.
  fs::remove(root / ".git");
  make_git_dir(root / ".git");
  const GitFacts failed = load_git_facts(handle);
  using Args = std::vector<std::string>;
  const std::string work_tree = "--work-tree=" + root.string();
  EXPECT_EQ(fake->arguments["worktree-list"], (Args{work_tree, "worktree", "list", "--porcelain", "-z"}));
  // Neither the root itself nor a sibling: a worktree inside the root.
  EXPECT_EQ(failed.worktrees(), (WorktreeSet{root / "rel" / "wt"}));
  EXPECT_EQ(fake->arguments["tracked-paths"], (Args{work_tree, "ls-files", "--cached", "-z"}));
  EXPECT_EQ(failed.tracked_paths(), nullptr);
  EXPECT_EQ(failed.tracked_paths_unanswered()->reason,
            "git exited with 128 and said nothing while listing the tracked paths in the repository of " +
                root.string());
  EXPECT_TRUE(failed.evidence_recordings().empty());
  EXPECT_EQ(failed.evidence_recordings_unanswered()->reason,
            "git cannot answer for " + root.string() + ": head-commit: unable to start Git: no");
  EXPECT_EQ(fake->arguments.count("evidence-recording-commits"), 0u);

  // HEAD a commit whose tree holds no runs, and whose history adds none:
  // every step is asked, and none is unknown.
  const std::string commit(40, 'c');
  fake->answers["tracked-paths"] = git_output(0, "");
  fake->answers["head-commit"] = git_output(0, commit + "\n");
  fake->answers["evidence-runs-in-head"] = git_output(0, commit + ":./ missing\n" + commit + ":./evidence missing\n" +
                                                             commit + ":./evidence/runs missing\n");
  fake->answers["evidence-recording-commits"] = git_output(0, commit + "\n");
  // The one commit compared, adding nothing: diff-tree echoes the line
  // given after its name.
  fake->answers["evidence-recording-additions"] = git_output(0, "\n");
  const GitFacts known = load_git_facts(handle);
  ASSERT_NE(known.tracked_paths(), nullptr);
  EXPECT_TRUE(known.tracked_paths()->empty());
  EXPECT_EQ(known.tracked_paths_unanswered(), nullptr);
  EXPECT_EQ(known.evidence_recordings_unanswered(), nullptr);
  EXPECT_TRUE(known.evidence_recordings().empty());
  // No commit adds a run: no commit's time is asked.
  EXPECT_EQ(fake->arguments.count("evidence-recording-times"), 0u);
  EXPECT_EQ(fake->arguments.count("evidence-recording-objects"), 0u);

  // Each later step that fails leaves the recordings unknown, with why; a
  // step answered with words on git's error stream is no answer either.
  struct Failing {
    std::string query;
    GitOutput answer;
    std::string reason;
  };
  const std::string shown = root.string();
  for (const Failing& f : std::vector<Failing>{
           {"evidence-runs-in-head", git_output(128, "", "fatal: bad object\n"),
            "git refuses the repository of " + shown + ": bad object"},
           {"evidence-recording-commits", git_output(0, commit + "\n", "error: Could not read " + commit + "\n"),
            "git found an object missing from the repository of " + shown + ": Could not read " + commit},
           {"evidence-recording-commits", git_output(0, commit + "\n", "warning: something else\n"),
            "git complained while listing the commits of HEAD's history that change evidence/runs in the "
            "repository of " + shown + ", so its answer may lack what it could not read: \"warning: something "
            "else\""},
           {"evidence-recording-commits", git_output(0, "not a name\n"),
            "git's list of the commits of HEAD's history in the repository of " + shown +
                " cannot be read (git printed \"not a name\")"},
           {"evidence-recording-additions", git_output(0, "\n", "error: hash mismatch " + commit + "\n"),
            "git found a damaged object in the repository of " + shown + ": error: hash mismatch " + commit},
           {"evidence-recording-additions", git_output(0, ""),
            "git's comparison of the commits of HEAD's history in the repository of " + shown +
                " ended before every commit was compared (git exited with 0)"},
           {"evidence-recording-additions", git_output(0, "not a name\0"s),
            "git's comparison of the commits of HEAD's history with their first parents in the repository of " +
                shown + " cannot be read"},
       }) {
    SCOPED_TRACE(f.query + ": " + f.reason);
    FakeGitRunner::Answers kept = fake->answers;
    fake->answers[f.query] = f.answer;
    const GitFacts facts = load_git_facts(handle);
    ASSERT_NE(facts.evidence_recordings_unanswered(), nullptr);
    EXPECT_EQ(facts.evidence_recordings_unanswered()->reason, f.reason);
    fake->answers = kept;
  }

  // HEAD named no commit when first asked, and names one when asked again
  // (a branch's first commit made during the request): said as it happened.
  FakeGitRunner::Answers kept = fake->answers;
  fake->answers["head-commit"] = git_output(1);
  fake->answers["head-object"] = git_output(0, commit + "\n");
  fake->answers["head-object-type"] = git_output(0, commit + " commit 170\n" + commit + " commit 170\n");
  const GitFacts moved = load_git_facts(handle);
  ASSERT_NE(moved.evidence_recordings_unanswered(), nullptr);
  EXPECT_EQ(*moved.evidence_recordings_unanswered(),
            (GitUnanswered{"HEAD of the repository of " + shown + " names " + commit +
                               ", a commit, though it named no commit when git was asked a moment before: HEAD moved "
                               "during the request (a commit made meanwhile), so which history to walk cannot be "
                               "told",
                           "send the request again once no commit is being made"}));
  fake->answers = kept;
}

// git's refusal of a repository, or its silence, leaves the facts unknown
// with git's reason and the way out, which is always the user's own.
TEST(GitFacts, WhyGitGaveNoAnswerAndTheWayOut) {
  const auto killed_by = [](int signal) {
    GitOutput output;
    output.status.signal = signal;
    return Result<GitOutput, GitError>(output);
  };
  TempDir tmp;
  const fs::path& root = tmp.path();
  make_git_dir(root / ".git");
  const std::string shown = root.string();
  struct Case {
    std::string name;
    Result<GitOutput, GitError> answer;
    GitUnanswered unanswered;
  };
  const std::vector<Case> cases = {
      {"dubious ownership",
       git_output(128, "",
                  "fatal: detected dubious ownership in repository at '/srv/checkout'\nTo add an exception for "
                  "this directory, call:\n\n\tgit config --global --add safe.directory /srv/checkout\n"),
       {"git refuses the repository of " + shown + ": detected dubious ownership in repository at '/srv/checkout'",
        "run the engine as the user who owns the checkout, or mark the directory safe in your own git "
        "configuration (`git config --global --add safe.directory /srv/checkout`), then send the request again"}},
      // git's own CPU time without progress, and each way git made no
      // progress on the clock: each state with its one way out.
      {"the bound on git's CPU time", fail(git_no_progress_error("tracked-paths", std::chrono::seconds(5))),
       {"git made no progress while listing the tracked paths in the repository of " + shown +
            ": tracked-paths: Git query spent 5000ms of CPU time without progress: it printed nothing and touched no "
            "memory it had not touched before",
        std::string(kNoProgressRemedy)}},
      {"the limit on the clock, asleep", fail(git_stalled_error("tracked-paths", std::chrono::seconds(60), true)),
       {"git waited for something that did not answer while listing the tracked paths in the repository of " + shown +
            ": tracked-paths: Git query waited 60000ms without progress, asleep: it spent no CPU time and printed "
            "nothing",
        std::string(kWaitingGitRemedy)}},
      {"the limit on the clock, ready to run",
       fail(git_stalled_error("tracked-paths", std::chrono::seconds(60), false)),
       {"the machine gave git no CPU time while listing the tracked paths in the repository of " + shown +
            ": tracked-paths: Git query was given no CPU time for 60000ms, ready to run, and printed nothing",
        std::string(kBusyMachineRemedy)}},
      // A warning git prints on every command comes before its refusal.
      {"a refusal after a warning on a deprecated setting",
       git_output(128, "",
                  "warning: core.fsyncObjectFiles is deprecated; use core.fsync instead\nfatal: detected dubious "
                  "ownership in repository at '/srv/checkout'\n"),
       {"git refuses the repository of " + shown + ": detected dubious ownership in repository at '/srv/checkout'",
        "run the engine as the user who owns the checkout, or mark the directory safe in your own git "
        "configuration (`git config --global --add safe.directory /srv/checkout`), then send the request again"}},
      // git named nothing: whether it is git that runs is the question.
      {"a non-zero exit without a word", git_output(128),
       {"git exited with 128 and said nothing while listing the tracked paths in the repository of " + shown,
        std::string(kCheckGitRemedy)}},
      {"git missing", fail(GitError::failed("tracked-paths", "unable to start Git: No such file or directory (os error 2)")),
       {"git cannot answer for " + shown + ": tracked-paths: unable to start Git: No such file or directory (os error 2)",
        std::string(kCheckGitRemedy)}},
      // A damaged object is one, whoever meets it and however git words it.
      {"a loose object with bytes after its stream",
       git_output(128, "",
                  "error: garbage at end of loose object '1fb2b753159eb50e7d9abc30822310163d531941'\nfatal: loose "
                  "object 1fb2b753159eb50e7d9abc30822310163d531941 (stored in .git/objects/1f/"
                  "b2b753159eb50e7d9abc30822310163d531941) is corrupt\n"),
       {"git found a damaged object in the repository of " + shown +
            ": error: garbage at end of loose object '1fb2b753159eb50e7d9abc30822310163d531941'",
        std::string(kFsckRemedy)}},
      {"git out of memory",
       git_output(128, "", "fatal: Out of memory, malloc failed (tried to allocate 1048576 bytes)\n"),
       {"git ran out of memory or resources while listing the tracked paths in the repository of " + shown +
            ": fatal: Out of memory, malloc failed (tried to allocate 1048576 bytes)",
        "give the engine more memory or resources (its address-space, thread or open-file limits), then send the "
        "request again"}},
      {"another refusal", git_output(128, "", "fatal: bad config line 1 in file .git/config\n"),
       {"git refuses the repository of " + shown + ": bad config line 1 in file .git/config",
        "fix what git names (`git status` in the root says it too), then send the request again"}},

      // A warning, and words that are no refusal of git's own: the words.
      {"words after a warning",
       git_output(128, "", "warning: core.fsyncObjectFiles is deprecated; use core.fsync instead\nsome words\n"),
       {"git refuses the repository of " + shown + ": some words",
        "fix what git names (`git status` in the root says it too), then send the request again"}},
      // The advice a grafts file draws comes first: it is not the complaint.
      {"a refusal after git's advice",
       git_output(128, "",
                  "hint: Support for <GIT_DIR>/info/grafts is deprecated\nhint: and will be removed in a future Git "
                  "version.\nhint: \nfatal: bad object HEAD\n"),
       {"git refuses the repository of " + shown + ": bad object HEAD",
        "fix what git names (`git status` in the root says it too), then send the request again"}},

      // Ended from outside: git refused nothing, and the request may be
      // answered when sent again.
      {"a git killed by a signal", killed_by(9),
       {"git ended on signal 9 while listing the tracked paths in the repository of " + shown +
            ", stopped from outside (killed, or out of memory) before it answered",
        "send the request again, which may help; if git ends the same way, look for what stops it (a memory limit, "
        "the system's out-of-memory killer)"}},
      // Ended by itself: a crash, or an abort.
      {"a git that crashed", killed_by(11),
       {"git ended on signal 11 (SIGSEGV) while listing the tracked paths in the repository of " + shown +
            ": git crashed by itself before it answered",
        "send the request again; if git crashes the same way, run `git fsck` in the root (a damaged object can make "
        "a git crash) and use another version of git"}},
      {"a git that aborted", killed_by(6),
       {"git ended on signal 6 (SIGABRT) while listing the tracked paths in the repository of " + shown +
            ": git aborted by itself before it answered",
        "send the request again; if git crashes the same way, run `git fsck` in the root (a damaged object can make "
        "a git crash) and use another version of git"}},
      // The engine's own want of memory or resources is not git's refusal.
      {"no thread for git's output", fail(GitError::resources("tracked-paths", "Git stdout reader failed")),
       {"the engine could not run git for " + shown +
            ", out of memory or resources: tracked-paths: Git stdout reader failed",
        "give the engine more memory or resources (its address-space, thread or open-file limits), then send the "
        "request again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeGitRunner>();
    const RepositoryHandle handle(root, fake);
    if (c.answer) {
      fake->answers["tracked-paths"] = *c.answer;
    }
    const GitFacts facts = load_tracked_paths_on_first_use(handle);
    EXPECT_EQ(facts.tracked_paths(), nullptr);
    ASSERT_NE(facts.tracked_paths_unanswered(), nullptr);
    if (c.answer) {
      EXPECT_EQ(*facts.tracked_paths_unanswered(), c.unanswered);
    }
    EXPECT_EQ(git_unanswered(root, c.answer, "listing the tracked paths"), c.unanswered);
  }
  // Where HOME is unset, `git config --global` has no file to write: the
  // way out names one, as GIT_CONFIG_GLOBAL.
  const testing::ScopedEnvironment no_home({{"HOME", std::nullopt}, {"GIT_CONFIG_GLOBAL", std::nullopt}});
  EXPECT_EQ(git_unanswered(root, git_output(128, "", "fatal: detected dubious ownership in repository at '/srv/c'\n"))
                .remedy,
            "run the engine as the user who owns the checkout, or mark the directory safe in your own git "
            "configuration: HOME is unset, so name a file for it in GIT_CONFIG_GLOBAL, both where you mark it and in "
            "the engine's environment (`export GIT_CONFIG_GLOBAL=<a file you can write>`, then `git config --global "
            "--add safe.directory /srv/c`), then send the request again");
}

// The evidence recordings come from the repository the root is in, by the
// rule the lock uses: for a root below the top of its work tree too, with the
// paths relative to the root; and git's refusal there is said, not taken
// for "never recorded".
TEST(GitFacts, EvidenceRecordingsOfARootBelowTheTop) {
  TempDir tmp;
  const fs::path top = tmp / "top";
  testing::init_repo(top);
  write_file(top / "gov" / "evidence" / "runs" / "EV-1.json", "{}");
  write_file(top / "evidence" / "runs" / "EV-9.json", "{}");
  testing::commit_all(top, "runs");
  // The repository's config cannot turn the paths relative or not.
  testing::git(top, "config diff.relative false");
  const GitFacts below = load_git_facts(native_handle(top / "gov"));
  EXPECT_EQ(below.evidence_recordings_unanswered(), nullptr);
  ASSERT_NE(below.evidence_recording("evidence/runs/EV-1.json"), nullptr);
  EXPECT_EQ(below.evidence_recording("evidence/runs/EV-1.json")->commit_hash + "\n",
            testing::git(top, "rev-parse HEAD"));
  EXPECT_EQ(below.evidence_recordings().size(), 1u);

  // In no repository nothing is asked, and nothing is unknown.
  TempDir plain;
  auto fake = std::make_shared<FakeGitRunner>();
  const GitFacts none = load_git_facts(RepositoryHandle(plain.path(), fake));
  EXPECT_TRUE(none.evidence_recordings().empty());
  EXPECT_EQ(none.evidence_recordings_unanswered(), nullptr);
  EXPECT_TRUE(fake->asked.empty());

  // Only root can give a directory to another user: git then refuses the
  // checkout, as it does one that a CI job's other user made.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(top.c_str(), 65534, 65534), 0);
    const GitFacts refused = load_git_facts(native_handle(top / "gov"));
    ASSERT_NE(refused.evidence_recordings_unanswered(), nullptr);
    EXPECT_EQ(refused.evidence_recordings_unanswered()->reason,
              "git refuses the repository of " + (top / "gov").string() +
                  ": detected dubious ownership in repository at '" + top.string() + "'");
    EXPECT_EQ(*refused.tracked_paths_unanswered(), *refused.evidence_recordings_unanswered());
    EXPECT_NE(refused.tracked_paths_unanswered()->remedy.find("safe.directory " + top.string()), std::string::npos);
  }
}

TEST(GitFacts, TrackedPathsListedOnFirstUseAreAskedOnceAndShared) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  make_git_dir(root / ".git");
  auto fake = std::make_shared<FakeGitRunner>();
  fake->answers["worktree-list"] = git_output(0, "worktree " + root.string() + '\0');
  fake->answers["tracked-paths"] = git_output(0, std::string("a.txt\0b/c.txt\0", 14));
  const RepositoryHandle handle(root, fake);

  const GitFacts facts = load_git_facts(handle, nullptr, TrackedPathsWhen::OnFirstUse);
  EXPECT_EQ(fake->asked, (std::vector<std::string>{"worktree-list"}));
  const GitFacts copy = facts;
  EXPECT_EQ(testing::tracked_state(copy), TrackedPathsState::Known);
  ASSERT_NE(facts.tracked_paths(), nullptr);
  EXPECT_EQ(*facts.tracked_paths(), (std::set<std::string>{"a.txt", "b/c.txt"}));
  EXPECT_EQ(fake->asked, (std::vector<std::string>{"worktree-list", "tracked-paths"}));
  EXPECT_EQ(facts, load_git_facts(handle));

  fake->answers["tracked-paths"] = git_output(128);
  const GitFacts failed = load_git_facts(handle, nullptr, TrackedPathsWhen::OnFirstUse);
  EXPECT_EQ(testing::tracked_state(failed), TrackedPathsState::Failed);
  EXPECT_EQ(failed.tracked_paths(), nullptr);

  TempDir plain;
  const RepositoryHandle no_git(plain.path(), fake);
  fake->asked.clear();
  EXPECT_EQ(testing::tracked_state(load_git_facts(no_git, nullptr, TrackedPathsWhen::OnFirstUse)),
            TrackedPathsState::NoGitEntry);
  EXPECT_TRUE(fake->asked.empty());
}

TEST(GitFacts, BelowTheTopTheTrackedPathsAreThoseGitListsAtTheRoot) {
  TempDir tmp;
  const fs::path top = tmp / "top";
  testing::init_repo(top);
  write_file(top / "gov" / "a.txt", "a\n");
  write_file(top / "gov" / "deep" / "b.txt", "b\n");
  write_file(top / "elsewhere.txt", "c\n");
  testing::commit_all(top, "files");
  const GitFacts below = load_tracked_paths_on_first_use(native_handle(top / "gov"));
  ASSERT_NE(below.tracked_paths(), nullptr);
  EXPECT_EQ(*below.tracked_paths(), (std::set<std::string>{"a.txt", "deep/b.txt"}));

  // Which repository holds the root is git's answer to the rule of the
  // lock (locate_repository), asked first; its finding no repository while
  // a ".git" stands above the root says that which repository holds it
  // cannot be told (a ".git" that is none git takes, or that this user
  // cannot read): nothing is known untracked, and the listing is not asked.
  auto fake = std::make_shared<FakeGitRunner>();
  const RepositoryHandle handle(top / "gov", fake);
  const GitOutput found = git_output(0, "true\n" + fs::canonical(top / ".git").string() + "\ngov/\n");
  const GitOutput no_repository =
      git_output(128, "", "fatal: not a git repository (or any of the parent directories): .git\n");
  struct Case {
    GitOutput location;
    GitOutput answer;
    TrackedPathsState state;
    std::vector<std::string> asked;
  } cases[] = {
      {found, git_output(0, std::string("a.txt\0", 6)), TrackedPathsState::Known,
       {"repository-location", "tracked-paths"}},
      {found, git_output(128), TrackedPathsState::Failed, {"repository-location", "tracked-paths"}},
      {no_repository, git_output(0, ""), TrackedPathsState::Failed, {"repository-location"}},
  };
  for (const Case& c : cases) {
    fake->asked.clear();
    fake->answers["repository-location"] = c.location;
    fake->answers["tracked-paths"] = c.answer;
    EXPECT_EQ(testing::tracked_state(load_tracked_paths_on_first_use(handle)), c.state);
    EXPECT_EQ(fake->asked, c.asked);
  }
  EXPECT_EQ(fake->arguments["tracked-paths"].front(), "--work-tree=" + fs::canonical(top).string());
  EXPECT_EQ(*load_tracked_paths_on_first_use(handle).tracked_paths_unanswered(),
            (GitUnanswered{"git finds no repository for " + (top / "gov").string() +
                               " (\"not a git repository (or any of the parent directories): .git\"), though " +
                               (top / ".git").string() + " stands above it",
                           "make that a repository git takes (`git status` in the root says why it takes none), or "
                           "remove it if the root is in no repository; then send the request again"}));
}

// The commit that recorded a run is the one that added it at its path,
// however it was added (by the root commit, by a rename, by a merge itself
// or on a branch that a merge brought in) and whatever the configuration
// (the repository's, a file it includes, the caller's GIT_CONFIG_* or global
// file) says of roots, renames, following and merges. A run HEAD holds is
// committed; one only staged is not.
TEST(GitFacts, EveryAdditionOfARunIsItsRecordingWhateverTheConfigurationSays) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  testing::init_repo(root);
  const std::string body = "{\"id\": \"EV-OLD\", \"timestamp\": \"2026-01-01T00:00:00Z\", \"commands\": "
                           "[\"make test\", \"make lint\", \"make docs\", \"make bench\"]}\n";
  write_file(root / "evidence" / "runs" / "EV-ROOT.json", "{}\n");
  write_file(root / "evidence" / "runs" / "EV-OLD.json", body);
  testing::commit_all(root, "root");
  const auto head = [&] {
    std::string hash = testing::git(root, "rev-parse HEAD");
    hash.pop_back();
    return hash;
  };
  const std::string root_commit = head();
  // Moved, its id edited: git sees a rename unless told otherwise.
  testing::git(root, "mv evidence/runs/EV-OLD.json evidence/runs/EV-MOVED.json");
  std::string moved = body;
  moved.replace(moved.find("EV-OLD"), 6, "EV-MOVED");
  write_file(root / "evidence" / "runs" / "EV-MOVED.json", moved);
  testing::commit_all(root, "moved");
  const std::string rename_commit = head();
  testing::git(root, "checkout -q -b side");
  write_file(root / "evidence" / "runs" / "EV-SIDE.json", "{\"side\": 1}\n");
  testing::commit_all(root, "side");
  const std::string side_commit = head();
  testing::git(root, "checkout -q main");
  testing::git(root, "merge -q --no-ff --no-commit side");
  write_file(root / "evidence" / "runs" / "EV-MERGE.json", "{\"merge\": 1}\n");
  testing::commit_all(root, "merge");
  const std::string merge_commit = head();
  write_file(root / "evidence" / "runs" / "EV-STAGED.json", "{}\n");
  testing::git(root, "add -A");

  const std::string settings = "[log]\n\tshowRoot = false\n\tfollow = true\n\tdiffMerges = separate\n"
                               "[diff]\n\trenames = copies\n";
  write_file(tmp / "settings", settings);
  const std::string included = testing::shell_quote((tmp / "settings").string());
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    std::string name;
    std::function<void()> configure;
    Env environment;
  } cases[] = {
      {"no setting", [] {}, {}},
      {"the repository's config",
       [&] {
         testing::git(root, "config log.showRoot false");
         testing::git(root, "config log.follow true");
         testing::git(root, "config diff.renames copies");
       },
       {}},
      {"an included file", [&] { testing::git(root, "config include.path " + included); }, {}},
      {"the caller's GIT_CONFIG_*",
       [] {},
       {{"GIT_CONFIG_COUNT", "2"},
        {"GIT_CONFIG_KEY_0", "log.showRoot"},
        {"GIT_CONFIG_VALUE_0", "false"},
        {"GIT_CONFIG_KEY_1", "diff.renames"},
        {"GIT_CONFIG_VALUE_1", "true"}}},
      {"the caller's global file", [] {}, {{"GIT_CONFIG_GLOBAL", (tmp / "settings").string()}}},
  };
  const fs::path config = root / ".git" / "config";
  fs::copy_file(config, tmp / "config.before");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(tmp / "config.before", config, fs::copy_options::overwrite_existing);
    c.configure();
    const testing::ScopedEnvironment environment(c.environment);
    const GitFacts facts = load_git_facts(native_handle(root));
    ASSERT_EQ(facts.evidence_recordings_unanswered(), nullptr) << facts.evidence_recordings_unanswered()->text();
    std::map<std::string, std::string> recorded;
    for (const auto& [path, recording] : facts.evidence_recordings()) recorded[path] = recording.commit_hash;
    EXPECT_EQ(recorded, (std::map<std::string, std::string>{{"evidence/runs/EV-MERGE.json", merge_commit},
                                                            {"evidence/runs/EV-MOVED.json", rename_commit},
                                                            {"evidence/runs/EV-OLD.json", root_commit},
                                                            {"evidence/runs/EV-ROOT.json", root_commit},
                                                            {"evidence/runs/EV-SIDE.json", side_commit}}));
    for (const char* run : {"EV-MERGE", "EV-MOVED", "EV-ROOT", "EV-SIDE"})
      EXPECT_TRUE(facts.evidence_committed(std::string("evidence/runs/") + run + ".json")) << run;
    EXPECT_FALSE(facts.evidence_committed("evidence/runs/EV-OLD.json"));
    EXPECT_FALSE(facts.evidence_committed("evidence/runs/EV-STAGED.json"));
  }
}

// A repository without a commit yet has recorded nothing, so nothing is
// unknown; a caller's git trace, whatever its name, stands before no word of
// git's.
TEST(GitFacts, ARepositoryWithoutACommitYetHasNoRecordingAndNoUnknown) {
  TempDir tmp;
  const fs::path root = tmp / "fresh";
  testing::init_repo(root);
  write_file(root / "evidence" / "runs" / "EV-1.json", "{}\n");
  const testing::ScopedEnvironment traced({{"GIT_TRACE_REFS", "2"}, {"GIT_TRACE_FSMONITOR", "2"}});
  const GitFacts facts = load_git_facts(native_handle(root));
  EXPECT_EQ(facts.evidence_recordings_unanswered(), nullptr) << facts.evidence_recordings_unanswered()->text();
  EXPECT_TRUE(facts.evidence_recordings().empty());
  EXPECT_FALSE(facts.evidence_committed("evidence/runs/EV-1.json"));
  ASSERT_NE(facts.tracked_paths(), nullptr);
  EXPECT_TRUE(facts.tracked_paths()->empty());
  // Damaged, the same repository is unknown, in git's own first words.
  write_file(root / ".git" / "config", "[core\n");
  const GitFacts damaged = load_git_facts(native_handle(root));
  ASSERT_NE(damaged.evidence_recordings_unanswered(), nullptr);
  EXPECT_EQ(damaged.evidence_recordings_unanswered()->reason,
            "git refuses the repository of " + root.string() + ": bad config line 1 in file .git/config");
}

// Tracked names are the names they are, those git would print quoted too.
// A core.worktree in the repository's configuration (or in config.worktree)
// does not make git see the root as a folder below another top: the
// engine's work tree is given. Below the top, one that moves git's top away
// from its ".git" is no answer.
TEST(GitFacts, TrackedNamesAsTheyAreSeenFromTheRootTheEngineLocated) {
  TempDir tmp;
  const fs::path root = tmp / "top" / "repo";
  testing::init_repo(root);
  const std::vector<std::string> names = {"src/a\"zzq.rs", "src/back\\slash.rs", "src/tab\tname.rs",
                                          "src/line\nfeed.rs", "plain.txt"};
  for (const std::string& name : names) write_file(root / name, "x\n");
  testing::commit_all(root, "odd names");
  const std::set<std::string> expected(names.begin(), names.end());
  testing::git(root, "config core.worktree ../..");
  testing::git(root, "config extensions.worktreeConfig true");
  testing::git(root, "config --worktree core.worktree ../..");
  const GitFacts facts = load_git_facts(native_handle(root));
  ASSERT_NE(facts.tracked_paths(), nullptr) << facts.tracked_paths_unanswered()->text();
  EXPECT_EQ(*facts.tracked_paths(), expected);
  EXPECT_EQ(facts.tracks_at_or_below("src"), true);

  // A root below the top of a work tree whose git sees its top elsewhere.
  const fs::path gov = root / "gov";
  write_file(gov / "a.txt", "x\n");
  const GitFacts below = load_git_facts(native_handle(gov));
  EXPECT_EQ(below.tracked_paths(), nullptr);
  ASSERT_NE(below.tracked_paths_unanswered(), nullptr);
  EXPECT_EQ(below.tracked_paths_unanswered()->reason,
            "git sees " + gov.string() + " as the folder 'repo/gov/' of a work tree whose top, " +
                (tmp / "top").string() + ", holds no .git naming its git directory '" + (root / ".git").string() +
                "' (the repository's core.worktree setting moves the work tree away from its .git)");
}

TEST(GitFacts, ParsingQueryOutput) {
  // NUL-ended names, each the name it is: quotes, backslashes, tabs, line
  // feeds and blanks stay.
  using namespace std::string_literals;
  const std::string listed = "a.txt\0\0  \0quo\"te\\d\0tab\there\0line\nfeed\0last"s;
  EXPECT_EQ(parse_tracked_paths(listed),
            (std::set<std::string>{"a.txt", "  ", "quo\"te\\d", "tab\there", "line\nfeed", "last"}));

  // diff-tree's raw changes: for each commit given, its name and then each
  // change's line and its path, NUL-ended, then the line echoed once it is
  // done with the commit. An addition of a regular file, or a change of
  // type into one, under the runs is a run's addition; a link or a
  // submodule added, a modification and a path outside the runs are none;
  // a raw line that cannot be read adds nothing. Read whole or in pieces
  // that end anywhere, it is read alike.
  const std::string a(40, 'a'), b(40, 'b'), c(64, 'c');
  const std::string z(40, '0');
  const auto change = [&](const std::string& from, const std::string& to, const std::string& status,
                          const std::string& path) {
    return ":" + from + " " + to + " " + z + " " + std::string(40, '1') + " " + status + "\0"s + path + "\0"s;
  };
  const std::string raw =
      a + "\0"s + change("000000", "100644", "A", "evidence/runs/a.json") +
      change("000000", "100644", "A", "other/path.json") +
      change("000000", "120000", "A", "evidence/runs/link.json") + "\n\n" + b + "\0"s +
      change("000000", "100755", "A", "evidence/runs/a.json") +
      change("000000", "100644", "A", "evidence/runs/b\tc.json") +
      change("120000", "100644", "T", "evidence/runs/link.json") +
      change("100644", "100644", "M", "evidence/runs/m.json") +
      change("000000", "160000", "A", "evidence/runs/module") + "\n" + c + "\0"s +
      change("000000", "100644", "A", "evidence/runs/\nd.json") + ":bad line\0evidence/runs/skipped.json\0"s +
      change("000000", "100644", "A", "evidence/runs/d.json") + "\n";
  const std::vector<std::string> expected = {a + " evidence/runs/a.json", "", b + " evidence/runs/a.json",
                                             b + " evidence/runs/b\tc.json", b + " evidence/runs/link.json",
                                             c + " evidence/runs/\nd.json", c + " evidence/runs/d.json"};
  const auto read_in = [](const std::string& output, std::size_t piece) {
    ComparisonReader reader;
    std::vector<std::string> read;
    bool readable = true;
    for (std::size_t at = 0; readable && at < output.size(); at += piece)
      readable = reader.take(std::string_view(output).substr(at, piece),
                             [&](std::string_view named, std::vector<std::string>& added) {
                               if (added.empty()) read.push_back(std::string(named));
                               for (const std::string& path : added) read.push_back(std::string(named) + " " + path);
                               return true;
                             });
    if (!readable) read.push_back("unreadable");
    return read;
  };
  for (std::size_t piece : {raw.size(), std::size_t{1}, std::size_t{7}, std::size_t{41}})
    EXPECT_EQ(read_in(raw, piece), expected) << piece;
  // A field where a commit's name must stand that is none, or a second
  // name for one commit, cannot be read.
  EXPECT_EQ(read_in("NOT-A-COMMIT\0\n"s, 100), std::vector<std::string>{"unreadable"});
  EXPECT_EQ(read_in(a + "\0"s + b + "\0\n"s, 100), std::vector<std::string>{"unreadable"});
  EXPECT_EQ(read_in(change("000000", "100644", "A", "evidence/runs/x.json") + a + "\0\n"s, 100),
            std::vector<std::string>{"unreadable"});

  // rev-list's formatted times: the seconds git printed for each commit,
  // or none where it printed none, or what no 64 bits hold.
  const std::string d(40, 'd');
  EXPECT_EQ(parse_formatted_times("commit " + a + "\n1700000000\ncommit " + b + "\ncommit " + c +
                                  "\n99999999999999999999\ncommit " + z + "\n-5\ncommit " + d + "\n"),
            (std::map<std::string, std::optional<std::int64_t>, std::less<>>{
                {a, 1700000000}, {b, std::nullopt}, {c, std::nullopt}, {z, std::nullopt}, {d, std::nullopt}}));
  const auto object = [](const std::string& name, const std::string& type, const std::string& body) {
    return name + " " + type + " " + std::to_string(body.size()) + "\n" + body + "\n";
  };
  // Committer lines of a raw header: a signature's continuation and the
  // message hold none.
  for (const auto& [header, lines] : std::vector<std::pair<std::string, std::size_t>>{
           {"tree t\ncommitter C <c@d> 1 +0000\n\ncommitter C <c@d> 2 +0000\n", 1},
           {"gpgsig x\n committer X <x@y> 1 +0000\ncommitter C <c@d> 2 +0000\n", 1},
           {"committer a\ncommitter b\n", 2},
           {"committer a\0committer b\n"s, 2},
           {"committer a\n\0committer b\n"s, 1},
           {"tree t\n", 0}})
    EXPECT_EQ(committer_lines(header), lines) << testing::shell_quote(header);
  // Each answer in its order, a missing object's too (with the input as
  // git echoes it, blanks and all).
  std::vector<std::string> answers;
  for_each_batch_answer(object("o1", "blob", "x") + "HEAD:./my runs missing\n" + object("o2", "tree", ""),
                        [&](std::string_view name, std::string_view type, std::string_view bytes) {
                          answers.push_back(std::string(name) + "|" + std::string(type) + "|" + std::string(bytes));
                        });
  EXPECT_EQ(answers, (std::vector<std::string>{"o1|blob|x", "HEAD:./my runs|missing|", "o2|tree|"}));
  // A raw tree: every entry with its mode, whatever its name's bytes; a
  // damaged entry ends the reading.
  const std::string id20(20, '\x01');
  const std::string tree_bytes = "100644 EV-1.json\0"s + id20 + "40000 sub\0"s + id20 + "120000 li\nnk\0"s + id20 +
                                 "160000 module\0"s + id20 + "100644 cut\0"s + id20.substr(0, 5);
  const auto entries = [](std::string_view bytes, std::size_t hash_bytes) {
    std::vector<std::pair<std::uint32_t, std::string>> read;
    for_each_tree_entry(bytes, hash_bytes, [&](const TreeEntry& entry) {
      EXPECT_EQ(entry.id.size(), hash_bytes);
      read.emplace_back(entry.mode, std::string(entry.name));
    });
    return read;
  };
  EXPECT_EQ(entries(tree_bytes, 20), (std::vector<std::pair<std::uint32_t, std::string>>{
                                         {0100644, "EV-1.json"}, {040000, "sub"}, {0120000, "li\nnk"},
                                         {0160000, "module"}}));
  EXPECT_EQ(entries("100644 a\0"s + std::string(32, '\x02'), 32),
            (std::vector<std::pair<std::uint32_t, std::string>>{{0100644, "a"}}));
  EXPECT_TRUE(entries("10x644 a\0"s + id20, 20).empty());

  // A size beyond the output ends the reading: nothing is made up; a header
  // without a name names no object.
  std::vector<std::string> read;
  const auto names_of = [&](std::string_view output, BatchAnswers answers) {
    read.clear();
    for_each_batch_answer(
        output, [&](std::string_view name, std::string_view type, std::string_view) {
          read.push_back(std::string(name) + " " + std::string(type));
        },
        answers);
    return read;
  };
  EXPECT_TRUE(names_of("c1 commit 999\ncommitter C <c@d> 1 +0000\n", BatchAnswers::WithBytes).empty());
  EXPECT_EQ(names_of(object("", "commit", "x") + object("c9", "commit", "y"), BatchAnswers::WithBytes),
            std::vector<std::string>{"c9 commit"});
  // --batch-check's answers: headers alone.
  EXPECT_EQ(names_of("t1 tree 999\nHEAD^{} missing\nc1 commit 12\n", BatchAnswers::Checked),
            (std::vector<std::string>{"t1 tree", "HEAD^{} missing", "c1 commit"}));

  // A grafts file holds a graft where a line, its trailing blanks dropped,
  // is an object name and none or more blank-led ones.
  const std::string one(40, 'a'), two(40, 'B');
  struct GraftCase {
    std::string text;
    bool graft;
  };
  for (const GraftCase& g : std::vector<GraftCase>{
           {"", false},
           {"# a comment\n\n   \n", false},
           {"not a graft\n", false},
           {one.substr(1) + "\n", false},
           {one + "x\n", false},
           {one + "  " + two + "\n", false},
           {"# " + one + "\n", false},
           {one + "\n", true},
           {"# c\n" + one + " " + two + " \r\n", true},
           {one + "\t" + two, true},
           {std::string(64, 'c') + "\n", false},
       })
    EXPECT_EQ(holds_a_graft(g.text, 40), g.graft) << g.text;
  EXPECT_TRUE(holds_a_graft(std::string(64, 'c') + "\n", 64));
}

TEST(GitFacts, LinkedWorktreeRootNeedsAGitDirInsideTheWorktreesDirectory) {
  TempDir tmp;
  const fs::path common = tmp / "main" / ".git";
  write_file(tmp / "wt" / ".git", "gitdir: " + (common / "worktrees" / "wt").string());
  write_file(tmp / "sub" / ".git", "gitdir: " + (common / "modules" / "sub").string());
  EXPECT_EQ(linked_worktree_root(tmp / "wt", common), tmp / "wt");
  EXPECT_EQ(linked_worktree_root(tmp / "wt", std::nullopt), std::nullopt);
  EXPECT_EQ(linked_worktree_root(tmp / "sub", common), std::nullopt);
  // The common directory of a linked worktree is found from its ".git" file alone.
  EXPECT_EQ(git_common_dir(tmp / "wt"), common);
}

// The histories' git runs with no global or system configuration, and
// that is its own: the test's environment keeps the user's file and the
// system's, as the test set them, for every query and request after it.
TEST(HistoryFixture, GitArgsKeepsItsConfigurationToItsOwnGit) {
  TempDir tmp;
  write_file(tmp / "user-config", "[fixture]\n\tmarker = the user's\n");
  const testing::ScopedEnvironment chosen(
      {{"GIT_CONFIG_GLOBAL", (tmp / "user-config").string()}, {"GIT_CONFIG_NOSYSTEM", std::nullopt}});
  fs::create_directories(tmp / "repo");
  testing::git_args(tmp / "repo", {"init", "-q"});
  EXPECT_EQ(testing::git_args(tmp / "repo", {"config", "--list"}).find("fixture.marker"), std::string::npos);
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string("(unset)");
  };
  EXPECT_EQ(variable("GIT_CONFIG_GLOBAL"), (tmp / "user-config").string());
  EXPECT_EQ(variable("GIT_CONFIG_NOSYSTEM"), "(unset)");
}

}  // namespace
}  // namespace vantorel::repository
