// The commits that recorded evidence-run files, read in one place from the
// history as the commits' own objects hold it. Every query of it is plumbing
// whose output no setting formats (rev-list walks, diff-tree reads the
// additions, cat-file reads the raw commits), run so that nothing but the
// objects decides the parents (no replacement ref, no commit-graph cache),
// and only on a history that is whole: in a shallow clone, or with a graft,
// which commit recorded a run cannot be told at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.hpp"
#include "repository/git.hpp"
#include "repository/git_directory.hpp"

namespace vantorel::repository {

namespace fs = std::filesystem;

// The oldest commit of the history that adds an evidence-run file.
struct EvidenceRecording {
  // Committer time in seconds since the Unix epoch, as the commit's object
  // writes it; none where the object writes none that can be read.
  std::optional<std::int64_t> commit_time;
  std::string commit_hash;  // full hash as git prints it

  bool operator==(const EvidenceRecording&) const = default;
};

using EvidenceRecordings = std::map<std::string, EvidenceRecording, std::less<>>;

// The evidence recordings as the queries found them: none in no repository
// (nor in one whose HEAD names a branch without a commit yet); unanswered
// where git gave no answer or the history cannot tell (a shallow clone, a
// graft). `committed` holds the run files that HEAD holds, each of which
// some commit added: one without a recording is one the history does not
// show, not one still to be committed.
struct EvidenceFacts {
  EvidenceRecordings recordings;
  std::set<std::string, std::less<>> committed;
  std::optional<GitUnanswered> unanswered;

  bool operator==(const EvidenceFacts&) const = default;
};

// What the history says of one run file.
struct RecordingFound {
  enum class Kind : std::uint8_t {
    Recorded,     // `recording` is the commit that recorded it, with its time
    NotRecorded,  // no commit has recorded it yet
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
inline constexpr std::string_view kHeadBranchQuery = "head-branch";
inline constexpr std::string_view kHeadObjectQuery = "head-object";
inline constexpr std::string_view kEvidenceRecordingQuery = "evidence-recording-commits";
inline constexpr std::string_view kEvidenceAdditionsQuery = "evidence-recording-additions";
inline constexpr std::string_view kEvidenceTimesQuery = "evidence-recording-times";

// Reads the evidence recordings of the repository `location` found for
// `root` (locate_repository): whether the history is whole, the commits
// that touch "evidence/runs" (simplified as git's log simplifies a path's
// history), the runs each of them adds against its first parent (a merge's
// own additions and what it brings in from another branch; a root commit's
// files), the committer time of each commit that is a run's oldest
// addition, and which run files HEAD holds. The two queries that read
// what the walk found run at once.
EvidenceFacts read_evidence_history(const RepositoryLocation& location, const fs::path& root, const GitRunner& git);

// The first commit that adds each "evidence/runs/..." name in the output of
// `git diff-tree --stdin -z --name-only` (a commit's name, then the names it
// adds, each NUL-ended), in the order printed.
std::map<std::string, std::string, std::less<>> parse_first_additions(std::string_view output);

// Calls `f` with each object of the output of `git cat-file --batch`: a
// header "<name> <type> <size>", the object's bytes and a line feed. A name
// git found no object for ("<name> missing"), a header without a name and
// anything after a size the output does not hold are left out.
void for_each_batch_object(std::string_view output,
                           FunctionRef<void(std::string_view name, std::string_view type, std::string_view bytes)> f);

// The committer time a raw commit object writes: the decimal number after
// the first '>' of its first "committer" header line, which must be one
// blank, digits that fit a signed 64-bit number and a blank before the
// zone. Nothing where its line says no time so (git's own log prints such a
// time empty), or it has none.
std::optional<std::int64_t> committer_time(std::string_view commit);

// The names of the entries of a raw tree object that are not trees
// themselves (files, links, submodules), in its order; its object ids are
// `hash_bytes` long. A damaged entry ends the reading.
std::vector<std::string> tree_entry_names(std::string_view tree, std::size_t hash_bytes);

}  // namespace vantorel::repository
