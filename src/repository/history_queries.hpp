// How the proof of a run's recording asks git about the history: every
// query with the options that let the commits' own objects alone decide the
// history, answered only where git exits as answering and says nothing on
// its error stream but what it says whatever it is asked.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repository/git.hpp"
#include "repository/git_directory.hpp"

namespace vantorel::repository {

namespace fs = std::filesystem;

// The label of a query of the proof asked of nothing, for the words git
// writes whatever it is asked.
inline constexpr std::string_view kGitSaysAnywayQuery = "git-says-anyway";

// A query of the history: the options that let the commits' objects alone
// decide its parents first, then the command's own.
std::vector<std::string> history_query(const std::vector<std::string>& command);

// One query of the proof. What it reads comes on its standard input
// (`input`), or is the one `revision` given after its command: the same
// command without either reads no object, and says only what git says
// whatever it is asked.
struct ProofQuery {
  std::vector<std::string> command;
  std::string_view label;
  std::string_view doing;  // what git is asked, in words
  std::string_view input = {};
  std::string revision = {};
  // Whether exit code 1 answers too (rev-parse's "no such object").
  bool one_answers = false;
  // Whether every exit code answers: the caller reads the code, and git's
  // words, itself.
  bool every_exit_answers = false;
  // Whether git's error stream is read by the caller, once it knows that
  // the history is whole (HistoryQueries::complaint_in): git reads a
  // grafts file wherever it reads a commit, and says so.
  bool complaints_read_later = false;
  // Whether git reads objects for it. Where it reads none (symbolic-ref
  // reads a ref), what it writes on its error stream can lack nothing of
  // the history, and is no complaint.
  bool reads_objects = true;

  // The command as it is run: with its revision, where it has one.
  std::vector<std::string> with_revision() const;
};

// What git writes on its error stream whatever it is asked: a warning on
// a setting of its configuration (one it deprecated, which the
// repository's or the user's configuration holds), a word on its
// environment. Learnt once a query wrote something there, by asking the
// same command of nothing (no object to read), once for each command;
// where that query cannot be run, nothing is learnt, and every word counts.
// Safe to use from several threads (the two walks share it).
class WordsGitSaysAnyway {
 public:
  WordsGitSaysAnyway(const RepositoryLocation& location, const fs::path& root, const GitRunner& git)
      : location_(location), root_(root), git_(git) {}

  // The lines of `error_output` that git does not write anyway, in order,
  // each without its trailing blanks.
  std::vector<std::string_view> unexplained(const std::vector<std::string>& command, std::string_view error_output);

 private:
  const RepositoryLocation& location_;
  const fs::path& root_;
  const GitRunner& git_;
  std::mutex lock_;
  std::map<std::vector<std::string>, std::set<std::string, std::less<>>> anyway_;
};

// The proof's one way to ask git: every query of the history, in the
// repository `location` found for `root`, with the options that let the
// commits' objects alone decide the history (history_query), answered only
// where git exits with one of the query's answering codes and writes
// nothing on its error stream but what it writes anyway. git reports a
// damaged object it skips (a commit whose bytes do not inflate, say) on its
// error stream and goes on, exiting 0: its answer then lacks what it
// skipped, so it proves nothing. Safe to use from several threads.
class HistoryQueries {
 public:
  HistoryQueries(const RepositoryLocation& location, const fs::path& root, const GitRunner& git)
      : location_(location), root_(root), git_(git), anyway_(location, root, git) {}

  // The root, as the reasons name it.
  const fs::path& root() const { return root_; }

  // Asks `query`; where it says that the caller reads git's error stream
  // later, the answer keeps what git wrote there (complaint_in).
  RepositoryAnswer ask(const ProofQuery& query);

  // The same for a query whose output `sink` takes as git prints it:
  // answered also where the sink had all it wanted and git was stopped.
  RepositoryAnswer ask_streamed(const ProofQuery& query, GitOutputSink& sink);

  // Why an answered query's words on its error stream make its answer
  // none, said as what they say of git's objects (object_trouble), else in
  // git's first line ("git complained while {doing} ..."); nothing where git
  // wrote only what it writes anyway.
  std::optional<GitUnanswered> complaint_in(const ProofQuery& query, std::string_view error_output);

 private:
  RepositoryAnswer whole_or_not(RepositoryAnswer told, const ProofQuery& query);

  const RepositoryLocation& location_;
  const fs::path& root_;
  const GitRunner& git_;
  WordsGitSaysAnyway anyway_;
};

}  // namespace vantorel::repository
