#include "repository/git_facts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "repo_fixture.hpp"
#include "support/git_fixture.hpp"
#include "repository/walk.hpp"

namespace vantorel::repository {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Answers queries by label from a table and records which labels were asked.
class FakeGitRunner final : public GitRunner {
 public:
  std::map<std::string, GitOutput> answers;
  mutable std::vector<std::string> asked;
  mutable std::map<std::string, std::vector<std::string>> arguments;
  mutable std::vector<fs::path> working_dirs;

  std::string debug_text() const override { return "FakeGitRunner"; }
  Result<GitOutput, GitError> run(const fs::path& working_dir, const std::vector<std::string>& args,
                                  std::string_view query) const override {
    asked.emplace_back(query);
    arguments[std::string(query)] = args;
    working_dirs.push_back(working_dir);
    auto it = answers.find(std::string(query));
    if (it == answers.end()) return fail(GitError::failed(std::string(query), "unable to start Git: no"));
    return it->second;
  }
};

using testing::make_git_dir;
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
  EXPECT_EQ(facts.tracked_paths_state(), TrackedPathsState::NoGitEntry);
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
  // EV-1 moves to EV-2 (same content): git reports a rename, not an
  // addition, so EV-2 has no recording.
  testing::git(root, "mv evidence/runs/EV-1.json evidence/runs/EV-2.json");
  testing::commit_all(root, "second");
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
  EXPECT_EQ(std::to_string(ev1->commit_time) + "\n", first_time);
  EXPECT_EQ(facts.evidence_recording("evidence/runs/EV-2.json"), nullptr);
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

TEST(GitFacts, QueriesThatFailLeaveFactsUnknown) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  write_file(root / ".git", "no prefix here\n");
  auto fake = std::make_shared<FakeGitRunner>();
  fake->answers["git-common-dir"] = git_output(0, "common\n");
  fake->answers["worktree-list"] = git_output(
      0, "worktree " + root.string() + "\nHEAD 0123\n\nworktree " + root.string() + "-sibling\n\nworktree rel/wt\r\n");
  fake->answers["tracked-paths"] = git_output(128);
  const RepositoryHandle handle(root, fake);
  const GitFacts facts = load_git_facts(handle);
  // Neither the tracked paths nor the evidence recordings are asked: git
  // would not accept such a ".git", so they cannot be told, and the facts
  // say why.
  EXPECT_EQ(fake->asked, (std::vector<std::string>{"git-common-dir", "worktree-list"}));
  const GitFacts copy = facts;
  EXPECT_TRUE(copy.evidence_recordings().empty());
  EXPECT_TRUE(facts.evidence_recordings().empty());
  EXPECT_EQ(facts.evidence_recording("evidence/runs/EV-1.json"), nullptr);
  const GitUnanswered refused{
      root.string() + "/.git is a file that names no git directory: invalid gitfile format (git takes only a file "
                      "that begins \"gitdir: \")",
      "make it the repository's git directory (or a file \"gitdir: <that directory>\"), or remove it if the root "
      "is in no repository of its own; then send the request again"};
  ASSERT_NE(facts.evidence_recordings_unanswered(), nullptr);
  EXPECT_EQ(*facts.evidence_recordings_unanswered(), refused);
  ASSERT_NE(facts.tracked_paths_unanswered(), nullptr);
  EXPECT_EQ(*facts.tracked_paths_unanswered(), refused);
  EXPECT_EQ(fake->asked, (std::vector<std::string>{"git-common-dir", "worktree-list"}));
  using Args = std::vector<std::string>;
  const std::map<std::string, Args> expected_arguments = {
      {"git-common-dir", Args{"rev-parse", "--git-common-dir"}},
      {"worktree-list", Args{"worktree", "list", "--porcelain"}},
  };
  EXPECT_EQ(fake->arguments, expected_arguments);
  for (const fs::path& dir : fake->working_dirs) EXPECT_EQ(dir, root);
  EXPECT_EQ(facts.common_dir(), root / "common");
  EXPECT_EQ(facts.worktrees(), (WorktreeSet{root / "rel" / "wt"}));
  EXPECT_EQ(facts.tracked_paths_state(), TrackedPathsState::Failed);
  EXPECT_EQ(facts.tracked_paths(), nullptr);
  EXPECT_TRUE(facts.evidence_recordings().empty());
  EXPECT_FALSE(handle.identity().is_linked_worktree);

  // A ".git" that git accepts: the queries run, and fail or answer.
  fs::remove(root / ".git");
  make_git_dir(root / ".git");
  const GitFacts failed = load_git_facts(handle);
  EXPECT_EQ(fake->arguments["tracked-paths"], (Args{"ls-files", "--cached"}));
  EXPECT_EQ(failed.tracked_paths_state(), TrackedPathsState::Failed);
  EXPECT_EQ(failed.tracked_paths_unanswered()->reason,
            "git refuses the repository of " + root.string() + ": it exited with 128");
  EXPECT_TRUE(failed.evidence_recordings().empty());
  EXPECT_EQ(fake->arguments["evidence-recording-commits"],
            (Args{"log", "--no-show-signature", "--diff-filter=A", "--format=__VANTOREL_COMMIT__%ct %H", "--reverse",
                  "--name-only", "--relative", "--", "evidence/runs"}));
  EXPECT_EQ(failed.evidence_recordings_unanswered()->reason,
            "git cannot answer for " + root.string() + ": evidence-recording-commits: unable to start Git: no");
  fake->answers["tracked-paths"] = git_output(0, "");
  fake->answers["evidence-recording-commits"] = git_output(0, "");
  const GitFacts known = load_git_facts(handle);
  ASSERT_NE(known.tracked_paths(), nullptr);
  EXPECT_TRUE(known.tracked_paths()->empty());
  EXPECT_EQ(known.tracked_paths_unanswered(), nullptr);
  EXPECT_EQ(known.evidence_recordings_unanswered(), nullptr);
}

