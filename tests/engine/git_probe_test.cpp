// No git query of the engine runs a program that the repository names. Each
// vector below is one way for a repository to have git run a command of its
// choosing, named in its configuration; with every vector in place, each
// operation that runs git is driven through the engine and must answer
// exactly as it does without them, while no named command runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../repository/repo_fixture.hpp"
#include "support/engine_call.hpp"

namespace {

namespace fs = std::filesystem;
using vantorel::testing::Answer;
using vantorel::testing::call;
using vantorel::testing::commit_all;
using vantorel::testing::git;
using vantorel::testing::shell_quote;
using vantorel::testing::TempDir;
using vantorel::testing::write_file;

int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

void expect_built(const fs::path& repo, const std::string& operation) {
  const Answer answer = call(operation, repo);
  ASSERT_EQ(answer.exit_code, 0) << answer.out;
  ASSERT_EQ(answer.response.get("diagnostics"), nullptr) << answer.out;
}

// Gives HEAD's commit a signature header, so that a log that shows
// signatures hands it to gpg.program.
void sign_head(const fs::path& repo, const fs::path& scratch) {
  std::string commit = git(repo, "cat-file commit HEAD");
  commit.insert(commit.find("\n\n"),
                "\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEEprobe\n -----END PGP SIGNATURE-----");
  write_file(scratch / "signed-commit", commit);
  const std::string signed_commit =
      first_line(git(repo, "hash-object -t commit -w " + shell_quote((scratch / "signed-commit").string())));
  git(repo, "update-ref HEAD " + signed_commit);
}

// A repository in the middle of a merge that left only the store in
// conflict: main and a side branch each changed another source file and
// updated the store. Its .gitattributes assigns filters to every file (a
// clean filter, and to the store's shards a smudge and a process filter) and
// a diff driver, which only the vectors define; its base commit adds an
// evidence run and carries a signature.
void make_merge_in_conflict(const fs::path& repo, const fs::path& scratch) {
  vantorel::testing::init_repo(repo);
  write_file(repo / "src/lib.rs", "pub fn base() {}\n");
  write_file(repo / "src/other.rs", "pub fn other() {}\n");
  write_file(repo / "app.py", "def main():\n    pass\n");
  write_file(repo / "evidence/runs/EV-1.json", "{}\n");
  write_file(repo / ".gitattributes",
             "* -text\nzul/** -text\ngovernance/zul-capability.json -text\n* filter=probe-clean diff=probe\n"
             "zul/nodes/** filter=probe-smudge\nzul/edges/** filter=probe-process\n");
  expect_built(repo, "graph.build");
  commit_all(repo, "base");
  sign_head(repo, scratch);
  git(repo, "checkout -q -b side");
  write_file(repo / "src/lib.rs", "pub fn side() {}\n");
  expect_built(repo, "graph.update");
  commit_all(repo, "side");
  git(repo, "checkout -q main");
  write_file(repo / "src/other.rs", "pub fn main_other() {}\n");
  expect_built(repo, "graph.update");
  commit_all(repo, "main");
  ASSERT_NE(shell("git -C " + shell_quote(repo.string()) + " merge -q --no-edit side >/dev/null 2>&1"), 0);
}

// One way for a repository to name a command. In `config`, "{probe}" stands
// for the path of the vector's own command and "{repo}" for the repository.
struct Vector {
  std::string name;
  std::vector<std::pair<std::string, std::string>> config;
  bool hooks = false;    // the command is every hook git knows
  bool fetches = false;  // reached only when git fetches an object that the repository lacks
};

// Every hook that git knows, by name.
constexpr const char* kHookNames =
    "applypatch-msg pre-applypatch post-applypatch pre-commit pre-merge-commit prepare-commit-msg commit-msg "
    "post-commit pre-rebase post-checkout post-merge pre-push pre-receive update proc-receive post-receive "
    "post-update reference-transaction push-to-checkout pre-auto-gc post-rewrite sendemail-validate "
    "fsmonitor-watchman post-index-change p4-changelist p4-prepare-changelist p4-post-changelist p4-pre-submit";

// Makes `repo` a partial clone that lacks the tree of evidence/, which every
// log of evidence/runs reads: git would fetch it from a promisor remote.
void make_partial_clone(const fs::path& repo) {
  const std::string tree = first_line(git(repo, "rev-parse HEAD:evidence"));
  for (const char* setting : {"core.repositoryformatversion 1", "extensions.partialClone origin",
                              "remote.origin.promisor true", "remote.origin.partialclonefilter blob:none"})
    git(repo, std::string("config ") + setting);
  fs::remove(repo / ".git/objects" / tree.substr(0, 2) / tree.substr(2));
}

// Installs `vector` in `repo` with `command` as the command it names.
void install(const Vector& vector, const fs::path& repo, const fs::path& command) {
  auto expand = [&](std::string value) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{probe}", command.string()},
                                   std::pair<std::string, std::string>{"{repo}", repo.string()}})
      for (std::size_t at = value.find(from); at != std::string::npos; at = value.find(from))
        value.replace(at, from.size(), to);
    return value;
  };
  for (const auto& [key, value] : vector.config) git(repo, "config " + key + " " + shell_quote(expand(value)));
  if (vector.hooks) {
    std::istringstream names(kHookNames);
    for (std::string hook; names >> hook;) fs::copy_file(command, repo / ".git/hooks" / hook);
  }
}

