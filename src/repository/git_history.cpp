#include "repository/git_history.hpp"

#include <charconv>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "json/text.hpp"
#include "platform/fs.hpp"
#include "repository/nul_fields.hpp"
#include "repository/paths.hpp"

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

// The way out where HEAD names an object the repository does not hold.
constexpr std::string_view kMissingHeadRemedy =
    "point HEAD at a commit the repository holds (`git checkout` a branch that has one, or fetch the commit it "
    "names), then send the request again";

// Why git could not walk the history from HEAD (`listing`, git's words):
// nothing where HEAD names a branch without a commit yet, which has
// recorded nothing; HEAD naming an object the repository lacks, said so;
// otherwise git's words. git finds a HEAD without peeling it even where it
// names a missing object; a loop of symbolic refs, or a HEAD that is a
// symbolic ref to nothing valid, is not an unborn branch.
std::optional<GitUnanswered> why_head_unlisted(const RepositoryLocation& location, const fs::path& root,
                                               const GitRunner& git, GitUnanswered listing) {
  RepositoryAnswer head =
      ask_located(location, root, git, {"rev-parse", "-q", "--verify", "HEAD"}, kHeadCommitQuery, {0, 1});
  if (head.outcome != RepositoryAnswer::Outcome::Answered) return listing;
  if (head.exit_code == 1) {
    RepositoryAnswer branch = ask_located(location, root, git, {"symbolic-ref", "-q", "HEAD"}, kHeadBranchQuery);
    if (branch.outcome == RepositoryAnswer::Outcome::Answered) return std::nullopt;
    return listing;
  }
  std::string named = head.output.substr(0, head.output.find('\n'));
  if (!is_object_name(named)) return listing;
  RepositoryAnswer held =
      ask_located(location, root, git, history_query({"cat-file", "-e", named}), kHeadObjectQuery, {0, 1});
  if (held.outcome != RepositoryAnswer::Outcome::Answered) return std::move(held.unanswered);
  if (held.exit_code == 0) return listing;
  return GitUnanswered{"HEAD of the repository of " + root.string() + " names " + named +
                           ", an object the repository does not hold (a damaged clone, or a ref written by hand)",
                       std::string(kMissingHeadRemedy)};
}

// Why the history cannot tell which commit recorded a run, where it is not
// whole: a shallow clone holds no commit before its boundary, and a graft
// gives commits other parents than their objects name (so the history git
// walks is another one). Nothing where it is whole. Both are files of the
// common directory, where git reads them (the engine gives git neither
// GIT_SHALLOW_FILE nor GIT_GRAFT_FILE): a shallow clone's boundary is there
// as long as the file is, and an empty grafts file grafts nothing.
std::optional<GitUnanswered> why_history_cut(const RepositoryLocation& location, const fs::path& root) {
  Result<fs::path, std::string> common = common_directory(location.git_dir);
  if (!common)
    return GitUnanswered{"the git directory " + location.git_dir.string() + " of the repository of " +
                             root.string() + " cannot be read: " + common.error(),
                         "fix what git names (`git status` in the root says it too), then send the request again"};
  const fs::path shared = normalize_path(*common);
  if (platform::metadata(shared / "shallow"))
    return GitUnanswered{
        "git's history is shallow: the clone holds no commit before its boundary, and one of those may have "
        "recorded the run",
        "fetch the whole history (`git fetch --unshallow` in the root, or a CI checkout with full depth), then "
        "send the request again"};
  const fs::path grafts = shared / "info" / "grafts";
  if (auto grafted = platform::metadata(grafts); grafted && grafted->size > 0)
    return GitUnanswered{"git's history is grafted: " + grafts.string() +
                             " gives commits other parents than their objects name, so which commit recorded the "
                             "run cannot be told",
                         "remove that file (`git replace --convert-graft-file` turns its grafts into replacement "
                         "refs, which this check does not follow), then send the request again"};
  return std::nullopt;
}

// Runs `first` on a thread of its own and `second` on this one: two queries
// that do not wait for each other take the time of the longer, not of both
// (each git costs milliseconds to start). Where no thread can start, they
// run one after the other.
template <class First, class Second>
void at_once(First&& first, Second&& second) {
  std::thread beside;
  try {
    beside = std::thread(std::forward<First>(first));
  } catch (const std::system_error&) {
    first();
    second();
    return;
  }
  try {
    second();
  } catch (...) {
    beside.join();
    throw;
  }
  beside.join();
}

}  // namespace

