#include "repository/git_history.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "digest/sha256.hpp"
#include "json/text.hpp"
#include "platform/fs.hpp"
#include "platform/parallel.hpp"
#include "repository/paths.hpp"
#include "repository/source_record.hpp"

namespace vantorel::repository {

namespace {

// The directory of the runs, relative to the root (git reads a pathspec
// relative to the directory it runs in).
constexpr std::string_view kRunsPathspec = "evidence/runs";
constexpr std::string_view kRunsPrefix = "evidence/runs/";

// A query of the history: the options that let the commits' objects alone
// decide its parents first, then the command's own. Replacement refs would
// show another history (`git replace`, `git replace --graft`), and
// core.useReplaceRefs set true in the configuration follows them again
// whatever --no-replace-objects says (the setting given here comes last, so
// it wins); the commit-graph file is a cache that git trusts for parents,
// whatever the objects say. git's advice on a grafts file is silenced: an
// empty one grafts nothing (a graft is refused before any history is read),
// yet git would say so on its error stream at every query, where anything
// written means an answer that is not whole.
std::vector<std::string> history_query(std::initializer_list<std::string> command) {
  std::vector<std::string> args = {"--no-replace-objects", "-c", "core.useReplaceRefs=false", "-c",
                                   "core.commitGraph=false", "-c", "advice.graftFileDeprecated=false"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Why an answer of git's that came with a complaint on its error stream
// proves nothing: git's own first line, and what git was `doing`.
GitUnanswered complained(const fs::path& root, std::string_view doing, std::string_view error_output) {
  std::string_view line = error_output.substr(0, error_output.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  constexpr std::size_t kShown = 300;
  std::string shown = json::utf8_lossy(line.substr(0, kShown));
  if (line.size() > kShown) shown += "...";
  return GitUnanswered{"git complained while " + std::string(doing) + " in the repository of " + root.string() +
                           ", so its answer may lack what it could not read: \"" + shown + "\"",
                       std::string(kFsckRemedy)};
}

// `told`, unanswered where git answered with words on its error stream.
RepositoryAnswer whole_or_not(RepositoryAnswer told, const fs::path& root, std::string_view doing) {
  if (told.outcome == RepositoryAnswer::Outcome::Answered && !told.error_output.empty()) {
    told.outcome = RepositoryAnswer::Outcome::Unanswered;
    told.unanswered = complained(root, doing, told.error_output);
  }
  return told;
}

// A query of the proof: answered only where git exits with one of
// `answering_codes` and writes nothing on its error stream. git reports a
// damaged object it skips (a commit whose bytes do not hash to its name,
// say) on its error stream and goes on, exiting 0: its answer then lacks
// what it skipped, so it proves nothing. `doing` says what git was asked.
RepositoryAnswer ask_proof(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                           const std::vector<std::string>& args, std::string_view query, std::string_view doing,
                           std::initializer_list<int> answering_codes = {0}, std::string_view input = {}) {
  return whole_or_not(ask_located(location, root, git, args, query, answering_codes, input, doing), root, doing);
}

// The same for a query whose output `sink` takes as git prints it, bounded
// by its progress (GitRunner::run_streamed): answered also where the sink
// had all it wanted and git was stopped.
RepositoryAnswer ask_proof_streamed(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                                    const std::vector<std::string>& args, std::string_view query,
                                    std::string_view doing, std::string_view input, GitOutputSink& sink) {
  return whole_or_not(ask_located_streamed(location, root, git, args, query, input, sink, doing), root, doing);
}

// The way out where git's answer cannot be read, or git says why.
constexpr std::string_view kFixWhatGitNames =
    "fix what git names (`git status` in the root says it too), then send the request again";

// The type bits of a tree entry's mode, as git writes them.
constexpr std::uint32_t kTypeBits = 0170000;
constexpr std::uint32_t kRegularFile = 0100000;
constexpr std::uint32_t kDirectory = 0040000;
constexpr std::uint32_t kSymbolicLink = 0120000;
constexpr std::uint32_t kSubmodule = 0160000;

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
std::string quoted_target(std::string_view target) {
  constexpr std::size_t kShown = 200;
  std::string shown = json::utf8_lossy(target.substr(0, kShown));
  if (target.size() > kShown) shown += "...";
  return "'" + shown + "'";
}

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
std::optional<GitUnanswered> why_head_names_no_commit(const RepositoryLocation& location, const fs::path& root,
                                                      const GitRunner& git) {
  RepositoryAnswer head = ask_proof(location, root, git, history_query({"rev-parse", "-q", "--verify", "HEAD"}),
                                    kHeadObjectQuery, "naming the object HEAD names", {0, 1});
  if (head.outcome != RepositoryAnswer::Outcome::Answered) return std::move(head.unanswered);
  if (head.exit_code == 1) {
    RepositoryAnswer branch = ask_located(location, root, git, {"symbolic-ref", "-q", "HEAD"}, kHeadBranchQuery);
    if (branch.outcome == RepositoryAnswer::Outcome::Answered) return std::nullopt;
    return std::move(branch.unanswered);
  }
  const std::string named = head.output.substr(0, head.output.find('\n'));
  const std::string shown_root = root.string();
  if (!is_object_name(named))
    return GitUnanswered{"git names HEAD of the repository of " + shown_root + " in a way that cannot be read",
                         std::string(kHeadRemedy)};
  // The object HEAD names, and what it comes to once every tag is peeled.
  RepositoryAnswer typed =
      ask_proof(location, root, git, history_query({"cat-file", "--batch-check"}), kHeadObjectTypeQuery,
                "reading the type of the object HEAD names", {0}, named + "\n" + named + "^{}\n");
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
                         std::string(kHeadRemedy)};
  const auto article = [](std::string_view type) {
    if (type == "missing") return std::string("an object the repository does not hold");
    return std::string("a ") + std::string(type.empty() ? std::string_view("object") : type);
  };
  const std::string what = own == "tag" ? "an annotated tag of " + article(peeled) : article(own);
  // Asked again, HEAD names a commit after all: it moved between the two
  // questions (a branch's first commit made during the request, say).
  if (own == "commit" || (own == "tag" && peeled == "commit"))
    return GitUnanswered{said + ", " + what + ", though it named no commit when git was asked a moment before: HEAD "
                             "moved during the request (a commit made meanwhile), so which history to walk cannot "
                             "be told",
                         "send the request again once no commit is being made"};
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

// What HEAD's tree holds at evidence/runs.
struct RunsInHead {
  std::set<std::string, std::less<>> files;
  std::map<std::string, std::string, std::less<>> not_files;
  std::size_t entries = 0;  // every entry of the runs directory, directories too
  std::optional<GitUnanswered> unknown;
};

// Reads the answers of cat-file to "<head>:./", "<head>:./evidence" and
// "<head>:./evidence/runs" (the root's own directory in HEAD, below the
// top of its work tree too). The runs directory must be a directory, or
// not there at all: a root, or an evidence entry, that HEAD holds as no
// directory (a file in its place) holds no runs; a link or a submodule at
// evidence or evidence/runs holds runs of another path or another history.
RunsInHead read_runs_in_head(std::string_view answers, std::size_t hash_bytes) {
  struct Answer {
    std::string_view type;
    std::string_view bytes;
  };
  std::vector<Answer> read;
  for_each_batch_answer(answers, [&](std::string_view, std::string_view type, std::string_view bytes) {
    read.push_back({type, bytes});
  });
  RunsInHead runs;
  const auto lacking = [&](std::string_view shown) {
    runs.unknown = GitUnanswered{"git cannot read HEAD's tree at " + std::string(shown) +
                                     " (an object the repository lacks: a partial or damaged clone)",
                                 "fetch the objects the clone lacks (`git fetch --refetch` in the root, or a clone "
                                 "without a filter), then send the request again"};
  };
  if (read.size() != 3) {
    lacking(".");
    return runs;
  }
  if (read[0].type != "tree") return runs;  // the root's directory is not in HEAD
  // Finds `name` in the tree `bytes`: its mode and id.
  const auto entry_of = [&](std::string_view bytes, std::string_view name) {
    std::optional<std::pair<std::uint32_t, std::string_view>> found;
    for_each_tree_entry(bytes, hash_bytes, [&](const TreeEntry& entry) {
      if (entry.name == name) found.emplace(entry.mode, entry.id);
    });
    return found;
  };
  // Whether the step to `shown` is a directory to go on into; the reason
  // where it leaves this repository's files.
  const auto step = [&](std::string_view parent_tree, std::string_view name, std::string_view shown,
                        const Answer& there) -> std::optional<bool> {
    auto entry = entry_of(parent_tree, name);
    if (!entry) return false;
    const std::uint32_t type = entry->first & kTypeBits;
    if (type == kDirectory) {
      if (there.type != "tree") {
        lacking(shown);
        return std::nullopt;
      }
      return true;
    }
    if (type == kRegularFile) return false;
    std::string what = what_stands(entry->first);
    if (type == kSymbolicLink && there.type == "blob") what += " to " + quoted_target(there.bytes);
    if (type == kSubmodule) what += " (its commit " + digest::to_hex(entry->second) + ")";
    runs.unknown = GitUnanswered{"HEAD holds " + what + " at " + std::string(shown) +
                                     ", not a directory: the runs read there are not files this repository's "
                                     "history holds at evidence/runs",
                                 std::string(kRunsDirectoryRemedy)};
    return std::nullopt;
  };
  std::optional<bool> into = step(read[0].bytes, "evidence", "evidence", read[1]);
  if (!into || !*into) return runs;
  into = step(read[1].bytes, "runs", kRunsPathspec, read[2]);
  if (!into || !*into) return runs;
  for_each_tree_entry(read[2].bytes, hash_bytes, [&](const TreeEntry& entry) {
    ++runs.entries;
    const std::uint32_t type = entry.mode & kTypeBits;
    if (type == kDirectory || entry.name.empty()) return;
    std::string path = std::string(kRunsPrefix) + json::utf8_lossy(entry.name);
    if (type == kRegularFile)
      runs.files.insert(std::move(path));
    else
      runs.not_files.emplace(std::move(path), what_stands(entry.mode));
  });
  return runs;
}

// The way out where the history is too long for a query's bound: sending
// the request again meets the same bound.
constexpr std::string_view kNoWayWithinTheBound =
    "none that keeps this check on this history within the bound; a run whose timestamp need not be compared with "
    "its recording can leave out `timestamp_basis`";

// At most this many gits compare the commits at once: one walks the
// history from its oldest commit on, another from HEAD back, until they
// meet. Each walks its line in one query, so that what it reads of one
// commit (the trees, and the delta bases in the pack they come from) serves
// the next; a query started in the middle of a long history pays for
// reading its way in, which only a long walk spreads.
constexpr unsigned kMostWalkers = 2;

// Where the two walks of the commits stand: the one from the oldest commit
// has compared the first `from_oldest` of them, the one from HEAD the last
// `from_head`; once they meet, every commit has been compared, once. Safe
// to use from several threads.
class WalkMeeting {
 public:
  explicit WalkMeeting(std::size_t commits) : commits_(commits) {}

  // The walk from the oldest commit (or from HEAD) has compared one more:
  // false where the walks had met already (the other compared it).
  bool compared(bool from_head) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (from_oldest_ + from_head_ >= commits_) return false;
    ++(from_head ? from_head_ : from_oldest_);
    return true;
  }
  bool met() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return from_oldest_ + from_head_ >= commits_;
  }
  std::size_t commits() const { return commits_; }

 private:
  const std::size_t commits_;
  mutable std::mutex lock_;
  std::size_t from_oldest_ = 0;
  std::size_t from_head_ = 0;
};

// One walk of the commits (`commits`: rev-list's output, one name per
// line, each `line_bytes` long with its line feed): diff-tree compares each
// with its first parent, and echoes the empty line given after each name
// once it is done with it, so every commit's end shows as it comes (git
// flushes its output there), and the query's bound is one on its progress.
class OneWalk final : public GitOutputSink {
 public:
  OneWalk(WalkMeeting& meeting, bool from_head, std::string_view commits, std::size_t line_bytes)
      : meeting_(meeting), from_head_(from_head), commits_(commits), line_bytes_(line_bytes) {}

  // The walk's input: each commit's name, then an empty line, in its order.
  std::string input() const {
    const std::size_t count = meeting_.commits();
    std::string text;
    text.reserve(count * (line_bytes_ + 1));
    for (std::size_t k = 0; k < count; ++k) {
      text += name_at(place_of(k));
      text += "\n\n";
    }
    return text;
  }

  bool take(std::string_view bytes) override {
    if (unreadable_) return false;
    const bool readable = reader_.take(bytes, [&](std::string_view named, std::vector<std::string>& added) {
      const std::size_t place = place_of(done_);
      // diff-tree names the commit whose changes it prints: the one asked.
      if (!named.empty() && named != name_at(place)) {
        unreadable_ = true;
        return false;
      }
      if (!meeting_.compared(from_head_)) return false;
      ++done_;
      for (std::string& path : added) additions_.push_back({place, {std::string(named), std::move(path)}});
      return true;
    });
    if (!readable && !meeting_.met()) unreadable_ = true;
    return readable && !meeting_.met();
  }
  bool enough() const override { return meeting_.met(); }

  // The place in the walk's order of the commit this walk compares next
  // (where it stopped).
  std::size_t next_place() const { return place_of(done_); }
  bool unreadable() const { return unreadable_; }
  struct Found {
    std::size_t place;  // the adding commit's place in the walk, oldest first
    RunAddition addition;
  };
  std::vector<Found>& additions() { return additions_; }

 private:
  // The place of the k-th commit this walk compares.
  std::size_t place_of(std::size_t k) const { return from_head_ ? meeting_.commits() - 1 - k : k; }
  std::string_view name_at(std::size_t place) const {
    return commits_.substr(place * line_bytes_, line_bytes_ - 1);
  }

  WalkMeeting& meeting_;
  const bool from_head_;
  std::string_view commits_;
  const std::size_t line_bytes_;
  ComparisonReader reader_;
  std::size_t done_ = 0;
  bool unreadable_ = false;
  std::vector<Found> additions_;
};

// What the walk of the history found: every addition of a run file, each
// with its commit's place in the walk, or why the walk could not be made.
struct Walked {
  std::vector<OneWalk::Found> additions;
  std::optional<GitUnanswered> unanswered;
};

// Compares every commit of `commits` (rev-list's output: one name per line,
// each `line_bytes` long with its line feed) with its first parent, for what
// it adds under evidence/runs: a merge shows what it adds to its first
// parent (its own additions, and what it brings in from another line, whose
// own commits are compared too), a root commit its files; no rename or copy
// is detected, so every addition is one; paths come relative to the root.
// Two walks meet in the middle, each one query whose bound is on its
// progress: a commit that git does not compare within the bound is said.
Walked compare_with_first_parents(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                                  std::string_view commits, std::size_t line_bytes) {
  const std::size_t count = commits.size() / line_bytes;
  Walked walked;
  if (count == 0) return walked;
  WalkMeeting meeting(count);
  const unsigned walkers = static_cast<unsigned>(std::min<std::size_t>(platform::worker_count(0, kMostWalkers), count));
  std::vector<std::unique_ptr<OneWalk>> walks;
  for (unsigned w = 0; w < walkers; ++w) walks.push_back(std::make_unique<OneWalk>(meeting, w == 1, commits, line_bytes));
  std::vector<std::optional<GitUnanswered>> failed(walkers);
  // Which failures are a walk's time-out alone: the other walk may still
  // have compared the commit it was held up on, and all the rest.
  std::vector<bool> only_slow(walkers, false);
  const std::vector<std::string> args =
      history_query({"diff-tree", "--stdin", "-r", "-z", "--raw", "--root", "--no-renames",
                     "--diff-merges=first-parent", "--diff-filter=AT", "--relative", "--", std::string(kRunsPathspec)});
  platform::parallel_for(walkers, walkers, [&](std::size_t w) {
    OneWalk& walk = *walks[w];
    // Where no second thread could start, the first walk did everything.
    if (meeting.met()) return;
    const std::string input = walk.input();
    RepositoryAnswer added = ask_proof_streamed(location, root, git, args, kEvidenceAdditionsQuery,
                                                "comparing the commits of HEAD's history with their first parents "
                                                "at evidence/runs",
                                                input, walk);
    if (walk.unreadable()) {
      failed[w] = GitUnanswered{"git's comparison of the commits of HEAD's history with their first parents in the "
                                "repository of " + root.string() + " cannot be read",
                                std::string(kFixWhatGitNames)};
      return;
    }
    // A walk that ended without a fault leaves to the other what it did not
    // compare; whether every commit was, the meeting tells once both ended.
    if (added.outcome == RepositoryAnswer::Outcome::Answered) return;
    if (added.timed_out) {
      const std::string commit(commits.substr(walk.next_place() * line_bytes, line_bytes - 1));
      failed[w] = GitUnanswered{"git did not compare commit " + commit +
                                    " with its first parent at evidence/runs within the bound of one git query (" +
                                    added.unanswered.reason + "): HEAD's history holds " + std::to_string(count) +
                                    " commits, each compared once, and git went on within that bound from each to "
                                    "the next but for this one commit, so sending the request again does not help",
                                std::string(kNoWayWithinTheBound)};
      only_slow[w] = true;
      return;
    }
    failed[w] = std::move(added.unanswered);
  });
  const bool met = meeting.met();
  for (unsigned w = 0; w < walkers; ++w)
    if (failed[w] && !(met && only_slow[w]) && !walked.unanswered) walked.unanswered = std::move(failed[w]);
  if (walked.unanswered) return walked;
  if (!met) {
    walked.unanswered = GitUnanswered{"git's comparison of the commits of HEAD's history in the repository of " +
                                          root.string() + " ended before every commit was compared",
                                      std::string(kFixWhatGitNames)};
    return walked;
  }
  for (const auto& walk : walks)
    for (OneWalk::Found& found : walk->additions()) walked.additions.push_back(std::move(found));
  // The walks ended in any order: the additions are taken in the walk's.
  std::stable_sort(walked.additions.begin(), walked.additions.end(),
                   [](const OneWalk::Found& a, const OneWalk::Found& b) { return a.place < b.place; });
  return walked;
}

// The way out where a commit that adds a run gives no time to compare with.
constexpr std::string_view kUntimedRemedy =
    "record the run again under a new id and file name in a new commit (every commit that adds a file at its path "
    "takes part in its recording), then send the request again";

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

bool ComparisonReader::take(std::string_view piece, Compared compared) {
  pending_.append(piece);
  std::string_view rest = pending_;
  bool readable = true;
  while (readable && !rest.empty()) {
    if (!path_follows_ && rest.front() == '\n') {
      // The echoed line: the commit is done.
      rest.remove_prefix(1);
      readable = compared(named_, added_);
      named_.clear();
      added_.clear();
      continue;
    }
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) break;  // the field goes on in the next piece
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (path_follows_) {
      path_follows_ = false;
      if (adds_run_ && field.substr(0, kRunsPrefix.size()) == kRunsPrefix) added_.push_back(json::utf8_lossy(field));
      continue;
    }
    if (!field.empty() && field.front() == ':') {
      // ":<old mode> <new mode> <old id> <new id> <status>"
      path_follows_ = true;
      adds_run_ = false;
      std::vector<std::string_view> parts;
      std::string_view line = field.substr(1);
      while (!line.empty()) {
        const std::size_t blank = line.find(' ');
        parts.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) break;
        line.remove_prefix(blank + 1);
      }
      if (parts.size() != 5) continue;
      std::uint32_t mode = 0;
      const std::string_view new_mode = parts[1];
      const auto [mode_end, ec] = std::from_chars(new_mode.data(), new_mode.data() + new_mode.size(), mode, 8);
      if (ec != std::errc() || mode_end != new_mode.data() + new_mode.size()) continue;
      adds_run_ = (parts[4] == "A" || parts[4] == "T") && (mode & kTypeBits) == kRegularFile;
      continue;
    }
    // A commit's name, once for the commit and before its changes.
    if (!is_object_name(field) || !named_.empty() || !added_.empty()) {
      readable = false;
      break;
    }
    named_ = std::string(field);
  }
  pending_.erase(0, pending_.size() - rest.size());
  return readable;
}

void for_each_batch_answer(std::string_view output,
                           FunctionRef<void(std::string_view name, std::string_view type, std::string_view bytes)> f,
                           BatchAnswers answers) {
  while (!output.empty()) {
    const std::size_t feed = output.find('\n');
    if (feed == std::string_view::npos) break;
    const std::string_view header = output.substr(0, feed);
    output.remove_prefix(feed + 1);
    // "<name> <type> <size>", or "<input> missing" (no bytes follow).
    const std::size_t last_blank = header.rfind(' ');
    if (last_blank == std::string_view::npos) continue;
    const std::string_view last = header.substr(last_blank + 1);
    if (last == "missing" || last == "ambiguous") {
      const std::string_view input = header.substr(0, last_blank);
      if (!input.empty()) f(input, last, {});
      continue;
    }
    const std::size_t first_blank = header.find(' ');
    if (first_blank == last_blank) continue;
    const std::string_view name = header.substr(0, first_blank);
    const std::string_view type = header.substr(first_blank + 1, last_blank - first_blank - 1);
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), size);
    if (ec != std::errc() || end != last.data() + last.size()) break;
    std::string_view bytes;
    if (answers == BatchAnswers::WithBytes) {
      if (size > output.size()) break;
      bytes = output.substr(0, size);
      output.remove_prefix(size);
      if (!output.empty() && output.front() == '\n') output.remove_prefix(1);
    }
    // git names every object it prints; a header without a name is none.
    if (!name.empty() && type.find(' ') == std::string_view::npos) f(name, type, bytes);
  }
}

