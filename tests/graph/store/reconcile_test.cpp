// "graph.reconcile-merge": real merges made with git that leave the store in
// conflict, and a scripted git runner for the order of the refusals and the
// reading of git's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "graph/store/capability.hpp"
#include "graph/store/reconcile.hpp"
#include "support/git_fixture.hpp"
#include "update_test_support.hpp"

namespace vantorel::graph::store::testing {
namespace {

using graph::testing::git;
using graph::testing::run_shell;
using graph::testing::shell_quote;

// Output of a git command (standard output only), and its exit status.
std::pair<int, std::string> git_output(const fs::path& dir, const std::string& args) {
  // The output goes beside the tree, not into it, so that the capture file shows up neither in
  // git's listings nor in a snapshot.
  const fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
  // The user's and the system's git configuration are shut out, so the result does not depend on
  // the machine; the name and email that a commit needs are therefore given here. The arguments
  // join the command as they are, so a caller must quote what the shell would split.
  const std::string command = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=t -c user.email=t@t "
                              "-C " + shell_quote(dir.string()) + " " + args + " >" + shell_quote(out.string()) +
                              " 2>/dev/null";
  const int status = run_shell(command);
  std::string text = graph::testing::read_file(out);
  fs::remove(out);
  return {status, text};
}

// Empty lines are dropped and a last line without a line feed is kept: "a\n\nb" gives "a" and "b",
// because at offset 2 the end equals the start and nothing is added.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The filter U lists unmerged paths. Read by lines, git's output quotes unusual names, so this
// serves tests whose conflicted names are plain.
std::vector<std::string> unresolved(const fs::path& root) {
  return lines(git_output(root, "diff --name-only --diff-filter=U").second);
}

// The outcome, what it says beside it left to the tests of those warnings.
Result<ReconcileOutcome, ReconcileError> outcome_of(Result<WithWarnings<ReconcileOutcome>, ReconcileError> done) {
  if (!done) return fail(std::move(done).error());
  return std::move(done->value);
}

// Opens the repository anew at each call, so a second run sees the tree and index that the first
// one left.
Result<ReconcileOutcome, ReconcileError> run_reconcile(const fs::path& root) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = repository::load_repository(handle);
  return outcome_of(reconcile_merge(handle, context));
}

// The state the capability declaration is committed in: as the build and update leave it, written
// as disabled, or with its file removed.
enum class Declaration { Enabled, Disabled, None };

// main and a side branch each change a different source file and update the
// store, so merging the side branch leaves only the store in conflict (and,
// with `source_conflict`, also src/shared.rs).
void make_conflicted_merge(const TempTree& tree, Declaration declaration, bool source_conflict = false,
                           bool capability_conflict = false) {
  // The ASSERT lines below leave just this function, not the calling test, which goes on with
  // whatever state was reached.
  git(tree.root(), "init -q");
  tree.write("src/lib.rs", "pub fn base() {}\n");
  tree.write("src/other.rs", "pub fn other() {}\n");
  tree.write("src/shared.rs", "pub fn shared() {}\n");
  tree.write("app.py", "def main():\n    pass\n");
  ASSERT_TRUE(run_build(tree.root()).ok());
  // Repeated after each build or update and before each commit, so that base, side and main commit
  // the declaration in the same state and the merge finds no conflict in it unless
  // capability_conflict asks for one.
  if (declaration == Declaration::Disabled) {
    ASSERT_TRUE(write_capability_disabled(tree.root()).ok());
  }
  if (declaration == Declaration::None) fs::remove(capability_path(tree.root()));
  git(tree.root(), "add -A");
  git(tree.root(), "commit -q -m base");

  git(tree.root(), "checkout -q -b side");
  // The side branch changes lib.rs and main changes other.rs, so the sources merge by themselves,
  // while both branches have rewritten store files from the same base in different ways.
  tree.write("src/lib.rs", "pub fn side() {}\n");
  if (source_conflict) tree.write("src/shared.rs", "pub fn side_shared() {}\n");
  ASSERT_TRUE(run_update(tree.root()).ok());
  if (declaration == Declaration::Disabled) {
    ASSERT_TRUE(write_capability_disabled(tree.root()).ok());
  }
  if (declaration == Declaration::None) fs::remove(capability_path(tree.root()));
  // Both branches replace the base content with different text, which git cannot merge by itself.
  if (capability_conflict) tree.write("governance/zul-capability.json", "{\"side\": true}\n");
  git(tree.root(), "add -A");
  git(tree.root(), "commit -q -m side");

  git(tree.root(), "checkout -q main");
  tree.write("src/other.rs", "pub fn main_other() {}\n");
  if (source_conflict) tree.write("src/shared.rs", "pub fn main_shared() {}\n");
  ASSERT_TRUE(run_update(tree.root()).ok());
  if (declaration == Declaration::Disabled) {
    ASSERT_TRUE(write_capability_disabled(tree.root()).ok());
  }
  if (declaration == Declaration::None) fs::remove(capability_path(tree.root()));
  if (capability_conflict) tree.write("governance/zul-capability.json", "{\"main\": true}\n");
  git(tree.root(), "add -A");
  git(tree.root(), "commit -q -m main");

  // A failing merge is what is wanted here: git exits with a nonzero status when it stops on
  // conflicts.
  EXPECT_NE(git_output(tree.root(), "merge -q --no-edit side").first, 0);
  ASSERT_FALSE(unresolved(tree.root()).empty());
}

TEST(ReconcileMerge, EnabledStoreIsRebuiltStagedAndTheMergeCommits) {
  TempTree tree;
  make_conflicted_merge(tree, Declaration::Enabled);
  // Kept from before the repair, because afterwards git lists no unresolved paths to compare with.
  const std::vector<std::string> listed = unresolved(tree.root());
  for (const std::string& path : listed) EXPECT_TRUE(is_zul_path(path)) << path;

  auto outcome = run_reconcile(tree.root());
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  ASSERT_TRUE(std::holds_alternative<Repaired>(*outcome));
  const Repaired& repaired = std::get<Repaired>(*outcome);
  // Compares order as well as names: the outcome reports the conflicted paths in the order git
  // listed them.
  EXPECT_EQ(repaired.staged_paths, listed);
  ASSERT_TRUE(repaired.manifest.has_value());
  // The returned manifest must be the one written to disk; both are turned into the file's text
  // form so that one comparison covers the whole of it.
  auto on_disk = parse_manifest(graph::testing::read_file(manifest_path(tree.root())));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(manifest_file_text(*repaired.manifest).value(), manifest_file_text(*on_disk).value());

  EXPECT_TRUE(unresolved(tree.root()).empty());
  EXPECT_EQ(freshness_of(tree.root()), Freshness::Fresh);
  // Nothing outside the store was staged by the reconciliation: what remains
  // unstaged compared with the index is nothing below zul/.
  for (const std::string& path : lines(git_output(tree.root(), "diff --name-only").second))
    EXPECT_FALSE(is_zul_path(path)) << path;
  // Being fresh is not enough: the repaired store must also equal what a full build of the merged
  // sources gives.
  expect_store_equals_full_build(tree, "after reconcile");

  // The merge is still in progress at this point, yet with no path left unresolved a second run
  // has nothing to do, and the commit below must then succeed.
  auto again = run_reconcile(tree.root());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(std::holds_alternative<NothingToReconcile>(*again));
  EXPECT_EQ(git_output(tree.root(), "commit -q --no-edit").first, 0);
}

TEST(ReconcileMerge, StoreIsRemovedAndStagedWhenDisabledOrUndeclared) {
  for (Declaration declaration : {Declaration::Disabled, Declaration::None}) {
    SCOPED_TRACE(declaration == Declaration::None ? "undeclared" : "disabled");
    TempTree tree;
    make_conflicted_merge(tree, declaration);
    // Read before the run, as the repair must follow the declaration without rewriting it.
    const std::string declaration_before = graph::testing::read_file(capability_path(tree.root()));
    const std::vector<std::string> listed = unresolved(tree.root());

    auto outcome = run_reconcile(tree.root());
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    ASSERT_TRUE(std::holds_alternative<Repaired>(*outcome));
    EXPECT_EQ(std::get<Repaired>(*outcome).staged_paths, listed);
    EXPECT_FALSE(std::get<Repaired>(*outcome).manifest.has_value());
    // The store must be gone from the working tree and, by the next check, from the index at all
    // stages; leftover conflict stages would block the commit.
    EXPECT_FALSE(fs::exists(tree.root() / "zul"));
    EXPECT_TRUE(git_output(tree.root(), "ls-files -s -- zul").second.empty());
    EXPECT_TRUE(unresolved(tree.root()).empty());
    EXPECT_EQ(graph::testing::read_file(capability_path(tree.root())), declaration_before);
    // An undeclared repository must stay undeclared: the removal may not create a declaration
    // file.
    EXPECT_EQ(fs::exists(capability_path(tree.root())), declaration == Declaration::Disabled);
    EXPECT_EQ(git_output(tree.root(), "commit -q --no-edit").first, 0);
  }
}

TEST(ReconcileMerge, RefusalsLeaveIndexAndWorkingTreeUntouched) {
  struct Case {
    std::string name;
    bool source_conflict;
    bool capability_conflict;
    std::string code;
    std::string message;
  };
  // The second case has both kinds of conflict at once, so its expected code also shows that the
  // capability refusal comes before the one about sources.
  const std::vector<Case> cases = {
      {"source conflict", true, false, "graph.reconcile-merge.authoritative-conflict",
       "unresolved authoritative source/configuration conflicts remain: src/shared.rs"},
      {"capability conflict", true, true, "graph.reconcile-merge.capability-conflict",
       "governance/zul-capability.json is unresolved; resolve the enabled/disabled policy choice before reconciling "
       "the derived graph"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_conflicted_merge(tree, Declaration::Enabled, c.source_conflict, c.capability_conflict);
    // This listing gives mode, object id and stage for each entry, so a conflict stage that was
    // dropped or staged over would show as a difference.
    const std::string index_before = git_output(tree.root(), "ls-files -s").second;
    const auto files_before = snapshot(tree.root());

    auto outcome = run_reconcile(tree.root());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().code(), c.code);
    EXPECT_EQ(outcome.error().text(), c.message);
    EXPECT_EQ(git_output(tree.root(), "ls-files -s").second, index_before);
    EXPECT_EQ(snapshot(tree.root()), files_before);
  }
}

// A conflicted name is said as the name it is: not trimmed, nor quoted as
// git quotes it by lines, nor with its backslash read as a separator.
TEST(ReconcileMerge, ConflictedNamesAreSaidAsTheyAre) {
  TempTree tree;
  // A leading blank, a double quote and a backslash, put in byte order (blank, a, b) because the
  // reported paths are compared with this list in order.
  const std::vector<std::string> names = {" lead.txt", "a\"b.txt", "back\\slash.txt"};
  git(tree.root(), "init -q");
  for (const std::string& name : names) tree.write(name, "base\n");
  git(tree.root(), "add -A");
  git(tree.root(), "commit -q -m base");
  git(tree.root(), "checkout -q -b side");
  for (const std::string& name : names) tree.write(name, "side\n");
  git(tree.root(), "commit -q -a -m side");
  git(tree.root(), "checkout -q main");
  for (const std::string& name : names) tree.write(name, "main\n");
  git(tree.root(), "commit -q -a -m main");
  EXPECT_NE(git_output(tree.root(), "merge -q --no-edit side").first, 0);

  auto outcome = run_reconcile(tree.root());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "graph.reconcile-merge.authoritative-conflict");
  // None of the names lies in the store, so all three count as authoritative and come back in
  // full.
  EXPECT_EQ(outcome.error().paths, names);
  // The two blanks after the colon are right: one belongs to the message, the other is the first
  // character of " lead.txt".
  EXPECT_EQ(outcome.error().text(),
            "unresolved authoritative source/configuration conflicts remain:  lead.txt, a\"b.txt, back\\slash.txt");
}