// What the engine answers to each operation that runs git, with what the
// probe logged in `ran` meanwhile, in an order that keeps every operation
// meaningful: the conflict is repaired first, then reconciled again with no
// conflict left (the files' data now differs from what the index holds, as
// after touching them), then the rest.
std::vector<std::string> answers_of_every_git_operation(const fs::path& repo, const fs::path& ran) {
  static const std::pair<const char*, const char*> kOperations[] = {
      {"graph.reconcile-merge", "null"},
      {"graph.reconcile-merge", "null"},
      {"graph.status", "null"},
      {"graph.orient", R"({"selector":["repository_path","src/lib.rs"]})"},
      {"validate", "null"},
      {"analyze", R"({"candidate_paths":["src/lib.rs"]})"},
      {"assurance.snapshot", "null"},
      {"dashboard.write", "null"},
      {"graph", "null"},
      {"work.create", R"({"title":"Probe","date":"2026-01-01"})"},
      {"graph.update", "null"},
      {"graph.build", "null"},
  };
  std::vector<std::string> answers;
  for (const auto& [operation, params] : kOperations) {
    const Answer answer = call(operation, repo, params);
    std::string text = std::string(operation) + " -> " + std::to_string(answer.exit_code) + " " + answer.out;
    if (fs::exists(ran)) {
      text += "\nand ran: " + vantorel::testing::read_file(ran);
      fs::remove(ran);
    }
    answers.push_back(std::move(text));
  }
  return answers;
}

TEST(GitProbes, NoOperationRunsACommandThatTheRepositoryNames) {
  const std::vector<Vector> vectors = {
      {"clean filter", {{"filter.probe-clean.clean", "{probe}"}}},
      {"smudge filter", {{"filter.probe-smudge.smudge", "{probe}"}}},
      {"process filter", {{"filter.probe-process.process", "{probe}"}}},
      {"textconv", {{"diff.probe.textconv", "{probe}"}}},
      {"diff.external", {{"diff.external", "{probe}"}}},
      {"core.fsmonitor", {{"core.fsmonitor", "{probe}"}}},
      {"hooks", {}, /*hooks=*/true},
      {"pager", {{"core.pager", "{probe}"}, {"pager.log", "{probe}"}, {"pager.ls-files", "{probe}"}}},
      {"gpg.program with log.showSignature", {{"gpg.program", "{probe}"}, {"log.showSignature", "true"}}},
      {"core.sshCommand",
       {{"remote.far.url", "ssh://example.invalid/repo.git"},
        {"remote.far.promisor", "true"},
        {"core.sshCommand", "{probe}"}},
       false,
       /*fetches=*/true},
      {"remote.*.uploadpack",
       {{"remote.origin.url", "{repo}"}, {"remote.origin.uploadpack", "{probe}"}, {"protocol.file.allow", "always"}},
       false,
       /*fetches=*/true},
  };

  TempDir base;
  const fs::path merged = base / "merged";
  make_merge_in_conflict(merged, base.path());
  if (HasFatalFailure()) return;

  // Every run takes a fresh copy at the same place as the copy without any
  // vector, so that answers that depend on the root compare too.
  const fs::path repo = base / "repo";
  const fs::path ran = base / "ran";
  auto fresh_copy = [&] {
    fs::remove_all(repo);
    fs::copy(merged, repo, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  fresh_copy();
  const std::vector<std::string> expected = answers_of_every_git_operation(repo, ran);
  ASSERT_NE(expected.front().find(R"("outcome":"repaired")"), std::string::npos) << expected.front();
  ASSERT_NE(expected[1].find(R"("outcome":"nothing_to_reconcile")"), std::string::npos) << expected[1];

  // The vectors that fetch are reached only through an object that a partial
  // clone lacks, which also ends the evidence log before it checks any
  // signature: they are installed together in such a clone, the others
  // together in the complete repository.
  for (const bool fetching : {false, true}) {
    SCOPED_TRACE(fetching ? "a partial clone lacking an object" : "a complete repository");
    fresh_copy();
    if (fetching) make_partial_clone(repo);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      if (vectors[i].fetches != fetching) continue;
      const fs::path command = base / ("probe-" + std::to_string(i));
      vantorel::testing::make_executable(command, "#!/bin/sh\necho " + shell_quote(vectors[i].name + ":") +
                                                      " \"$0 $*\" >> " + shell_quote(ran.string()) + "\nexit 1\n");
      install(vectors[i], repo, command);
    }
    const std::vector<std::string> answers = answers_of_every_git_operation(repo, ran);
    ASSERT_EQ(answers.size(), expected.size());
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], expected[i]);
  }
}

}  // namespace