std::size_t committer_lines(std::string_view commit) {
  static constexpr std::string_view kCommitter = "committer ";
  std::size_t lines = 0;
  // The header lines end at a line feed or a NUL byte; an empty one ends
  // the header. A continuation line (a signature's) begins with a blank.
  while (!commit.empty()) {
    const std::size_t line_end = commit.find_first_of(std::string_view("\n\0", 2));
    const std::string_view line = commit.substr(0, line_end);
    if (line.empty()) break;
    commit = line_end == std::string_view::npos ? std::string_view() : commit.substr(line_end + 1);
    if (line.substr(0, kCommitter.size()) == kCommitter) ++lines;
  }
  return lines;
}

std::map<std::string, std::optional<std::int64_t>, std::less<>> parse_formatted_times(std::string_view output) {
  static constexpr std::string_view kCommit = "commit ";
  std::map<std::string, std::optional<std::int64_t>, std::less<>> times;
  std::string_view commit;
  bool time_follows = false;
  while (!output.empty()) {
    const std::size_t feed = output.find('\n');
    const std::string_view line = output.substr(0, feed);
    output = feed == std::string_view::npos ? std::string_view() : output.substr(feed + 1);
    // rev-list prints no line for a commit whose time it read as none:
    // the next commit's follows at once (a time is digits alone).
    if (line.substr(0, kCommit.size()) == kCommit && is_object_name(line.substr(kCommit.size()))) {
      if (time_follows) times.insert_or_assign(std::string(commit), std::nullopt);
      commit = line.substr(kCommit.size());
      time_follows = true;
      continue;
    }
    if (!time_follows) continue;
    time_follows = false;
    std::optional<std::int64_t> told;
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), seconds);
    if (!line.empty() && line.front() != '-' && ec == std::errc() && end == line.data() + line.size())
      told = seconds;
    times.insert_or_assign(std::string(commit), told);
  }
  if (time_follows) times.insert_or_assign(std::string(commit), std::nullopt);
  return times;
}

