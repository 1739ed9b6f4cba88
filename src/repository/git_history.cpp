#include "repository/git_history.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "digest/sha256.hpp"
#include "json/text.hpp"
#include "platform/fs.hpp"
#include "platform/parallel.hpp"
#include "repository/nul_fields.hpp"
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
// whatever the objects say.
std::vector<std::string> history_query(std::initializer_list<std::string> command) {
  std::vector<std::string> args = {"--no-replace-objects", "-c", "core.useReplaceRefs=false", "-c",
                                   "core.commitGraph=false"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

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
  RepositoryAnswer head = ask_located(location, root, git, history_query({"rev-parse", "-q", "--verify", "HEAD"}),
                                      kHeadObjectQuery, {0, 1});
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
  RepositoryAnswer typed = ask_located(location, root, git, history_query({"cat-file", "--batch-check"}),
                                       kHeadObjectTypeQuery, {0}, named + "\n" + named + "^{}\n");
  if (typed.outcome != RepositoryAnswer::Outcome::Answered) return std::move(typed.unanswered);
  std::vector<std::string_view> types;
  std::string_view lines = typed.output;
  while (!lines.empty()) {
    const std::size_t feed = lines.find('\n');
    const std::string_view line = lines.substr(0, feed);
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    types.push_back(first == std::string_view::npos ? std::string_view()
                                                    : line.substr(first + 1, second == std::string_view::npos
                                                                                 ? std::string_view::npos
                                                                                 : second - first - 1));
    if (feed == std::string_view::npos) break;
    lines.remove_prefix(feed + 1);
  }
  const std::string_view own = types.empty() ? std::string_view() : types[0];
  const std::string_view peeled = types.size() < 2 ? std::string_view() : types[1];
  const std::string said = "HEAD of the repository of " + shown_root + " names " + named;
  if (own == "missing")
    return GitUnanswered{said + ", an object the repository does not hold (a damaged clone, or a ref written by hand)",
                         std::string(kHeadRemedy)};
  const auto article = [](std::string_view type) {
    if (type == "missing") return std::string("an object the repository does not hold");
    return std::string("a ") + std::string(type.empty() ? std::string_view("object") : type);
  };
  const std::string what = own == "tag" ? "an annotated tag of " + article(peeled) : article(own);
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
                         "fix what git names (`git status` in the root says it too), then send the request again"};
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

// The target time of one part of the walk: a tenth of the runner's usual
// bound, so that a part sized on the pace of the one before stays within
// the bound though the commits grow costlier along the history (each
// compares a runs directory one run larger) or the machine slows down.
constexpr double kPartSeconds = 0.5;
constexpr std::size_t kFirstPartCommits = 64;
constexpr std::size_t kFewestPartCommits = 16;
constexpr std::size_t kMostPartCommits = 1 << 16;
// Parts compared at once, each by its own git: more than the processors
// the process may use only queue for them.
constexpr unsigned kMostWalkers = 4;

// The commits of HEAD's history, each to be compared with its first parent,
// handed out in parts: the first small, each later one sized on the pace
// of the last to end, so that each stays within the bound of one query; a
// part that ran past the bound comes back as two halves, asked before the
// rest. Safe to use from several threads.
class WalkParts {
 public:
  struct Part {
    std::size_t first = 0;
    std::size_t count = 0;
  };

  explicit WalkParts(std::size_t commits) : commits_(commits) {}

  // The next part to compare, waiting while parts that may yet come back
  // halved are out; none once every part is done, or the walk has stopped.
  std::optional<Part> take() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (stopped_) return std::nullopt;
      if (!again_.empty()) {
        // A part asked again is no larger than the largest that may stay
        // within the bound now; the rest of it waits its turn.
        Part part = again_.front();
        again_.pop_front();
        if (part.count > ceiling_) {
          again_.push_front({part.first + ceiling_, part.count - ceiling_});
          part.count = ceiling_;
        }
        ++out_;
        return part;
      }
      if (next_ < commits_) {
        const Part part{next_, std::min(size_, commits_ - next_)};
        next_ += part.count;
        ++out_;
        return part;
      }
      if (out_ == 0) return std::nullopt;
      changed_.wait(hold);
    }
  }

  // `part` was compared in `seconds`: the next part is sized on its pace.
  void done(const Part& part, double seconds) {
    const std::lock_guard<std::mutex> hold(lock_);
    --out_;
    const double pace = static_cast<double>(part.count) / std::max(seconds, 1e-3);
    const auto paced = static_cast<std::size_t>(pace * kPartSeconds);
    size_ = std::clamp(std::min(paced, part.count * 4), kFewestPartCommits, kMostPartCommits);
    size_ = std::min(size_, ceiling_);
    changed_.notify_all();
  }

  // `part` (of more than one commit) ran past the bound: its halves are
  // asked again, and no later part is larger than they (the commits
  // further on cost no less).
  void halve(const Part& part) {
    const std::lock_guard<std::mutex> hold(lock_);
    --out_;
    const std::size_t first_half = part.count / 2;
    again_.push_front({part.first + first_half, part.count - first_half});
    again_.push_front({part.first, first_half});
    ceiling_ = std::min(ceiling_, std::max<std::size_t>(first_half, 1));
    size_ = std::min(size_, ceiling_);
    changed_.notify_all();
  }

  // Nothing more is handed out.
  void stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    --out_;
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  const std::size_t commits_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Part> again_;
  std::size_t next_ = 0;
  std::size_t size_ = kFirstPartCommits;
  std::size_t ceiling_ = kMostPartCommits;
  std::size_t out_ = 0;
  bool stopped_ = false;
};

