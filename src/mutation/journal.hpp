// The journal of an apply: what every target held before the first write, so
// that an apply whose process ends half-way (killed, crashed, the machine
// lost) is rolled back by the next request that takes the repository's lock.
// It lives beside the lock in the git directory, under a name of the root's
// own there (journal_file_name), so that a journal is only ever rolled back
// by a request on the root whose apply wrote it. It is written whole and
// flushed before the first write of the tree, and is removed once the apply
// is committed or rolled back. Whatever it holds is read as untrusted bytes:
// the git directory belongs to the repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mutation/repository_lock.hpp"
#include "platform/os_error.hpp"

namespace vantorel::mutation {

// One write target of an apply.
struct JournalTarget {
  std::string path;                   // repository-relative, "/" separators
  std::optional<std::string> before;  // its bytes before the apply; none when it was absent
  std::string after_digest;           // lower-case hex SHA-256 of what the apply writes there
  bool operator==(const JournalTarget&) const = default;
};

struct ApplyJournal {
  std::uint32_t writer = 0;              // the applying process, which names its temporary siblings
  std::vector<std::string> directories;  // absent before the apply, which may make them
  std::vector<JournalTarget> targets;    // in the order the apply writes them
  // The processes that began to roll it back, in order: each names the
  // temporary siblings of its restores as the writer does.
  std::vector<std::uint32_t> restorers;
  bool operator==(const ApplyJournal&) const = default;
};

// The journal's bytes. A first line, "vantorel-mutation-journal 2 {length}
// {head length}\n", says how long the whole journal is and how long its
// head, which follows: the processes, the directories and, for each target,
// its path, whether it was absent and the digest of what the apply writes.
// Then the body: the bytes from before of each target that was present, in
// target order. Every field is "name length\nbytes\n"; last comes the
// SHA-256 of everything before it, so that a journal changed or cut short is
// told from a whole one. Version 1, written by earlier engines, has a first
// line without lengths and each target's bytes beside its path.
std::string encode_journal(const ApplyJournal& journal);
// Reads a journal; the error says what is wrong with it. Every path is a
// plain relative path outside the git metadata, every length within the bytes.
Result<ApplyJournal, std::string> decode_journal(std::string_view bytes);

// What a journal's head says: what "validate" keeps of a journal it checks.
struct JournalSummary {
  std::vector<std::string> targets;  // the paths the apply writes, in its order
};

// The most a summary reads of a journal: its first line and a head up to
// this size (a longer head is damage; a head names a few paths).
inline constexpr std::size_t kMaxJournalHeadBytes = std::size_t{1} << 20;

// What the writers of journals can make, so that a journal beyond it is
// damage, refused before what it names costs anything. An apply journals a
// work item's record, its README and the dashboard, and refuses, before it
// reads any of them, a target larger than the repository's read limit of
// 64 MiB (kMaxTargetBytes); it reads none beyond it either, should one grow
// meanwhile: no journal of either version is larger than this.
inline constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{256} << 20;
// Its targets: three at most, with room to spare.
inline constexpr std::size_t kMaxJournalTargets = 16;
// The directories the apply may make: those on the way to its targets.
inline constexpr std::size_t kMaxJournalDirectories = 64;
// The processes that began to roll it back. A recovery removes what those
// before it left and then names itself alone, so a journal of this engine
// names one; more come only from earlier engines, which added one per
// recovery that was killed after recording itself.
inline constexpr std::size_t kMaxJournalRestorers = 64;
// The longest name of one path component on the systems the engine runs on:
// no apply writes (or journals, since it reads every target first) a file
// whose name the system refuses.
inline constexpr std::size_t kMaxJournalNameBytes = 255;

// Why a journal was not read: the system's error, or the damage found in it.
struct JournalReadError {
  std::optional<platform::OsError> os;
  std::string damage;
};

// Reads the root's journal in its place, if there is one, deciding from its
// first line (its size against the file's) and its head before the body is
// read: a journal longer than it says, or larger than its writers make, is
// damaged, whatever its size. A journal that is not a regular file (a link,
// never followed) is damaged too: an apply only ever renames a file there.
Result<std::optional<ApplyJournal>, JournalReadError> read_journal(const JournalPlace& place);

// A function that reads the next piece of a journal into `buffer`, at most
// `size` bytes, and returns how many it read: 0 once the journal has ended,
// the system's error when the read failed. Each call goes on where the last
// one stopped.
using JournalPieceReader = std::function<Result<std::size_t, platform::OsError>(char* buffer, std::size_t size)>;
// Judges the journal of `size` bytes that `read` gives, in order, as
// decode_journal judges those bytes, and gives its summary: the same damage
// (seal and body included), while holding only the first line and the head
// of a journal of version 2 (one of version 1, within its writers' bound, is
// read whole).
Result<JournalSummary, JournalReadError> check_journal(std::uint64_t size, const JournalPieceReader& read);
// Judges the root's journal in its place so, if there is one.
Result<std::optional<JournalSummary>, JournalReadError> read_journal_summary(const JournalPlace& place);

// What undoing one target found.
enum class TargetUndo {
  Unchanged,  // it holds its bytes from before (or is absent, as it was)
  Restored,   // it held what the apply wrote and is put back
  Foreign,    // it holds something else, which is left alone
};

// What stands at a target now, against the journal: its bytes from before,
// what the apply wrote (Restored: due to be put back), or something else.
// A link, a directory or another kind of entry at or on the way to it is
// Foreign; other failures are the OS error.
Result<TargetUndo, platform::OsError> target_state(const std::filesystem::path& root, const JournalTarget& target);

// Puts one target back when it holds exactly what the apply wrote: its bytes
// from before through a temporary sibling, or removed when it was absent.
// Links are never followed; one on the way fails with its OS error.
Result<TargetUndo, platform::OsError> undo_target(const std::filesystem::path& root, const JournalTarget& target);

// What a recovery did with an apply that did not finish.
struct RecoveredApply {
  std::vector<std::string> restored;  // targets given their bytes from before
  std::vector<std::string> removed;   // targets the apply made, and its directories, removed
  std::vector<std::string> changed;   // targets that hold what neither the tree nor the apply had
  std::vector<std::string> left;      // targets left holding what the apply (or someone since) put there
  // Temporaries of its writers kept because git could not say whether it
  // tracks them, and git's reason with the way out.
  std::vector<std::string> kept;
  std::string kept_because;
};

// The warning that says so, in the answer of the request that recovered.
inline constexpr std::string_view kRecoveredCode = "mutation.recovered";
std::string recovered_message(const RecoveredApply& recovered);

// The notice of a journal waiting for the next request that takes the lock,
// as "validate" gives it; the journal's path names where it is.
inline constexpr std::string_view kUnfinishedApplyCode = "mutation.unfinished-apply";
std::string unfinished_apply_message(const JournalSummary& summary);
std::string damaged_journal_message(const std::string& damage, const std::filesystem::path& journal);

// The notice for a root whose journal waits in its place (the one a lock
// probe found free). Takes no lock and changes nothing; judges the journal
// as the recovery would, so a damaged one gets the text the recovery gives.
std::optional<std::string> unfinished_apply_notice(const JournalPlace& place);

// Rolls the tree back to the journal of an apply that did not finish, if
// there is one, then removes the journal. All or nothing: every target is
// looked at first, and when each holds its bytes from before or exactly what
// that apply wrote, the targets get their bytes from before, the temporary
// siblings of the writer and of every process that began this before are
// removed, and so are the directories it made (when empty). When any target
// holds something else (someone changed it since), nothing is restored: the
// tree is left as it is for a person to look at, and only the temporaries
// and the journal are removed. Temporaries of a journal cut short are
// removed too. Needs the lock held, so no apply is under way; the process
// records itself in the journal before its first restore. Nothing when there
// was no journal. The error is the message for the caller, which names the
// journal; the journal then stays for the next try.
Result<std::optional<RecoveredApply>, std::string> recover_unfinished_apply(const std::filesystem::path& root,
                                                                            const RepositoryLock& lock);

}  // namespace vantorel::mutation