Result<std::map<std::string, CommitterTime, std::less<>>, GitUnanswered> read_committer_times(
    const RepositoryLocation& location, const fs::path& root, const GitRunner& git, std::string_view names) {
  std::map<std::string, CommitterTime, std::less<>> times;
  if (names.empty()) return times;
  // Side by side: the time as git's log reads it (through the commit's
  // encoding), and the raw objects, for how many committer lines each
  // writes (where it is more than one, which tells the time is not the
  // object's to say, whatever git picks).
  RepositoryAnswer formatted;
  RepositoryAnswer raw;
  platform::run_beside(
      [&] {
        // Formatted text is written in the log's output encoding, which
        // the configuration may set to one whose digits are no ASCII.
        formatted = ask_proof(location, root, git,
                              history_query({"-c", "i18n.logOutputEncoding=UTF-8", "rev-list", "--no-walk=unsorted",
                                             "--stdin", "--format=%ct"}),
                              kEvidenceTimesQuery, "reading the committer times of the commits that add runs", {0},
                              names);
      },
      [&] {
        raw = ask_proof(location, root, git, history_query({"cat-file", "--batch"}), kEvidenceObjectsQuery,
                        "reading the commits that add runs", {0}, names);
      });
  for (RepositoryAnswer* answer : {&formatted, &raw})
    if (answer->outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(answer->unanswered));
  const auto told = parse_formatted_times(formatted.output);
  for_each_batch_answer(raw.output, [&](std::string_view name, std::string_view type, std::string_view bytes) {
    if (type != "commit") return;
    CommitterTime time;
    if (committer_lines(bytes) > 1) {
      time.kind = CommitterTime::Kind::SeveralCommitterLines;
    } else if (auto it = told.find(name); it != told.end() && it->second) {
      time.kind = CommitterTime::Kind::Read;
      time.seconds = *it->second;
    }
    times.emplace(std::string(name), time);
  });
  return times;
}