// What the walk of the history found: every addition of a run file, or why
// the walk could not be made.
struct Walked {
  struct Found {
    std::size_t order;  // the adding commit's place in the walk, oldest first
    RunAddition addition;
  };
  std::vector<Found> additions;
  std::optional<GitUnanswered> unanswered;
};

// Compares every commit of `commits` (rev-list's output: one name per line,
// each `line_bytes` long with its line feed) with its first parent, for what
// it adds under evidence/runs: a merge shows what it adds to its first
// parent (its own additions, and what it brings in from another line, whose
// own commits are compared too), a root commit its files; no rename or copy
// is detected, so every addition is one; paths come relative to the root.
Walked compare_with_first_parents(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                                  std::string_view commits, std::size_t line_bytes) {
  const std::size_t count = commits.size() / line_bytes;
  WalkParts parts(count);
  Walked walked;
  std::mutex merge_lock;
  const auto walk = [&](std::size_t) {
    while (std::optional<WalkParts::Part> part = parts.take()) {
      try {
        const std::string_view input = commits.substr(part->first * line_bytes, part->count * line_bytes);
        const auto started = std::chrono::steady_clock::now();
        RepositoryAnswer added =
            ask_located(location, root, git,
                        history_query({"diff-tree", "--stdin", "-r", "-z", "--raw", "--root", "--no-renames",
                                       "--diff-merges=first-parent", "--diff-filter=AT", "--relative", "--",
                                       std::string(kRunsPathspec)}),
                        kEvidenceAdditionsQuery, {0}, input);
        if (added.outcome == RepositoryAnswer::Outcome::Answered) {
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
          std::vector<RunAddition> found = parse_run_additions(added.output);
          {
            // diff-tree answers in the order it was given the commits: each
            // addition's commit is found from the last one's place on (one
            // that was not asked adds nothing).
            std::size_t at = part->first;
            const std::size_t end = part->first + part->count;
            const std::lock_guard<std::mutex> hold(merge_lock);
            for (RunAddition& addition : found) {
              std::size_t from = at;
              while (from < end && commits.substr(from * line_bytes, line_bytes - 1) != addition.commit) ++from;
              if (from == end) continue;
              at = from;
              walked.additions.push_back({at, std::move(addition)});
            }
          }
          parts.done(*part, seconds);
          continue;
        }
        if (added.timed_out && part->count > 1) {
          parts.halve(*part);
          continue;
        }
        {
          const std::lock_guard<std::mutex> hold(merge_lock);
          if (!walked.unanswered) {
            if (added.timed_out) {
              const std::string commit(commits.substr(part->first * line_bytes, line_bytes - 1));
              walked.unanswered = GitUnanswered{
                  "git did not compare commit " + commit +
                      " with its first parent at evidence/runs within the bound of one git query (" +
                      added.unanswered.reason + "): HEAD's history holds " + std::to_string(count) +
                      " commits, each compared once, in parts that each stay within that bound, and this one "
                      "commit alone does not, so sending the request again does not help",
                  std::string(kNoWayWithinTheBound)};
            } else {
              walked.unanswered = std::move(added.unanswered);
            }
          }
        }
        parts.stop();
      } catch (...) {
        // A walker that fails ends the walk: the others stop waiting for
        // the part it held.
        parts.stop();
        throw;
      }
    }
  };
  const unsigned walkers = platform::worker_count(0, kMostWalkers);
  platform::parallel_for(walkers, walkers, walk);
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

std::vector<RunAddition> parse_run_additions(std::string_view output) {
  std::vector<RunAddition> additions;
  std::string_view commit;
  bool path_follows = false;  // the field before was a change that adds a regular file
  bool change_follows = false;
  for_each_nul_field(output, [&](std::string_view field) {
    if (change_follows) {
      change_follows = false;
      if (path_follows && !commit.empty() && field.substr(0, kRunsPrefix.size()) == kRunsPrefix)
        additions.push_back({std::string(commit), json::utf8_lossy(field)});
      path_follows = false;
      return;
    }
    if (!field.empty() && field.front() == ':') {
      // ":<old mode> <new mode> <old id> <new id> <status>"
      change_follows = true;
      std::vector<std::string_view> parts;
      std::string_view rest = field.substr(1);
      while (!rest.empty()) {
        const std::size_t blank = rest.find(' ');
        parts.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
      }
      if (parts.size() != 5) return;
      std::uint32_t mode = 0;
      const std::string_view new_mode = parts[1];
      const auto [end, ec] = std::from_chars(new_mode.data(), new_mode.data() + new_mode.size(), mode, 8);
      if (ec != std::errc() || end != new_mode.data() + new_mode.size()) return;
      path_follows = (parts[4] == "A" || parts[4] == "T") && (mode & kTypeBits) == kRegularFile;
      return;
    }
    if (is_object_name(field)) commit = field;
  });
  return additions;
}

void for_each_batch_answer(std::string_view output,
                           FunctionRef<void(std::string_view name, std::string_view type, std::string_view bytes)> f) {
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
    if (ec != std::errc() || end != last.data() + last.size() || size > output.size()) break;
    const std::string_view bytes = output.substr(0, size);
    output.remove_prefix(size);
    if (!output.empty() && output.front() == '\n') output.remove_prefix(1);
    // git names every object it prints; a header without a name is none.
    if (!name.empty() && type.find(' ') == std::string_view::npos) f(name, type, bytes);
  }
}