RecordingFound find_recording(const EvidenceFacts& facts, std::string_view path) {
  RecordingFound found;
  if (facts.unanswered) {
    found.kind = RecordingFound::Kind::Unknown;
    found.why = *facts.unanswered;
    return found;
  }
  auto it = facts.recordings.find(path);
  if (it == facts.recordings.end()) {
    // A committed run was added by some commit: without its recording the
    // check would pass unchecked. One not committed yet has none to say.
    if (facts.committed.count(path) == 0) return found;
    found.kind = RecordingFound::Kind::Unknown;
    found.why = {"HEAD holds it, but no commit of git's history adds it at this path",
                 "send the request again once `git log --diff-filter=A -- <path>` in the root shows that commit"};
    return found;
  }
  found.recording = &it->second;
  if (!it->second.commit_time) {
    found.kind = RecordingFound::Kind::Unknown;
    found.why = {"commit " + it->second.commit_hash +
                     ", which recorded it, gives no committer time that can be read (`git cat-file -p " +
                     it->second.commit_hash + "` in the root shows its committer line)",
                 "record the run again under a new id and file name in a new commit (the oldest commit that adds a "
                 "file stays its recording), then send the request again"};
    return found;
  }
  found.kind = RecordingFound::Kind::Recorded;
  return found;
}

std::map<std::string, std::string, std::less<>> parse_first_additions(std::string_view output) {
  std::map<std::string, std::string, std::less<>> first;
  std::string_view commit;
  for_each_nul_field(output, [&](std::string_view field) {
    if (field.substr(0, kRunsPrefix.size()) == kRunsPrefix) {
      if (!commit.empty()) first.try_emplace(json::utf8_lossy(field), std::string(commit));
    } else if (is_object_name(field)) {
      commit = field;
    }
  });
  return first;
}

void for_each_batch_object(std::string_view output,
                           FunctionRef<void(std::string_view name, std::string_view type, std::string_view bytes)> f) {
  while (!output.empty()) {
    const std::size_t feed = output.find('\n');
    if (feed == std::string_view::npos) break;
    const std::string_view header = output.substr(0, feed);
    output.remove_prefix(feed + 1);
    // "<name> <type> <size>", or "<name> missing" (no bytes follow).
    const std::size_t first_blank = header.find(' ');
    const std::size_t second_blank = header.find(' ', first_blank == std::string_view::npos ? 0 : first_blank + 1);
    if (first_blank == std::string_view::npos || second_blank == std::string_view::npos) continue;
    const std::string_view name = header.substr(0, first_blank);
    const std::string_view type = header.substr(first_blank + 1, second_blank - first_blank - 1);
    const std::string_view size_text = header.substr(second_blank + 1);
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (ec != std::errc() || end != size_text.data() + size_text.size() || size > output.size()) break;
    const std::string_view bytes = output.substr(0, size);
    output.remove_prefix(size);
    if (!output.empty() && output.front() == '\n') output.remove_prefix(1);
    // git names every object it prints; a header without a name is none.
    if (!name.empty()) f(name, type, bytes);
  }
}