void for_each_tree_entry(std::string_view tree, std::size_t hash_bytes, FunctionRef<void(const TreeEntry&)> f) {
  // Each entry: its mode in octal digits, a blank, its name, a NUL, then
  // the object's id in raw bytes.
  while (!tree.empty()) {
    const std::size_t blank = tree.find(' ');
    const std::size_t nul = tree.find('\0', blank == std::string_view::npos ? 0 : blank);
    if (blank == std::string_view::npos || nul == std::string_view::npos || tree.size() - (nul + 1) < hash_bytes)
      break;
    TreeEntry entry;
    const std::string_view mode = tree.substr(0, blank);
    const auto [end, ec] = std::from_chars(mode.data(), mode.data() + mode.size(), entry.mode, 8);
    if (mode.empty() || ec != std::errc() || end != mode.data() + mode.size()) break;
    entry.name = tree.substr(blank + 1, nul - blank - 1);
    entry.id = tree.substr(nul + 1, hash_bytes);
    f(entry);
    tree.remove_prefix(nul + 1 + hash_bytes);
  }
}

bool holds_a_graft(std::string_view text, std::size_t hex_digits) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // Whether `line` begins with an object name; if so, drops it.
  const auto take_name = [&](std::string_view& line) {
    if (line.size() < hex_digits || !std::all_of(line.begin(), line.begin() + hex_digits, hex)) return false;
    line.remove_prefix(hex_digits);
    return true;
  };
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || !take_name(line)) continue;
    bool whole = true;
    while (!line.empty() && whole) {
      whole = blank(line.front());
      line.remove_prefix(1);
      whole = whole && take_name(line);
    }
    if (whole) return true;
  }
  return false;
}