TEST(ReconcileMerge, AnUnreadableDeclarationRefusesAndTouchesNothing) {
  TempTree tree;
  make_conflicted_merge(tree, Declaration::Enabled);
  // Broken in the working tree after the merge stopped, so the declaration is not among the
  // unresolved paths. The refusal therefore comes from reading it, not from a conflict.
  tree.write("governance/zul-capability.json", "{not json");
  const std::string index_before = git_output(tree.root(), "ls-files -s").second;
  const auto files_before = snapshot(tree.root());
  auto outcome = run_reconcile(tree.root());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "graph.reconcile-merge.capability-unreadable");
  // Just the start of the text is compared, since what follows is the parser's own detail;
  // searching backwards from offset 0 can match at the start alone.
  EXPECT_EQ(outcome.error().text().rfind("capability declaration is unreadable: capability record malformed: ", 0), 0u)
      << outcome.error().text();
  EXPECT_EQ(git_output(tree.root(), "ls-files -s").second, index_before);
  EXPECT_EQ(snapshot(tree.root()), files_before);
}

TEST(ReconcileMerge, NoMergeInProgressIsNothingToReconcile) {
  TempTree tree;
  git(tree.root(), "init -q");
  tree.write("src/lib.rs", "pub fn f() {}\n");
  // No store was built in this tree, so the equal snapshot at the end also shows that a run with
  // nothing to do does not create one.
  const auto before = snapshot(tree.root());
  auto outcome = run_reconcile(tree.root());
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_TRUE(std::holds_alternative<NothingToReconcile>(*outcome));
  EXPECT_EQ(snapshot(tree.root()), before);
}

