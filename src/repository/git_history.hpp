// The commits that recorded evidence-run files, read in one place from the
// history as the commits' own objects hold it. Every query of it is plumbing
// whose output no setting formats (rev-parse names HEAD's commit, rev-list
// walks, diff-tree reads the additions, cat-file reads the raw commits and
// trees), run so that nothing but the objects decides the parents (no
// replacement ref, no commit-graph cache), and only on a history that is
// whole: in a shallow clone, or with a graft, which commit recorded a run
// cannot be told at all.
//
// A run's recording is told only where every step of its proof holds: HEAD
// names a commit; every commit of its history, on every line a merge
// joins, is compared with its first parent; the run the engine reads is the
// regular file HEAD's tree holds at its path, reached through directories
// of this repository (no link, no submodule); and each commit's time is
// the one git reads from its object. Where a step cannot be made, the run's
// recording is unknown, with the reason; never "not recorded".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "repository/committer_times.hpp"
#include "repository/git.hpp"
#include "repository/git_directory.hpp"

namespace vantorel::repository {

namespace fs = std::filesystem;

// The commit of the history that recorded an evidence-run file: of the
// commits that add it as a regular file at its path, the one made first.
struct EvidenceRecording {
  // Committer time in seconds since the Unix epoch, as git reads it from
  // the commit's object; none where the object of `commit_hash` (one of the
  // commits that add the file) gives none, and then `untimed` says why.
  std::optional<std::int64_t> commit_time;
  std::string commit_hash;  // full hash as git prints it
  CommitterTime::Kind untimed = CommitterTime::Kind::Unreadable;

  bool operator==(const EvidenceRecording&) const = default;
};

using EvidenceRecordings = std::map<std::string, EvidenceRecording, std::less<>>;

// The evidence recordings as the queries found them: none in no repository
// (nor in one whose HEAD names a branch without a commit yet); unanswered
// where git gave no answer or the history cannot tell (a shallow clone, a
// graft, a runs directory that is a link or a submodule). `committed` holds
// the run files that HEAD's tree holds as regular files, each of which some
// commit added: one without a recording is one the history does not show,
// not one still to be committed. `not_files` names what HEAD's tree holds
// at a run's path where that is no regular file (a link, a submodule).
struct EvidenceFacts {
  EvidenceRecordings recordings;
  std::set<std::string, std::less<>> committed;
  std::map<std::string, std::string, std::less<>> not_files;
  std::optional<GitUnanswered> unanswered;

  bool operator==(const EvidenceFacts&) const = default;
};

// What the history says of one run file.
struct RecordingFound {
  enum class Kind : std::uint8_t {
    Recorded,     // `recording` is the commit that recorded it, with its time
    NotRecorded,  // no commit has recorded it yet: HEAD's tree holds no such file
    Unknown,      // which commit recorded it, or when, cannot be told: `why`
  };
  Kind kind = Kind::NotRecorded;
  const EvidenceRecording* recording = nullptr;
  GitUnanswered why;
};

// What `facts` say of the run file `path` (e.g. "evidence/runs/EV-1.json").
RecordingFound find_recording(const EvidenceFacts& facts, std::string_view path);

// Query labels.
inline constexpr std::string_view kHeadCommitQuery = "head-commit";
inline constexpr std::string_view kHeadObjectQuery = "head-object";
inline constexpr std::string_view kHeadBranchQuery = "head-branch";
inline constexpr std::string_view kHeadObjectTypeQuery = "head-object-type";
inline constexpr std::string_view kEvidenceRunsInHeadQuery = "evidence-runs-in-head";
inline constexpr std::string_view kEvidenceRecordingQuery = "evidence-recording-commits";
inline constexpr std::string_view kEvidenceAllCommitsQuery = "evidence-history-commits";
inline constexpr std::string_view kEvidenceAdditionsQuery = "evidence-recording-additions";
inline constexpr std::string_view kEvidenceTimesQuery = "evidence-recording-times";
inline constexpr std::string_view kEvidenceObjectsQuery = "evidence-recording-objects";

// Where HEAD's runs directory holds at most this many entries, the
// commits to compare are those git's walk limited to it lists; beyond, every
// commit of the history (read_evidence_history).
inline constexpr std::size_t kFewRunsInHead = 1000;

// Reads the evidence recordings of the repository `location` found for
// `root` (locate_repository), step by step, each of which must hold:
// - the work tree reaches evidence/runs through directories of this
//   repository (no link, no repository of its own on the way);
// - HEAD names a commit (an unborn branch has recorded nothing);
// - the history is whole (no shallow boundary, no grafts file);
// - HEAD's tree holds evidence/runs as a directory, or not at all, and
//   which of its entries are regular files;
// - every commit of HEAD's history that may add a run is compared once
//   with its first parent (a root commit with nothing); what each adds as
//   a regular file under evidence/runs is an addition of it. Which commits
//   may add one: where HEAD holds few runs, those git's walk limited to
//   evidence/runs lists without simplifying (no merge's other line is
//   dropped); where it holds many (a walk limited to the directory would
//   compare all of it at each commit in one query), every commit. Two
//   gits compare them, one from the oldest commit on and one from HEAD
//   back, until they meet. Every query is bounded by its progress, not by
//   its whole work (NativeGitRunner), so a history of any length is told;
//   where git makes no progress, the commit it was comparing is named;
// - the committer time of every commit that adds a run is the one git's
//   log reads from its object (read_committer_times).
// A query that writes on its error stream has not given a whole answer,
// whatever its exit code (git skips a damaged object it reports there),
// but for what git writes there whatever it is asked: the words that the
// same command writes when asked of nothing (a warning about a deprecated
// setting of git's configuration, say) are no complaint about the history.
EvidenceFacts read_evidence_history(const RepositoryLocation& location, const fs::path& root, const GitRunner& git);

}  // namespace vantorel::repository