namespace {

// A step of the proof: what it found, or why it could not be made.
template <class T>
using Step = Result<T, GitUnanswered>;

// HEAD's commit, full name; none where HEAD names a branch without a
// commit yet, which has recorded nothing.
Step<std::optional<std::string>> head_commit(const RepositoryLocation& location, const fs::path& root,
                                             const GitRunner& git) {
  RepositoryAnswer head = ask_located(location, root, git,
                                      history_query({"rev-parse", "-q", "--verify", "HEAD^{commit}"}),
                                      kHeadCommitQuery, {0, 1}, {}, "naming HEAD's commit");
  if (head.outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(head.unanswered));
  if (head.exit_code == 1) {
    if (std::optional<GitUnanswered> why = why_head_names_no_commit(location, root, git)) return fail(std::move(*why));
    return std::optional<std::string>();
  }
  std::string commit = head.output.substr(0, head.output.find('\n'));
  if (!is_object_name(commit))
    return fail(GitUnanswered{"git names HEAD's commit in the repository of " + root.string() +
                                  " in a way that cannot be read",
                              std::string(kHeadRemedy)});
  // A whole history is checked first: git reads a grafts file (and says
  // so) wherever it reads a commit.
  if (std::optional<GitUnanswered> why = why_history_cut(location, root, commit.size())) return fail(std::move(*why));
  if (!head.error_output.empty()) return fail(complained(root, "naming HEAD's commit", head.error_output));
  return std::optional<std::string>(std::move(commit));
}

// What HEAD's tree holds at the runs (the root's own directory in HEAD:
// "./").
Step<RunsInHead> runs_in_head(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                              const std::string& commit) {
  RepositoryAnswer in_head =
      ask_proof(location, root, git, history_query({"cat-file", "--batch"}), kEvidenceRunsInHeadQuery,
                "reading HEAD's tree at evidence/runs", {0},
                commit + ":./\n" + commit + ":./evidence\n" + commit + ":./" + std::string(kRunsPathspec) + "\n");
  if (in_head.outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(in_head.unanswered));
  // An object's id is half as many bytes as its name has digits.
  RunsInHead runs = read_runs_in_head(in_head.output, commit.size() / 2);
  if (runs.unknown) return fail(std::move(*runs.unknown));
  return runs;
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
Step<std::string> commits_to_compare(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                                     const std::string& commit, std::size_t runs_in_head) {
  RepositoryAnswer listed;
  if (runs_in_head <= kFewRunsInHead)
    listed = ask_proof(location, root, git,
                       history_query({"rev-list", "--reverse", "--topo-order", "--full-history", commit, "--",
                                      std::string(kRunsPathspec)}),
                       kEvidenceRecordingQuery, "listing the commits of HEAD's history that change evidence/runs");
  if (runs_in_head > kFewRunsInHead || listed.timed_out)
    listed = ask_proof(location, root, git, history_query({"rev-list", "--reverse", "--topo-order", commit}),
                       kEvidenceAllCommitsQuery, "listing the commits of HEAD's history");
  if (listed.outcome != RepositoryAnswer::Outcome::Answered) {
    if (listed.timed_out)
      listed.unanswered = GitUnanswered{
          "git did not list the commits of HEAD's history within the bound of one git query (" +
              listed.unanswered.reason + "): the history is longer than one query can list, so sending the request "
              "again does not help",
          std::string(kNoWayWithinTheBound)};
    return fail(std::move(listed.unanswered));
  }
  const std::size_t line_bytes = commit.size() + 1;
  const std::string& commits = listed.output;
  bool readable = commits.size() % line_bytes == 0;
  for (std::size_t at = 0; readable && at < commits.size(); at += line_bytes)
    readable =
        commits[at + commit.size()] == '\n' && is_object_name(std::string_view(commits).substr(at, commit.size()));
  // HEAD's own commit is always listed where every commit is; and where HEAD
  // holds runs, a commit that added them is listed either way.
  if (readable && commits.empty() && (runs_in_head > kFewRunsInHead || listed.timed_out || runs_in_head > 0))
    readable = false;
  if (!readable)
    return fail(GitUnanswered{"git's list of the commits of HEAD's history in the repository of " + root.string() +
                                  " cannot be read",
                              std::string(kFixWhatGitNames)});
  return std::move(listed.output);
}

// Each run's recording: of the commits that add it, the one made first (of
// those made at the same second, the first in the walk, which lists a
// commit's parents before it); or, where one of them gives no time, that
// one, which may have been made first. `additions` are in the walk's order.
EvidenceRecordings recordings_of(std::vector<OneWalk::Found>& additions,
                                 const std::map<std::string, CommitterTime, std::less<>>& times) {
  EvidenceRecordings recordings;
  for (OneWalk::Found& found : additions) {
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
Step<EvidenceFacts> prove_recordings(const RepositoryLocation& location, const fs::path& root, const GitRunner& git) {
  EvidenceFacts facts;
  if (std::optional<GitUnanswered> why = why_work_tree_runs_stray(root)) return fail(std::move(*why));
  Step<std::optional<std::string>> head = head_commit(location, root, git);
  if (!head) return fail(std::move(head).error());
  if (!*head) return facts;  // an unborn branch has recorded nothing
  const std::string& commit = **head;
  Step<RunsInHead> runs = runs_in_head(location, root, git, commit);
  if (!runs) return fail(std::move(runs).error());
  facts.committed = std::move(runs->files);
  facts.not_files = std::move(runs->not_files);
  Step<std::string> commits = commits_to_compare(location, root, git, commit, runs->entries);
  if (!commits) return fail(std::move(commits).error());
  Walked walked = compare_with_first_parents(location, root, git, *commits, commit.size() + 1);
  if (walked.unanswered) return fail(std::move(*walked.unanswered));
  std::set<std::string_view> adding;
  for (const OneWalk::Found& found : walked.additions) adding.insert(found.addition.commit);
  std::string names;
  names.reserve(adding.size() * (commit.size() + 1));
  for (std::string_view name : adding) (names += name) += '\n';
  auto times = read_committer_times(location, root, git, names);
  if (!times) return fail(std::move(times).error());
  facts.recordings = recordings_of(walked.additions, *times);
  return facts;
}

}  // namespace

EvidenceFacts read_evidence_history(const RepositoryLocation& location, const fs::path& root, const GitRunner& git) {
  switch (location.place) {
    case RepositoryPlace::None: return {};
    case RepositoryPlace::Refused: return {{}, {}, {}, location_unanswered(location)};
    case RepositoryPlace::Found: break;
  }
  Step<EvidenceFacts> proved = prove_recordings(location, root, git);
  if (!proved) return {{}, {}, {}, std::move(proved).error()};
  return std::move(*proved);
}

}  // namespace vantorel::repository