TEST(ReconcileMerge, OutsideGitTheListingFails) {
  TempTree tree;
  tree.write("src/lib.rs", "pub fn f() {}\n");
  // The temporary tree must not lie below any git repository, since the expected message speaks of
  // the root and the directories above it.
  auto outcome = run_reconcile(tree.root());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), "graph.reconcile-merge.git-query-failed");
  EXPECT_EQ(outcome.error().text(), "could not enumerate unresolved Git paths: " + tree.root().string() +
                                        " is in no git repository (no .git at it nor above it); send the request "
                                        "with the root of the merge's work tree");
  // The failed listing must stop the run before it writes a store.
  EXPECT_FALSE(fs::exists(tree.root() / "zul"));
}

// git's pathspec environment must not widen "zul/" to other names.
TEST(ReconcileMerge, CaseInsensitivePathspecsInTheEnvironmentStageNothingOutsideTheStore) {
  // With GIT_ICASE_PATHSPECS set, git matches pathspecs without regard to case, so "zul" would
  // also take in ZUL/notes.txt. The variable holds for the whole process and is set around the
  // reconciliation alone, so that the checking command below matches ZUL exactly.
  TempTree tree;
  make_conflicted_merge(tree, Declaration::Enabled);
  tree.write("ZUL/notes.txt", "not the store\n");
  ::setenv("GIT_ICASE_PATHSPECS", "1", 1);
  auto outcome = run_reconcile(tree.root());
  ::unsetenv("GIT_ICASE_PATHSPECS");
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  const std::string staged = git_output(tree.root(), "ls-files -s -- ZUL").second;
  EXPECT_TRUE(staged.empty()) << staged;
}

