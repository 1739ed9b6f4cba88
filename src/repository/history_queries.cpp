#include "repository/history_queries.hpp"

#include <utility>

#include "repository/git_reasons.hpp"

namespace vantorel::repository {

namespace {

// The lines of git's words that are not empty, each without its trailing
// blanks.
std::vector<std::string_view> said_lines(std::string_view words) {
  std::vector<std::string_view> lines;
  for_each_said_line(words, [&](std::string_view line) {
    if (!line.empty()) lines.push_back(line);
    return false;
  });
  return lines;
}

// Why an answer of git's that came with words on its error stream proves
// nothing: what the words say of its objects (a damaged one, one it lacks,
// an alternates line that names nothing), else git's own first line, and
// what git was `doing`.
GitUnanswered complained(const fs::path& root, std::string_view doing, const std::vector<std::string_view>& lines) {
  std::string words;
  for (std::string_view line : lines) (words += line) += '\n';
  if (std::optional<GitUnanswered> trouble = object_trouble(root, words, doing)) return std::move(*trouble);
  return GitUnanswered{"git complained while " + std::string(doing) + " in the repository of " + root.string() +
                           ", so its answer may lack what it could not read: \"" + quoted_git_line(lines.front()) +
                           "\"",
                       std::string(kFsckRemedy)};
}

}  // namespace

// Replacement refs would show another history (`git replace`, `git replace
// --graft`), and core.useReplaceRefs set true in the configuration follows
// them again whatever --no-replace-objects says (the setting given here
// comes last, so it wins); the commit-graph file is a cache that git
// trusts for parents, whatever the objects say. git's advice on a grafts
// file, which says nothing of the history, is silenced (an empty one grafts
// nothing, a graft is refused before any history is read). No query names
// an object by its id on the command line, where git would warn of a branch
// named like it: ids go on standard input, which git reads as ids.
std::vector<std::string> history_query(const std::vector<std::string>& command) {
  std::vector<std::string> args = {"--no-replace-objects",   "-c", "core.useReplaceRefs=false", "-c",
                                   "core.commitGraph=false", "-c", "advice.graftFileDeprecated=false"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::vector<std::string> ProofQuery::with_revision() const {
  std::vector<std::string> asked = command;
  if (!revision.empty()) asked.push_back(revision);
  return asked;
}

std::vector<std::string_view> WordsGitSaysAnyway::unexplained(const std::vector<std::string>& command,
                                                              std::string_view error_output) {
  std::vector<std::string_view> left = said_lines(error_output);
  if (left.empty()) return left;
  const std::lock_guard<std::mutex> hold(lock_);
  const auto [entry, learnt] = anyway_.try_emplace(command);
  std::set<std::string, std::less<>>& known = entry->second;
  if (learnt) {
    // Exit code 1 answers too: rev-parse --verify asked of nothing says so.
    RepositoryAnswer asked = ask_located(location_, root_, git_, history_query(command), kGitSaysAnywayQuery, {0, 1});
    if (asked.outcome == RepositoryAnswer::Outcome::Answered)
      for (std::string_view line : said_lines(asked.error_output)) known.emplace(line);
  }
  std::erase_if(left, [&](std::string_view line) { return known.count(line) != 0; });
  return left;
}

RepositoryAnswer HistoryQueries::ask(const ProofQuery& query) {
  const std::vector<std::string> args = history_query(query.with_revision());
  RepositoryAnswer told =
      query.every_exit_answers
          ? ask_located(location_, root_, git_, args, query.label, {}, query.input, query.doing)
          : ask_located(location_, root_, git_, args, query.label,
                        query.one_answers ? std::initializer_list<int>{0, 1} : std::initializer_list<int>{0},
                        query.input, query.doing);
  if (query.complaints_read_later || !query.reads_objects) return told;
  return whole_or_not(std::move(told), query);
}

RepositoryAnswer HistoryQueries::ask_streamed(const ProofQuery& query, GitOutputSink& sink) {
  RepositoryAnswer told = ask_located_streamed(location_, root_, git_, history_query(query.with_revision()),
                                               query.label, query.input, sink, query.doing);
  return whole_or_not(std::move(told), query);
}

std::optional<GitUnanswered> HistoryQueries::complaint_in(const ProofQuery& query, std::string_view error_output) {
  std::vector<std::string_view> left = anyway_.unexplained(query.command, error_output);
  if (left.empty()) return std::nullopt;
  return complained(root_, query.doing, left);
}

RepositoryAnswer HistoryQueries::whole_or_not(RepositoryAnswer told, const ProofQuery& query) {
  if (told.outcome != RepositoryAnswer::Outcome::Answered || told.error_output.empty()) return told;
  if (std::optional<GitUnanswered> why = complaint_in(query, told.error_output)) {
    told.outcome = RepositoryAnswer::Outcome::Unanswered;
    told.unanswered = std::move(*why);
  }
  return told;
}

}  // namespace vantorel::repository