std::optional<std::int64_t> committer_time(std::string_view commit) {
  // The header lines end at the first empty line; a header's continuation
  // lines (a signature's) begin with a blank.
  while (!commit.empty()) {
    const std::size_t line_end = commit.find('\n');
    const std::string_view line = commit.substr(0, line_end);
    commit = line_end == std::string_view::npos ? std::string_view() : commit.substr(line_end + 1);
    if (line.empty()) break;
    static constexpr std::string_view kCommitter = "committer ";
    if (line.substr(0, kCommitter.size()) != kCommitter) continue;
    const std::size_t address_end = line.find('>');
    if (address_end == std::string_view::npos || address_end + 1 >= line.size() || line[address_end + 1] != ' ')
      return std::nullopt;
    const std::string_view after = line.substr(address_end + 2);
    const std::string_view digits = after.substr(0, after.find(' '));
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.front() == '-' || ec != std::errc() || end != digits.data() + digits.size() ||
        digits.size() == after.size())
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::vector<std::string> tree_entry_names(std::string_view tree, std::size_t hash_bytes) {
  // Each entry: its mode in octal digits, a blank, its name, a NUL, then
  // the object's id in raw bytes.
  std::vector<std::string> names;
  while (!tree.empty()) {
    const std::size_t blank = tree.find(' ');
    const std::size_t nul = tree.find('\0', blank == std::string_view::npos ? 0 : blank);
    if (blank == std::string_view::npos || nul == std::string_view::npos || tree.size() - (nul + 1) < hash_bytes)
      break;
    const std::string_view mode = tree.substr(0, blank);
    const std::string_view name = tree.substr(blank + 1, nul - blank - 1);
    if (mode != "40000" && !name.empty()) names.push_back(json::utf8_lossy(name));
    tree.remove_prefix(nul + 1 + hash_bytes);
  }
  return names;
}

EvidenceFacts read_evidence_history(const RepositoryLocation& location, const fs::path& root, const GitRunner& git) {
  switch (location.place) {
    case RepositoryPlace::None: return {};
    case RepositoryPlace::Refused: return {{}, {}, location_unanswered(location)};
    case RepositoryPlace::Found: break;
  }
  if (std::optional<GitUnanswered> why = why_history_cut(location, root)) return {{}, {}, std::move(why)};

  // The commits that touch the runs, oldest first (the order of git's log,
  // reversed), as object names one per line: what diff-tree and cat-file
  // read. Where HEAD names no commit, why not.
  RepositoryAnswer walked = ask_located(
      location, root, git, history_query({"rev-list", "--reverse", "HEAD", "--", std::string(kRunsPathspec)}),
      kEvidenceRecordingQuery);
  if (walked.outcome != RepositoryAnswer::Outcome::Answered) {
    if (std::optional<GitUnanswered> why = why_head_unlisted(location, root, git, std::move(walked.unanswered)))
      return {{}, {}, std::move(why)};
    return {};
  }
  // No commit touches them: HEAD holds none, and nothing recorded one.
  if (walked.output.empty()) return {};
  // What each of those commits adds: every addition is one (no rename or
  // copy detection), a root commit's files are added by it, a merge shows
  // what it adds to its first parent (its own additions, and what it brings
  // in from a branch whose history added it earlier), paths relative to the
  // root, NUL-ended as they are. And, meanwhile, the commits' raw objects,
  // with HEAD's tree of the runs (relative to the root: "./"), which names
  // the runs HEAD holds.
  const std::string objects = walked.output + "HEAD:./" + std::string(kRunsPathspec) + "\n";
  RepositoryAnswer added, read;
  at_once(
      [&] {
        added = ask_located(location, root, git,
                            history_query({"diff-tree", "--stdin", "-r", "-z", "--root", "--no-renames",
                                           "--diff-merges=first-parent", "--diff-filter=A", "--name-only",
                                           "--relative", "--", std::string(kRunsPathspec)}),
                            kEvidenceAdditionsQuery, {0}, walked.output);
      },
      [&] {
        read = ask_located(location, root, git, history_query({"cat-file", "--batch"}), kEvidenceTimesQuery, {0},
                           objects);
      });
  if (added.outcome != RepositoryAnswer::Outcome::Answered) return {{}, {}, std::move(added.unanswered)};
  if (read.outcome != RepositoryAnswer::Outcome::Answered) return {{}, {}, std::move(read.unanswered)};
  // An object's id is half as many bytes as its name has digits.
  const std::size_t hash_bytes = walked.output.find('\n') / 2;
  EvidenceFacts facts;
  std::map<std::string, std::optional<std::int64_t>, std::less<>> times;
  for_each_batch_object(read.output, [&](std::string_view name, std::string_view type, std::string_view bytes) {
    if (type == "commit") {
      times.emplace(std::string(name), committer_time(bytes));
    } else if (type == "tree") {  // the one tree asked for (cat-file names it by its id)
      for (std::string& entry : tree_entry_names(bytes, hash_bytes))
        facts.committed.insert(std::string(kRunsPrefix) + entry);
    }
  });
  for (auto& [path, commit] : parse_first_additions(added.output)) {
    auto time = times.find(commit);
    EvidenceRecording recording;
    if (time != times.end()) recording.commit_time = time->second;
    recording.commit_hash = std::move(commit);
    facts.recordings.emplace(path, std::move(recording));
  }
  return facts;
}

}  // namespace vantorel::repository