CommitterTime committer_time(std::string_view commit) {
  // git's blanks: a space, a tab, a line feed or a carriage return.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  static constexpr std::string_view kCommitter = "committer ";
  std::optional<std::string_view> ident;
  std::size_t committer_lines = 0;
  // The header lines end at a line feed or a NUL byte; an empty one ends
  // the header. A continuation line (a signature's) begins with a blank.
  while (!commit.empty()) {
    const std::size_t line_end = commit.find_first_of(std::string_view("\n\0", 2));
    const std::string_view line = commit.substr(0, line_end);
    if (line.empty()) break;
    commit = line_end == std::string_view::npos ? std::string_view() : commit.substr(line_end + 1);
    if (line.substr(0, kCommitter.size()) != kCommitter) continue;
    ++committer_lines;
    ident = line.substr(kCommitter.size());
  }
  CommitterTime time;
  if (committer_lines > 1) {
    time.kind = CommitterTime::Kind::SeveralCommitterLines;
    return time;
  }
  if (!ident) return time;
  // "<name> <" address ">": the time follows the last '>' of the line, and
  // an address must be opened before it and closed.
  const std::string_view line = *ident;
  const std::size_t opened = line.find('<');
  if (opened == std::string_view::npos || line.find('>', opened + 1) == std::string_view::npos) return time;
  std::size_t at = line.rfind('>') + 1;
  while (at < line.size() && blank(line[at])) ++at;
  const std::size_t digits_start = at;
  while (at < line.size() && digit(line[at])) ++at;
  const std::string_view digits = line.substr(digits_start, at - digits_start);
  while (at < line.size() && blank(line[at])) ++at;
  if (digits.empty() || at + 1 >= line.size() || (line[at] != '+' && line[at] != '-') || !digit(line[at + 1]))
    return time;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return time;
  time.kind = CommitterTime::Kind::Read;
  time.seconds = value;
  return time;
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

EvidenceFacts read_evidence_history(const RepositoryLocation& location, const fs::path& root, const GitRunner& git) {
  switch (location.place) {
    case RepositoryPlace::None: return {};
    case RepositoryPlace::Refused: return {{}, {}, {}, location_unanswered(location)};
    case RepositoryPlace::Found: break;
  }
  EvidenceFacts facts;
  if (std::optional<GitUnanswered> why = why_work_tree_runs_stray(root)) {
    facts.unanswered = std::move(why);
    return facts;
  }
  // HEAD's commit: where HEAD names none, why (an unborn branch has
  // recorded nothing).
  RepositoryAnswer head = ask_located(location, root, git,
                                      history_query({"rev-parse", "-q", "--verify", "HEAD^{commit}"}),
                                      kHeadCommitQuery, {0, 1});
  if (head.outcome != RepositoryAnswer::Outcome::Answered) {
    facts.unanswered = std::move(head.unanswered);
    return facts;
  }
  if (head.exit_code == 1) {
    facts.unanswered = why_head_names_no_commit(location, root, git);
    return facts;
  }
  const std::string commit = head.output.substr(0, head.output.find('\n'));
  if (!is_object_name(commit)) {
    facts.unanswered = GitUnanswered{"git names HEAD's commit in the repository of " + root.string() +
                                         " in a way that cannot be read",
                                     std::string(kHeadRemedy)};
    return facts;
  }
  // An object's id is half as many bytes as its name has digits.
  const std::size_t hash_bytes = commit.size() / 2;
  if (std::optional<GitUnanswered> why = why_history_cut(location, root, commit.size())) {
    facts.unanswered = std::move(why);
    return facts;
  }

  // What HEAD's tree holds at the runs (the root's own directory in HEAD:
  // "./").
  RepositoryAnswer in_head =
      ask_located(location, root, git, history_query({"cat-file", "--batch"}), kEvidenceRunsInHeadQuery, {0},
                  commit + ":./\n" + commit + ":./evidence\n" + commit + ":./" + std::string(kRunsPathspec) + "\n");
  if (in_head.outcome != RepositoryAnswer::Outcome::Answered) {
    facts.unanswered = std::move(in_head.unanswered);
    return facts;
  }
  RunsInHead runs = read_runs_in_head(in_head.output, hash_bytes);
  if (runs.unknown) {
    facts.unanswered = std::move(runs.unknown);
    return facts;
  }
  facts.committed = std::move(runs.files);
  facts.not_files = std::move(runs.not_files);
  // The commits of HEAD's history to compare with their first parents,
  // oldest first, a commit's parents before it. Where HEAD holds few runs,
  // git's walk limited to evidence/runs lists only those that change it,
  // following every parent of every merge (--full-history: no line is
  // dropped, and a merge that differs from its first parent there is
  // listed); it compares the directory at each commit that changes it, in
  // one query, so where HEAD holds many, or that walk runs past the bound,
  // every commit is listed, and the comparisons, made in parts, do it.
  RepositoryAnswer listed;
  if (runs.entries <= kFewRunsInHead) {
    listed = ask_located(location, root, git,
                         history_query({"rev-list", "--reverse", "--topo-order", "--full-history", commit, "--",
                                        std::string(kRunsPathspec)}),
                         kEvidenceRecordingQuery);
  }
  if (runs.entries > kFewRunsInHead || listed.timed_out)
    listed = ask_located(location, root, git, history_query({"rev-list", "--reverse", "--topo-order", commit}),
                         kEvidenceRecordingQuery);
  if (listed.outcome != RepositoryAnswer::Outcome::Answered) {
    if (listed.timed_out)
      listed.unanswered = GitUnanswered{
          "git did not list the commits of HEAD's history within the bound of one git query (" +
              listed.unanswered.reason + "): the history is longer than one query can list, so sending the request "
              "again does not help",
          std::string(kNoWayWithinTheBound)};
    facts.unanswered = std::move(listed.unanswered);
    return facts;
  }
  // One name a line, each as long as HEAD's.
  const std::size_t line_bytes = commit.size() + 1;
  const std::string& commits = listed.output;
  bool readable = commits.size() % line_bytes == 0;
  for (std::size_t at = 0; readable && at < commits.size(); at += line_bytes)
    readable =
        commits[at + commit.size()] == '\n' && is_object_name(std::string_view(commits).substr(at, commit.size()));
  if (!readable) {
    facts.unanswered = GitUnanswered{"git's list of the commits of HEAD's history in the repository of " +
                                         root.string() + " cannot be read",
                                     "fix what git names (`git status` in the root says it too), then send the "
                                     "request again"};
    return facts;
  }
  Walked walked = compare_with_first_parents(location, root, git, commits, line_bytes);
  if (walked.unanswered) {
    facts.unanswered = std::move(walked.unanswered);
    return facts;
  }
  // The committer time of every commit that adds a run.
  std::set<std::string_view> adding;
  for (const Walked::Found& found : walked.additions) adding.insert(found.addition.commit);
  std::map<std::string, CommitterTime, std::less<>> times;
  if (!adding.empty()) {
    std::string names;
    names.reserve(adding.size() * line_bytes);
    for (std::string_view name : adding) (names += name) += '\n';
    RepositoryAnswer read =
        ask_located(location, root, git, history_query({"cat-file", "--batch"}), kEvidenceTimesQuery, {0}, names);
    if (read.outcome != RepositoryAnswer::Outcome::Answered) {
      facts.unanswered = std::move(read.unanswered);
      return facts;
    }
    for_each_batch_answer(read.output, [&](std::string_view name, std::string_view type, std::string_view bytes) {
      if (type == "commit") times.emplace(std::string(name), committer_time(bytes));
    });
  }
  // Each run's recording: of the commits that add it, the one made first
  // (of those made at the same second, the first in the walk, which lists
  // a commit's parents before it); or, where one of them gives no time,
  // that one, which may have been made first. The parts of the walk ended
  // in any order: the additions are taken in the walk's.
  std::stable_sort(walked.additions.begin(), walked.additions.end(),
                   [](const Walked::Found& a, const Walked::Found& b) { return a.order < b.order; });
  for (Walked::Found& found : walked.additions) {
    RunAddition& addition = found.addition;
    auto time = times.find(addition.commit);
    const CommitterTime told = time == times.end() ? CommitterTime{} : time->second;
    EvidenceRecording candidate;
    if (told.kind == CommitterTime::Kind::Read) candidate.commit_time = told.seconds;
    candidate.untimed = told.kind;
    candidate.commit_hash = std::move(addition.commit);
    auto [it, inserted] = facts.recordings.try_emplace(std::move(addition.path), std::move(candidate));
    if (inserted) continue;
    EvidenceRecording& kept = it->second;
    // An addition later in the walk replaces the one kept only where it
    // gives no time (the kept one does), or an earlier one.
    const bool replace = kept.commit_time && (!candidate.commit_time || *candidate.commit_time < *kept.commit_time);
    if (replace) kept = std::move(candidate);
  }
  return facts;
}

}  // namespace vantorel::repository
