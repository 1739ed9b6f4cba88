#include "repository/git_history.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "digest/sha256.hpp"
#include "platform/fs.hpp"
#include "platform/parallel.hpp"
#include "repository/history_queries.hpp"
#include "repository/history_walk.hpp"
#include "repository/paths.hpp"
#include "repository/source_record.hpp"

namespace vantorel::repository {

namespace {

// The directory of the runs, relative to the root (git reads a pathspec
// relative to the directory it runs in).
constexpr std::string_view kRunsPathspec = "evidence/runs";

// What git printed where it cannot be read, as a reason says it.
std::string what_git_printed(std::string_view output) {
  if (output.empty()) return "git exited with 0 and printed nothing";
  return "git printed \"" + quoted_git_line(output.substr(0, output.find('\n'))) + "\"";
}

// What a tree entry of `mode` is, in words.
std::string what_stands(std::uint32_t mode) {
  switch (mode & kTypeBits) {
    case kRegularFile: return "a file";
    case kDirectory: return "a directory";
    case kSymbolicLink: return "a symbolic link";
    case kSubmodule: return "a submodule";
    default: break;
  }
  char octal[12] = {};
  const auto written = std::to_chars(octal, octal + sizeof octal, mode, 8);
  return "an entry of mode " + std::string(octal, written.ptr);
}

// A link's target as a finding quotes it: bounded, and text.
std::string quoted_target(std::string_view target) { return "'" + bounded_text(target, 200) + "'"; }

// The way out where the runs are not reached through directories of this
// repository.
constexpr std::string_view kRunsDirectoryRemedy =
    "keep the runs as files of the directory evidence/runs of this repository itself, with no symbolic link, "
    "submodule or repository of its own on the way, commit them there, then send the request again";

// Why the runs the engine reads from the work tree are not the files the
// history holds at evidence/runs: evidence or evidence/runs is a symbolic
// link, or holds a repository of its own (a submodule's checkout, a
// clone), whose history is not this one. Nothing where both are
// directories of this work tree, or are not there (then nothing below them
// is read).
std::optional<GitUnanswered> why_work_tree_runs_stray(const fs::path& root) {
  for (const std::string_view shown : {std::string_view("evidence"), kRunsPathspec}) {
    const fs::path directory = root / fs::path(std::string(shown));
    auto meta = platform::symlink_metadata(directory);
    if (!meta) return std::nullopt;
    if (meta->type == platform::FileType::Symlink)
      return GitUnanswered{std::string(shown) +
                               " is a symbolic link in the work tree, not a directory: the runs read through it are "
                               "not the files the history holds at evidence/runs",
                           std::string(kRunsDirectoryRemedy)};
    if (meta->type != platform::FileType::Directory) return std::nullopt;
    if (platform::symlink_metadata(directory / ".git"))
      return GitUnanswered{std::string(shown) + " holds a repository of its own in the work tree (" +
                               std::string(shown) +
                               "/.git): its runs were recorded in that repository's history, which this check does "
                               "not read",
                           std::string(kRunsDirectoryRemedy)};
  }
  return std::nullopt;
}

// The way out where HEAD names no commit.
constexpr std::string_view kHeadRemedy =
    "point HEAD at a commit the repository holds (`git checkout` a branch that has one, or fetch the commit it "
    "names), then send the request again";
// Why HEAD names no commit to walk the history from, where `rev-parse
// HEAD^{commit}` found none: nothing where HEAD names a branch without a
// commit yet, which has recorded nothing; otherwise what HEAD names (an
// object the repository lacks, a tree, a blob, a tag of one of them), or
// git's words where it cannot read HEAD at all (a loop of symbolic refs).
std::optional<GitUnanswered> why_head_names_no_commit(HistoryQueries& queries) {
  const fs::path& root = queries.root();
  RepositoryAnswer head = queries.ask({.command = {"rev-parse", "-q", "--verify"},
                                       .label = kHeadObjectQuery,
                                       .doing = "naming the object HEAD names",
                                       .revision = "HEAD",
                                       .one_answers = true});
  if (head.outcome != RepositoryAnswer::Outcome::Answered) return std::move(head.unanswered);
  if (head.exit_code == 1) {
    RepositoryAnswer branch = queries.ask({.command = {"symbolic-ref", "-q"},
                                           .label = kHeadBranchQuery,
                                           .doing = "naming the branch HEAD names",
                                           .revision = "HEAD",
                                           .reads_objects = false});
    if (branch.outcome == RepositoryAnswer::Outcome::Answered) return std::nullopt;
    return std::move(branch.unanswered);
  }
  const std::string named = head.output.substr(0, head.output.find('\n'));
  const std::string shown_root = root.string();
  if (!is_object_name(named))
    return GitUnanswered{"git names HEAD of the repository of " + shown_root + " in a way that cannot be read (" +
                             what_git_printed(head.output) + ")",
                         std::string(kCheckGitRemedy)};
  // The object HEAD names, and what it comes to once every tag is peeled.
  const std::string asked = named + "\n" + named + "^{}\n";
  RepositoryAnswer typed = queries.ask({.command = {"cat-file", "--batch-check"},
                                        .label = kHeadObjectTypeQuery,
                                        .doing = "reading the type of the object HEAD names",
                                        .input = asked});
  if (typed.outcome != RepositoryAnswer::Outcome::Answered) return std::move(typed.unanswered);
  std::vector<std::string> types;
  for_each_batch_answer(
      typed.output, [&](std::string_view, std::string_view type, std::string_view) { types.emplace_back(type); },
      BatchAnswers::Checked);
  const std::string own = types.empty() ? std::string() : types[0];
  const std::string peeled = types.size() < 2 ? std::string() : types[1];
  const std::string said = "HEAD of the repository of " + shown_root + " names " + named;
  if (own == "missing")
    return GitUnanswered{said + ", an object the repository does not hold (a damaged clone, or a ref written by hand)",
                         std::string(kFsckRemedy)};
  const auto article = [](std::string_view type) {
    if (type == "missing") return std::string("an object the repository does not hold");
    return std::string("a ") + std::string(type.empty() ? std::string_view("object") : type);
  };
  const std::string what = own == "tag" ? "an annotated tag of " + article(peeled) : article(own);
  // HEAD names a commit after all: one whose bytes git's check of it finds
  // damaged (the file of another commit, say: git checks the commit it is
  // named), or HEAD moved between the two questions (a branch's first
  // commit made during the request, say).
  if (own == "commit" || (own == "tag" && peeled == "commit")) {
    RepositoryAnswer checked = queries.ask({.command = {"rev-parse", "--verify"},
                                            .label = kHeadCommitQuery,
                                            .doing = "naming HEAD's commit",
                                            .revision = "HEAD^{commit}",
                                            .every_exit_answers = true,
                                            .complaints_read_later = true});
    if (checked.outcome != RepositoryAnswer::Outcome::Answered) return std::move(checked.unanswered);
    if (std::optional<GitUnanswered> damaged = object_trouble(root, checked.error_output, "naming HEAD's commit"))
      return damaged;
    return GitUnanswered{said + ", " + what + ", though it named no commit when git was asked a moment before: HEAD "
                             "moved during the request (a commit made meanwhile), so which history to walk cannot "
                             "be told",
                         "send the request again once no commit is being made"};
  }
  return GitUnanswered{said + ", " + what + ", not a commit: no history can be walked from it",
                       std::string(kHeadRemedy)};
}

// Why the history cannot tell which commit recorded a run, where it is not
// whole: a shallow clone holds no commit before its boundary, and a graft
// gives commits other parents than their objects name (so the history git
// walks is another one). Nothing where it is whole. Both are files of the
// common directory, where git reads them (the engine gives git neither
// GIT_SHALLOW_FILE nor GIT_GRAFT_FILE): git takes a repository with a
// shallow file for a shallow clone even where the file names no boundary,
// and reads a grafts file whatever it holds; an empty grafts file is none.
// Object names are `hex_digits` long.
std::optional<GitUnanswered> why_history_cut(const RepositoryLocation& location, const fs::path& root,
                                             std::size_t hex_digits) {
  Result<fs::path, std::string> common = common_directory(location.git_dir);
  if (!common)
    return GitUnanswered{"the git directory " + location.git_dir.string() + " of the repository of " +
                             root.string() + " cannot be read: " + common.error(),
                         std::string(kFixWhatGitNames)};
  const fs::path shared = normalize_path(*common);
  const fs::path shallow = shared / "shallow";
  if (auto boundary = platform::metadata(shallow)) {
    if (boundary->size == 0)
      return GitUnanswered{
          "git takes the history for a shallow clone's: " + shallow.string() +
              ", which git reads a shallow clone's boundary from, is there, though it names no commit",
          "remove that empty file if the clone is whole, or fetch the whole history (`git fetch --unshallow` in "
          "the root); then send the request again"};
    return GitUnanswered{
        "git's history is shallow: the clone holds no commit before its boundary, and one of those may have "
        "recorded the run",
        "fetch the whole history (`git fetch --unshallow` in the root, or a CI checkout with full depth), then "
        "send the request again"};
  }
  const fs::path grafts = shared / "info" / "grafts";
  if (auto grafted = platform::metadata(grafts); grafted && grafted->size > 0) {
    // Read only to say what it holds: the verdict is the same either way.
    Result<std::string, std::string> text = read_repository_bytes(shared, grafts);
    if (text && !holds_a_graft(*text, hex_digits))
      return GitUnanswered{"git's history may be grafted: " + grafts.string() +
                               ", which git reads grafts from, is there, though it holds no graft git takes (only "
                               "comments, blank lines or lines that are no graft), and this check reads no history "
                               "beside a grafts file",
                           "remove that file, which grafts nothing, then send the request again"};
    return GitUnanswered{"git's history is grafted: " + grafts.string() +
                             " gives commits other parents than their objects name, so which commit recorded the "
                             "run cannot be told",
                         "remove that file (`git replace --convert-graft-file` turns its grafts into replacement "
                         "refs, which this check does not follow), then send the request again"};
  }
  return std::nullopt;
}

// The way out where a commit that adds a run gives no time to compare with.
constexpr std::string_view kUntimedRemedy =
    "record the run again under a new id and file name in a new commit (every commit that adds a file at its path "
    "takes part in its recording), then send the request again";

// A step of the proof: what it found, or why it could not be made.
template <class T>
using Step = Result<T, GitUnanswered>;

// HEAD's commit, full name; none where HEAD names a branch without a
// commit yet, which has recorded nothing.
Step<std::optional<std::string>> head_commit(const RepositoryLocation& location, HistoryQueries& queries) {
  const ProofQuery query{.command = {"rev-parse", "-q", "--verify"},
                         .label = kHeadCommitQuery,
                         .doing = "naming HEAD's commit",
                         .revision = "HEAD^{commit}",
                         .one_answers = true,
                         .complaints_read_later = true};
  // git's error stream is read once the history is known to be whole: git
  // reads a grafts file wherever it reads a commit, and says so.
  RepositoryAnswer head = queries.ask(query);
  if (head.outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(head.unanswered));
  if (head.exit_code == 1) {
    if (std::optional<GitUnanswered> why = why_head_names_no_commit(queries)) return fail(std::move(*why));
    return std::optional<std::string>();
  }
  std::string commit = head.output.substr(0, head.output.find('\n'));
  if (!is_object_name(commit))
    return fail(GitUnanswered{"git names HEAD's commit in the repository of " + queries.root().string() +
                                  " in a way that cannot be read (" + what_git_printed(head.output) + ")",
                              std::string(kCheckGitRemedy)});
  if (std::optional<GitUnanswered> why = why_history_cut(location, queries.root(), commit.size()))
    return fail(std::move(*why));
  if (!head.error_output.empty())
    if (std::optional<GitUnanswered> why = queries.complaint_in(query, head.error_output)) return fail(std::move(*why));
  return std::optional<std::string>(std::move(commit));
}

// What HEAD's tree holds at the runs (the root's own directory in HEAD:
// "./"), where every step to them is a directory of this repository.
Step<RunsInHead> runs_in_head(HistoryQueries& queries, const std::string& commit) {
  const std::string asked =
      commit + ":./\n" + commit + ":./evidence\n" + commit + ":./" + std::string(kRunsPathspec) + "\n";
  RepositoryAnswer in_head = queries.ask({.command = {"cat-file", "--batch"},
                                          .label = kEvidenceRunsInHeadQuery,
                                          .doing = "reading HEAD's tree at evidence/runs",
                                          .input = asked});
  if (in_head.outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(in_head.unanswered));
  // An object's id is half as many bytes as its name has digits.
  RunsInHead runs = read_runs_in_head(in_head.output, commit.size() / 2);
  switch (runs.blocked) {
    case RunsInHead::Blocked::No: return runs;
    case RunsInHead::Blocked::Lacking:
      // A partial clone's git would have tried to fetch it, and said so.
      return fail(GitUnanswered{"git cannot read HEAD's tree at " + runs.at +
                                    " (an object the repository lacks: a damaged clone)",
                                std::string(kFsckRemedy)});
    case RunsInHead::Blocked::Elsewhere: break;
  }
  std::string what = what_stands(runs.mode);
  if ((runs.mode & kTypeBits) == kSymbolicLink && !runs.target.empty()) what += " to " + quoted_target(runs.target);
  if ((runs.mode & kTypeBits) == kSubmodule) what += " (its commit " + digest::to_hex(runs.id) + ")";
  return fail(GitUnanswered{"HEAD holds " + what + " at " + runs.at +
                                ", not a directory: the runs read there are not files this repository's history "
                                "holds at evidence/runs",
                            std::string(kRunsDirectoryRemedy)});
}

// The commits of HEAD's history to compare with their first parents,
// oldest first, a commit's parents before it: rev-list's lines, each a name
// as long as HEAD's. Where HEAD holds few runs, git's walk limited to
// evidence/runs lists only those that change it, following every parent of
// every merge (--full-history: no line is dropped, and a merge that differs
// from its first parent there is listed); it compares the directory at each
// commit that changes it, in one query, so where HEAD holds many, or that
// walk runs past the bound, every commit is listed, and the comparisons do
// it.
Step<std::string> commits_to_compare(HistoryQueries& queries, const std::string& commit, std::size_t runs_in_head) {
  const std::string asked = commit + "\n";
  RepositoryAnswer listed;
  bool every_commit = false;
  if (runs_in_head <= kFewRunsInHead)
    listed = queries.ask({.command = {"rev-list", "--reverse", "--topo-order", "--full-history", "--stdin", "--",
                                      std::string(kRunsPathspec)},
                          .label = kEvidenceRecordingQuery,
                          .doing = "listing the commits of HEAD's history that change evidence/runs",
                          .input = asked});
  if (runs_in_head > kFewRunsInHead || listed.past_cpu_bound()) {
    every_commit = true;
    listed = queries.ask({.command = {"rev-list", "--reverse", "--topo-order", "--stdin"},
                          .label = kEvidenceAllCommitsQuery,
                          .doing = "listing the commits of HEAD's history",
                          .input = asked});
  }
  if (listed.outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(listed.unanswered));
  std::optional<std::size_t> count = listed_commits(listed.output, commit.size());
  // HEAD's own commit is always listed where every commit is; and where HEAD
  // holds runs, a commit that added them is listed either way. git's sorted
  // listing prints nothing where HEAD's commit is its own ancestor as git
  // reads the objects: a cycle, which only damage makes.
  if (count && *count == 0 && (every_commit || runs_in_head > 0)) {
    if (listed.output.empty())
      return fail(GitUnanswered{"git listed no commit of HEAD's history in the repository of " +
                                    queries.root().string() + ", though HEAD names commit " + commit +
                                    " (git exited with 0 and printed nothing): git lists nothing where HEAD's "
                                    "commit is its own ancestor as git reads the objects, a cycle that only a "
                                    "damaged object makes (a commit's file that holds the bytes of one of its "
                                    "descendants, which `git fsck` reports as a hash-path mismatch)",
                                std::string(kFsckRemedy)});
    count.reset();
  }
  if (!count)
    return fail(GitUnanswered{"git's list of the commits of HEAD's history in the repository of " +
                                  queries.root().string() + " cannot be read (" + what_git_printed(listed.output) +
                                  ")",
                              std::string(kCheckGitRemedy)});
  return std::move(listed.output);
}

// Every addition of a run in HEAD's history (`commits`, one name per line,
// each `line_bytes` long), in the walk's order; or why the walk could not
// be made, said.
Step<std::vector<FoundAddition>> walked_additions(HistoryQueries& queries, std::string_view commits,
                                                   std::size_t line_bytes) {
  const std::string_view doing = "comparing the commits of HEAD's history with their first parents at evidence/runs";
  WalkOutcome walked = compare_with_first_parents(
      commits, line_bytes,
      [&](const std::vector<std::string>& command, std::string_view input, GitOutputSink& sink) {
        return queries.ask_streamed({.command = command, .label = kEvidenceAdditionsQuery, .doing = doing, .input = input},
                                    sink);
      });
  const std::string root = queries.root().string();
  switch (walked.kind) {
    case WalkOutcome::Kind::Compared: return std::move(walked.additions);
    case WalkOutcome::Kind::Unreadable:
      return fail(GitUnanswered{"git's comparison of the commits of HEAD's history with their first parents in the "
                                "repository of " + root + " cannot be read",
                                std::string(kCheckGitRemedy)});
    case WalkOutcome::Kind::Unfinished:
      return fail(GitUnanswered{"git's comparison of the commits of HEAD's history in the repository of " + root +
                                    " ended before every commit was compared (git exited with 0)",
                                std::string(kCheckGitRemedy)});
    case WalkOutcome::Kind::Unanswered: return fail(std::move(walked.answer.unanswered));
    case WalkOutcome::Kind::PastBound:
    case WalkOutcome::Kind::Stalled: break;
  }
  // Where git made no progress, the commit it was comparing is named.
  if (!walked.answer.unfinished) return fail(std::move(walked.answer.unanswered));
  return fail(git_unanswered(queries.root(), Result<GitOutput, GitError>(fail(*walked.answer.unfinished)),
                             "comparing commit " + walked.commit + (walked.first ? ", the first its walk compared," : "") +
                                 " with its first parent at evidence/runs"));
}

// Each run's recording: of the commits that add it, the one made first (of
// those made at the same second, the first in the walk, which lists a
// commit's parents before it); or, where one of them gives no time, that
// one, which may have been made first. `additions` are in the walk's order.
EvidenceRecordings recordings_of(std::vector<FoundAddition>& additions,
                                 const CommitterTimes& times) {
  EvidenceRecordings recordings;
  for (FoundAddition& found : additions) {
    RunAddition& addition = found.addition;
    auto time = times.find(addition.commit);
    const CommitterTime told = time == times.end() ? CommitterTime{} : time->second;
    EvidenceRecording candidate;
    if (told.kind == CommitterTime::Kind::Read) candidate.commit_time = told.seconds;
    candidate.untimed = told.kind;
    candidate.commit_hash = std::move(addition.commit);
    auto [it, inserted] = recordings.try_emplace(std::move(addition.path), std::move(candidate));
    if (inserted) continue;
    EvidenceRecording& kept = it->second;
    // An addition later in the walk replaces the one kept only where it
    // gives no time (the kept one does), or an earlier one.
    const bool replace = kept.commit_time && (!candidate.commit_time || *candidate.commit_time < *kept.commit_time);
    if (replace) kept = std::move(candidate);
  }
  return recordings;
}

// The proof, step by step: each step's failure is the facts' reason.
Step<EvidenceFacts> prove_recordings(const RepositoryLocation& location, HistoryQueries& queries) {
  EvidenceFacts facts;
  if (std::optional<GitUnanswered> why = why_work_tree_runs_stray(queries.root())) return fail(std::move(*why));
  Step<std::optional<std::string>> head = head_commit(location, queries);
  if (!head) return fail(std::move(head).error());
  if (!*head) return facts;  // an unborn branch has recorded nothing
  const std::string& commit = **head;
  Step<RunsInHead> runs = runs_in_head(queries, commit);
  if (!runs) return fail(std::move(runs).error());
  facts.committed = std::move(runs->files);
  for (const auto& [path, mode] : runs->not_files) facts.not_files.emplace(path, what_stands(mode));
  Step<std::string> commits = commits_to_compare(queries, commit, runs->entries);
  if (!commits) return fail(std::move(commits).error());
  Step<std::vector<FoundAddition>> additions = walked_additions(queries, *commits, commit.size() + 1);
  if (!additions) return fail(std::move(additions).error());
  std::set<std::string_view> adding;
  for (const FoundAddition& found : *additions) adding.insert(found.addition.commit);
  std::string names;
  names.reserve(adding.size() * (commit.size() + 1));
  for (std::string_view name : adding) (names += name) += '\n';
  Step<CommitterTimes> times = read_committer_times(queries, names);
  if (!times) return fail(std::move(times).error());
  facts.recordings = recordings_of(*additions, *times);
  return facts;
}

}  // namespace

RecordingFound find_recording(const EvidenceFacts& facts, std::string_view path) {
  RecordingFound found;
  if (facts.unanswered) {
    found.kind = RecordingFound::Kind::Unknown;
    found.why = *facts.unanswered;
    return found;
  }
  if (auto other = facts.not_files.find(path); other != facts.not_files.end()) {
    found.kind = RecordingFound::Kind::Unknown;
    found.why = {"HEAD holds " + other->second + " at this run's path, not the file read from the work tree",
                 "commit the run as the file it is in the work tree, then send the request again"};
    return found;
  }
  auto it = facts.recordings.find(path);
  if (it == facts.recordings.end()) {
    // A committed run was added by some commit: without its recording the
    // check would pass unchecked. One not committed yet has none to say.
    if (facts.committed.count(path) == 0) return found;
    found.kind = RecordingFound::Kind::Unknown;
    found.why = {"HEAD holds it, but no commit of git's history adds it at this path",
                 "send the request again once `git log --full-history --diff-merges=first-parent --no-renames "
                 "--diff-filter=AT --raw -- <path>` in the root shows that commit"};
    return found;
  }
  found.recording = &it->second;
  if (!it->second.commit_time) {
    const std::string& commit = it->second.commit_hash;
    found.kind = RecordingFound::Kind::Unknown;
    found.why.remedy = std::string(kUntimedRemedy);
    if (it->second.untimed == CommitterTime::Kind::SeveralCommitterLines)
      found.why.reason = "commit " + commit +
                         ", which adds it, writes more than one committer line, so when it was made cannot be told "
                         "(`git cat-file -p " +
                         commit + "` in the root shows them)";
    else
      found.why.reason = "commit " + commit +
                         ", which adds it, gives no committer time that can be read (`git cat-file -p " + commit +
                         "` in the root shows its committer line)";
    return found;
  }
  found.kind = RecordingFound::Kind::Recorded;
  return found;
}

EvidenceFacts read_evidence_history(const RepositoryLocation& location, const fs::path& root, const GitRunner& git) {
  switch (location.place) {
    case RepositoryPlace::None: return {};
    case RepositoryPlace::Refused: return {{}, {}, {}, location_unanswered(location)};
    case RepositoryPlace::Found: break;
  }
  HistoryQueries queries(location, root, git);
  Step<EvidenceFacts> proved = prove_recordings(location, queries);
  if (!proved) return {{}, {}, {}, std::move(proved).error()};
  return std::move(*proved);
}

}  // namespace vantorel::repository