// Staging leaves below zul/ exactly the files on disk, byte for byte, and
// every other entry of the index as it was.
TEST(ReconcileMerge, StagingMakesTheIndexHoldTheStoreAsOnDiskAndNothingElse) {
  // Covers a changed file, a deleted one, a file replaced by a directory of the same name, and a
  // new file below zul/, beside a changed tracked file and an untracked one outside it.
  TempTree tree;
  git(tree.root(), "init -q");
  tree.write("zul/keep.json", "old\n");
  tree.write("zul/gone.json", "gone\n");
  tree.write("zul/nodes", "a file where a directory comes\n");
  tree.write("outside.txt", "old\n");
  git(tree.root(), "add -A");
  git(tree.root(), "commit -q -m base");
  tree.write("zul/keep.json", "new\n");
  tree.remove("zul/gone.json");
  tree.remove("zul/nodes");
  tree.write("zul/nodes/shard-0000.jsonl", "{}\n");
  tree.write("zul/added.json", "added\n");
  tree.write("outside.txt", "changed\n");
  tree.write("untracked.txt", "new\n");

  // Calls the staging step directly, with no merge in progress, so the index differences come from
  // that step alone.
  const auto staged = stage_durable_graph(repository::open_repository_handle(tree.root()));
  ASSERT_TRUE(staged.ok()) << staged.error().text();
  const std::vector<std::string> files = {"zul/added.json", "zul/keep.json", "zul/nodes/shard-0000.jsonl"};
  const std::vector<std::string> ids =
      lines(git_output(tree.root(), "hash-object --no-filters -- " + files[0] + " " + files[1] + " " + files[2]).second);
  ASSERT_EQ(ids.size(), files.size());
  std::string expected;
  // The listing's own format: mode, object id, stage 0 for a resolved entry, a tab and the path.
  for (std::size_t i = 0; i < files.size(); ++i) expected += "100644 " + ids[i] + " 0\t" + files[i] + "\n";
  // outside.txt must keep the id it has in HEAD although its file has changed, and it sorts before
  // the zul/ entries. The deleted zul/gone.json, the old file zul/nodes and untracked.txt must not
  // appear.
  EXPECT_EQ(git_output(tree.root(), "ls-files -s").second,
            "100644 " + lines(git_output(tree.root(), "rev-parse HEAD:outside.txt").second).at(0) + " 0\toutside.txt\n" +
                expected);
}