// git's refusal of a repository, or its silence, leaves the facts unknown
// with git's reason and the way out, which is always the user's own.
TEST(GitFacts, WhyGitGaveNoAnswerAndTheWayOut) {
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
      {"a time-out", fail(git_timeout_error("tracked-paths", std::chrono::seconds(5))),
       {"git did not answer in time for " + shown + ": tracked-paths: Git query exceeded 5000ms",
        "send the request again once git answers in time (`git status` in the root shows what holds it up)"}},
      {"another refusal", git_output(128, "", "fatal: bad config line 1 in file .git/config\n"),
       {"git refuses the repository of " + shown + ": bad config line 1 in file .git/config",
        "fix what git names (`git status` in the root says it too), then send the request again"}},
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
    EXPECT_EQ(git_unanswered(root, c.answer), c.unanswered);
  }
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
  fake->answers["worktree-list"] = git_output(0, "worktree " + root.string() + "\n");
  fake->answers["tracked-paths"] = git_output(0, "a.txt\nb/c.txt\n");
  const RepositoryHandle handle(root, fake);

  const GitFacts facts = load_git_facts(handle, nullptr, TrackedPathsWhen::OnFirstUse);
  EXPECT_EQ(fake->asked, (std::vector<std::string>{"worktree-list"}));
  const GitFacts copy = facts;
  EXPECT_EQ(copy.tracked_paths_state(), TrackedPathsState::Known);
  ASSERT_NE(facts.tracked_paths(), nullptr);
  EXPECT_EQ(*facts.tracked_paths(), (std::set<std::string>{"a.txt", "b/c.txt"}));
  EXPECT_EQ(fake->asked, (std::vector<std::string>{"worktree-list", "tracked-paths"}));
  EXPECT_EQ(facts, load_git_facts(handle));

  fake->answers["tracked-paths"] = git_output(128);
  const GitFacts failed = load_git_facts(handle, nullptr, TrackedPathsWhen::OnFirstUse);
  EXPECT_EQ(failed.tracked_paths_state(), TrackedPathsState::Failed);
  EXPECT_EQ(failed.tracked_paths(), nullptr);

  TempDir plain;
  const RepositoryHandle no_git(plain.path(), fake);
  fake->asked.clear();
  EXPECT_EQ(load_git_facts(no_git, nullptr, TrackedPathsWhen::OnFirstUse).tracked_paths_state(),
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

  // The listing answers which repository the root is in as well: git is
  // asked once. Its finding no repository while a ".git" stands above the
  // root says that which repository holds it cannot be told (a ".git" that
  // is none git takes, or that this user cannot read): nothing is known
  // untracked.
  auto fake = std::make_shared<FakeGitRunner>();
  const RepositoryHandle handle(top / "gov", fake);
  struct Case {
    GitOutput answer;
    TrackedPathsState state;
  } cases[] = {
      {git_output(0, "a.txt\n"), TrackedPathsState::Known},
      {git_output(128), TrackedPathsState::Failed},
      {git_output(128, "", "fatal: not a git repository (or any of the parent directories): .git\n"),
       TrackedPathsState::Failed},
  };
  for (const Case& c : cases) {
    fake->asked.clear();
    fake->answers["tracked-paths"] = c.answer;
    EXPECT_EQ(load_tracked_paths_on_first_use(handle).tracked_paths_state(), c.state);
    EXPECT_EQ(fake->asked, std::vector<std::string>{"tracked-paths"});
  }
  EXPECT_EQ(*load_tracked_paths_on_first_use(handle).tracked_paths_unanswered(),
            (GitUnanswered{"git finds no repository for " + (top / "gov").string() +
                               " (\"not a git repository (or any of the parent directories): .git\"), though " +
                               (top / ".git").string() + " stands above it",
                           "make that a repository git takes (`git status` in the root says why it takes none), or "
                           "remove it if the root is in no repository; then send the request again"}));
}

TEST(GitFacts, ParsingQueryOutput) {
  EXPECT_EQ(parse_tracked_paths("a.txt\r\n\n  \n\"quo\\ted\"\nlast"),
            (std::set<std::string>{"a.txt", "  ", "\"quo\\ted\"", "last"}));

  const EvidenceRecordings recordings = parse_evidence_recordings(
      "evidence/runs/before-any-commit.json\n"
      "__VANTOREL_COMMIT__100 aaa\n"
      "\n"
      "evidence/runs/a.json\n"
      "other/path.json\n"
      "__VANTOREL_COMMIT__+200 bbb extra\n"
      "evidence/runs/a.json\n"
      "evidence/runs/b.json\n"
      "__VANTOREL_COMMIT__soon\n"
      "evidence/runs/c.json\n"
      "__VANTOREL_COMMIT__99999999999999999999 ccc\n"
      "evidence/runs/d.json\n"
      "__VANTOREL_COMMIT__-5\tddd\n"
      "evidence/runs/e.json\n");
  const EvidenceRecordings expected = {
      {"evidence/runs/a.json", {100, "aaa"}}, {"evidence/runs/b.json", {200, "bbb"}}, {"evidence/runs/c.json", {0, ""}},
      {"evidence/runs/d.json", {0, "ccc"}},   {"evidence/runs/e.json", {-5, "ddd"}},
  };
  EXPECT_EQ(recordings, expected);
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
  FakeGitRunner none;
  EXPECT_EQ(git_common_dir(tmp / "wt", none), common);
  EXPECT_TRUE(none.asked.empty());
}

}  // namespace
}  // namespace vantorel::repository
