// The walk of a history for the runs its commits add: every commit listed
// is compared once with its first parent by git's diff-tree, two gits at
// once where two processors are to be had, one from the oldest commit on
// and one from HEAD back, until they meet. The walk says what it found, or
// how it ended without every commit compared; what that means to the user
// is said by the one who asked for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "repository/git.hpp"
#include "repository/git_directory.hpp"
#include "repository/history_output.hpp"

namespace vantorel::repository {

// An addition of a run file found by the walk, with its commit's place in
// the walk's order (oldest first, a commit's parents before it).
struct FoundAddition {
  std::size_t place = 0;
  RunAddition addition;
};

// How the walk ended.
struct WalkOutcome {
  enum class Kind : std::uint8_t {
    Compared,    // every commit was compared: `additions`, in the walk's order
    Unreadable,  // git's output was not a comparison of the commits asked
    PastBound,   // git spent the bound's CPU time on `commit` (`first`: the first its walk compared)
    Stalled,     // git made no progress for the limit on the clock on `commit`
    Unanswered,  // git gave no answer: `answer` says why
    Unfinished,  // the walks ended, without a fault, before every commit was compared
  };
  Kind kind = Kind::Compared;
  std::vector<FoundAddition> additions;
  std::string commit;
  bool first = false;
  std::size_t commits = 0;  // how many commits the walk had to compare
  RepositoryAnswer answer;  // PastBound, Stalled, Unanswered: git's answer, with the runner's error
};

// Runs one walk's query: diff-tree with `command` (its options, without
// the program), `input` on its standard input and its output handed to
// `sink` as git prints it, bounded by its progress
// (GitRunner::run_streamed). The caller says which repository, which
// settings, and what counts as an answer.
using AskStreamed =
    std::function<RepositoryAnswer(const std::vector<std::string>& command, std::string_view input,
                                   GitOutputSink& sink)>;

// Compares every commit of `commits` (rev-list's output: one name per line,
// each `line_bytes` long with its line feed) with its first parent, for what
// it adds under evidence/runs: a merge shows what it adds to its first
// parent (its own additions, and what it brings in from another line, whose
// own commits are compared too), a root commit its files; no rename or copy
// is detected, so every addition is one; paths come relative to the root.
// Each walk is one query, so that what git reads of one commit (trees, and
// the delta bases in the pack they come from) serves the next; after each
// commit's name it is given an empty line, which diff-tree echoes (and
// flushes its output at) once done with that commit, so every commit's end
// shows as it comes. A walk held up past the bound on a commit that the
// other walk then compares, with all the rest, is no failure.
WalkOutcome compare_with_first_parents(std::string_view commits, std::size_t line_bytes, const AskStreamed& ask);

}  // namespace vantorel::repository