// No program of the repository's configuration runs at any step, not even
// for the entries git looks at again whenever it writes the index (those
// whose file changed in the second the index was written: "racily clean"),
// which it hashes through the clean filter of their attributes; and the
// merge is still reconciled.
TEST(ReconcileMerge, NoFilterOfTheRepositoryRunsAndTheMergeIsReconciled) {
  TempTree tree;
  make_conflicted_merge(tree, Declaration::Enabled);
  // app.py racily clean: its entry's time and the index's the same second.
  const std::string second = "@" + std::to_string(std::time(nullptr) + 100);
  ASSERT_EQ(run_shell("touch -d " + second + " " + shell_quote((tree.root() / "app.py").string())), 0);
  // Records the file's new time in the index. It runs before the filter is configured, so this
  // call cannot set off the filter itself.
  git(tree.root(), "add app.py");
  ASSERT_EQ(run_shell("touch -d " + second + " " + shell_quote((tree.root() / ".git" / "index").string())), 0);
  // Lies beside the tree, so that neither the marker nor its absence affects what git sees in the
  // repository.
  const fs::path marker = tree.root().parent_path() / (tree.root().filename().string() + ".filter-ran");
  // Quoted twice: the inner quoting is for the shell in which git runs the filter, the outer one
  // for the shell that runs the config command. The filter would leave its marker and pass the
  // content through unchanged, so the marker is the sign that it ran.
  const std::string run = shell_quote("touch " + shell_quote(marker.string()) + "; cat");
  git(tree.root(), "config filter.m.clean " + run);
  git(tree.root(), "config filter.m.process " + run);
  // Attributes in the git directory apply to all paths without adding a file to the working tree.
  tree.write(".git/info/attributes", "* filter=m\n");

  auto outcome = run_reconcile(tree.root());
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_TRUE(std::holds_alternative<Repaired>(*outcome));
  // Checked before the next plain git call, which does not go through the reconciliation and could
  // set off the filter on its own account.
  EXPECT_FALSE(fs::exists(marker)) << "a filter of the repository's configuration ran";
  EXPECT_TRUE(unresolved(tree.root()).empty());
  fs::remove(marker);
}

// ---- A scripted runner: the order of refusals and the reading of output --

class ScriptedGit final : public repository::GitRunner {
 public:
  // Both statuses default to success, so a test names just the step that is to fail.
  explicit ScriptedGit(std::string unresolved, int stage_status = 0, int unresolved_status = 0)
      : unresolved_(std::move(unresolved)), stage_status_(stage_status), unresolved_status_(unresolved_status) {}
  std::string debug_text() const override { return "ScriptedGit"; }
  using repository::GitRunner::run;
  Result<repository::GitOutput, repository::GitError> run(const fs::path&, const std::vector<std::string>& args,
                                                          std::string_view query, std::string_view) const override {
    // Recorded before the answer is chosen, so a query that ends as "not scripted" is in the list
    // too.
    queries->push_back(std::string(query));
    repository::GitOutput out;
    // The listing is scripted NUL-ended, as it is asked for.
    if (query == kUnresolvedQuery && std::find(args.begin(), args.end(), "-z") != args.end()) {
      // On failure the listing stays empty and two lines go to standard error, from which the
      // caller has to make its message.
      out.status.code = unresolved_status_;
      if (unresolved_status_ == 0)
        out.stdout_bytes = unresolved_;
      else
        out.stderr_bytes = "fatal: index file corrupt\nerror: bad signature 0x00000000\n";
      return out;
    }
    // Staging may take several git calls under this one query name. For a hash-object call the
    // loop starts at "--" and adds one line of 40 digits, the length of a SHA-1 id, for each
    // argument after it: "-- a b" gives two lines.
    if (query == kStageQuery) {
      out.status.code = stage_status_;
      // The blanks and the line feed around the text are there to be trimmed; the stage failure
      // test expects "fatal: index locked" without them.
      out.stderr_bytes = "  fatal: index locked \n";
      // An object id for each file hashed, as git prints them.
      if (stage_status_ == 0 && std::find(args.begin(), args.end(), "hash-object") != args.end())
        for (auto file = std::find(args.begin(), args.end(), "--"); file != args.end() && ++file != args.end();)
          out.stdout_bytes += std::string(40, '0') + "\n";
      return out;
    }
    // Whatever else is asked fails, among it a listing asked for without "-z", so the tests also
    // hold the caller to NUL-ended names.
    return fail(repository::GitError::failed(std::string(query), "not scripted"));
  }
  // Held through a shared pointer for two reasons: run is const yet has to add to the list, and a
  // test keeps its own hold on the list after the runner is handed to the handle.
  std::shared_ptr<std::vector<std::string>> queries = std::make_shared<std::vector<std::string>>();

 private:
  std::string unresolved_;
  int stage_status_;
  int unresolved_status_;
};

// What one scripted run gave, with the names of the git queries it made, in order.
struct Scripted {
  Result<ReconcileOutcome, ReconcileError> outcome;
  std::vector<std::string> queries;
};

// Runs a reconciliation against scripted git answers on a real directory: the listing decides
// which paths seem conflicted, whatever the tree holds.
Scripted reconcile_with(const TempTree& tree, std::string listed, int stage_status = 0, int unresolved_status = 0) {
  // A git directory that the rule of the lock takes: the root is in a repository.
  vantorel::testing::make_git_dir(tree.root() / ".git");
  auto runner = std::make_shared<ScriptedGit>(std::move(listed), stage_status, unresolved_status);
  auto queries = runner->queries;
  const repository::RepositoryHandle handle(tree.root(), runner);
  const repository::RepositoryContext context = repository::load_repository(handle);
  // Loading the repository may have asked git something; clearing here leaves just the queries of
  // the reconciliation to be compared.
  queries->clear();
  return {outcome_of(reconcile_merge(handle, context)), *queries};
}

TEST(ReconcilePaths, StoreAndCapabilityPathClasses) {
  EXPECT_TRUE(is_zul_path("zul"));
  EXPECT_TRUE(is_zul_path("zul/manifest.json"));
  EXPECT_TRUE(is_zul_path("zul/nodes/shard-0001.jsonl"));
  // A shared beginning is not enough: the name must end after "zul" or go on with a separator,
  // match in case and stand at the root.
  EXPECT_FALSE(is_zul_path("zulu/manifest.json"));
  EXPECT_FALSE(is_zul_path("zul.json"));
  EXPECT_FALSE(is_zul_path("ZUL/manifest.json"));
  EXPECT_FALSE(is_zul_path("sub/zul/manifest.json"));
  EXPECT_TRUE(is_capability_path("governance/zul-capability.json"));
  EXPECT_FALSE(is_capability_path("governance/zul-capability.json.bak"));
}

TEST(ReconcilePaths, RefusalsComeInOrderAndOutputIsReadAsNames) {
  TempTree tree;
  using namespace std::string_literals;
  {
    // Capability before authoritative, whatever the order of the names.
    auto r = reconcile_with(tree, "src/a.rs\0zul/manifest.json\0governance/zul-capability.json\0"s);
    ASSERT_FALSE(r.outcome.ok());
    EXPECT_EQ(r.outcome.error().kind, ReconcileError::Kind::CapabilityConflict);
    // The listing is the sole query, so the refusal came before any attempt to stage.
    EXPECT_EQ(r.queries, std::vector<std::string>{std::string(kUnresolvedQuery)});
  }
  {
    // src/b.rs is listed twice but named once, zulu/x counts as a source path, and the bare name
    // "zul" belongs to the store.
    auto r = reconcile_with(tree, "src/b.rs\0src/b.rs\0zul/nodes/shard-0000.jsonl\0zulu/x\0zul\0"s);
    ASSERT_FALSE(r.outcome.ok());
    EXPECT_EQ(r.outcome.error().text(), "unresolved authoritative source/configuration conflicts remain: src/b.rs, zulu/x");
  }
  {
    // A name is what lies between NULs: a backslash, a blank and a line feed
    // are part of it. One of the conflict stages listed again is kept once;
    // a disabled branch with no store still stages.
    auto r = reconcile_with(tree, "zul/a\\b.json\0zul/a\\b.json\0zul/ lead\n.json\0zul/edges/shard-0002.jsonl\0"s);
    ASSERT_TRUE(r.outcome.ok()) << r.outcome.error().text();
    const Repaired& repaired = std::get<Repaired>(*r.outcome);
    EXPECT_EQ(repaired.staged_paths,
              (std::vector<std::string>{"zul/a\\b.json", "zul/ lead\n.json", "zul/edges/shard-0002.jsonl"}));
    // The tree has no declaration, so the run takes the branch that removes the store, and there
    // is no manifest to return.
    EXPECT_FALSE(repaired.manifest.has_value());
    EXPECT_EQ(r.queries, (std::vector<std::string>{std::string(kUnresolvedQuery), std::string(kStageQuery)}));
  }
  {
    // 128 is the status git exits with on a fatal error.
    auto r = reconcile_with(tree, "zul/manifest.json\0"s, /*stage_status=*/128);
    ASSERT_FALSE(r.outcome.ok());
    EXPECT_EQ(r.outcome.error().code(), "graph.reconcile-merge.stage-failed");
    EXPECT_EQ(r.outcome.error().text(), "could not stage zul/**: fatal: index locked");
  }
  {
    auto r = reconcile_with(tree, "");
    ASSERT_TRUE(r.outcome.ok());
    EXPECT_TRUE(std::holds_alternative<NothingToReconcile>(*r.outcome));
    // An empty listing ends the run after its first query; nothing is staged.
    EXPECT_EQ(r.queries.size(), 1u);
  }
  {
    // git's refusal of the listing: its first words and the way out, not its raw lines.
    auto r = reconcile_with(tree, "", /*stage_status=*/0, /*unresolved_status=*/128);
    ASSERT_FALSE(r.outcome.ok());
    EXPECT_EQ(r.outcome.error().code(), "graph.reconcile-merge.git-query-failed");
    // Of the scripted "fatal: index file corrupt" just the words after the prefix are kept, and
    // the second line, about the signature, is left out.
    EXPECT_EQ(r.outcome.error().text(),
              "could not enumerate unresolved Git paths: git refuses the repository of " + tree.root().string() +
                  ": index file corrupt; fix what git names (`git status` in the root says it too), then send the "
                  "request again");
  }
}

// Each store write that goes on without git's answer to its ignore check
// (a repository whose git does not answer) hands that warning back with its
// result, for its answer to say: a build, an update's first store, and a
// reconcile's rebuild.
TEST(StoreWarnings, EveryStoreWriteHandsBackTheIgnoreCheckGitDidNotAnswer) {
  TempTree tree;
  vantorel::testing::make_git_dir(tree.root() / ".git");
  tree.write("src/lib.rs", "pub fn f() {}\n");
  // The length 18 counts the 17 characters of the path and the NUL that ends it; without it the
  // string would stop before the NUL. The scripted listing stands in for a merge when
  // reconcile_merge runs at the end.
  const repository::RepositoryHandle handle(tree.root(),
                                            std::make_shared<ScriptedGit>(std::string("zul/manifest.json\0", 18)));
  // Compares the whole list of codes, so a second warning, or the same one twice, fails as much as
  // a missing one.
  auto unchecked = [](const std::vector<GraphDiagnostic>& warnings) {
    std::vector<std::string> codes;
    for (const GraphDiagnostic& warning : warnings) codes.push_back(warning.code);
    return codes == std::vector<std::string>{"graph.ignore-unchecked"};
  };
  {
    auto updated = update_graph(repository::load_repository(handle, repository::ContextUse::Projection));
    ASSERT_TRUE(updated.ok()) << updated.error().text();
    // No store exists yet, so the update falls back to a full build and gives the absent graph as
    // its reason.
    EXPECT_EQ(updated->value.fallback_reason, std::optional<std::string>(std::string(kReasonGraphAbsent)));
    EXPECT_TRUE(unchecked(updated->warnings));
  }
  {
    // Removes the store the update has just written, so that the build too starts without one.
    fs::remove_all(tree.root() / "zul");
    auto built = build_durable_graph(repository::load_repository(handle));
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_TRUE(unchecked(built->warnings));
  }
  {
    auto reconciled = reconcile_merge(handle, repository::load_repository(handle));
    ASSERT_TRUE(reconciled.ok()) << reconciled.error().text();
    ASSERT_TRUE(std::holds_alternative<Repaired>(reconciled->value));
    // A manifest in the result shows that the store was rebuilt rather than removed, so the
    // warning comes from the rebuild's own write.
    EXPECT_TRUE(std::get<Repaired>(reconciled->value).manifest.has_value());
    EXPECT_TRUE(unchecked(reconciled->warnings));
  }
}

TEST(ReconcilePaths, AStoreThatIsNotADirectoryIsNeverRemoved) {
  TempTree target;
  target.write("keep.txt", "keep\n");
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "file");
    TempTree tree;
    if (link)
      fs::create_directory_symlink(target.root(), tree.root() / "zul");
    else
      tree.write("zul", "a file\n");
    // With no declaration in the tree the run heads for the removal of the store, the step that
    // must refuse when zul is a file or a link.
    auto r = reconcile_with(tree, std::string("zul/manifest.json\0", 18));
    ASSERT_FALSE(r.outcome.ok());
    EXPECT_EQ(r.outcome.error().code(), "graph.reconcile-merge.rebuild-failed");
    EXPECT_EQ(r.outcome.error().text().rfind("graph rebuild failed: graph.io: ", 0), 0u) << r.outcome.error().text();
    // Looks at the entry itself and does not follow a link, so a removed link would be noticed
    // even though its target still exists.
    EXPECT_TRUE(fs::exists(fs::symlink_status(tree.root() / "zul")));
    // In the link case this file lies behind zul, so a removal that followed the link would have
    // deleted it.
    EXPECT_TRUE(fs::exists(target.root() / "keep.txt"));
  }
}

}  // namespace
}  // namespace vantorel::graph::store::testing
