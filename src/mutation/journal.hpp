// The journal of an apply: what every target held before the first write, so
// that an apply whose process ends half-way (killed, crashed, the machine
// lost) is rolled back by the next request that takes the repository's lock.
// It lives beside the lock in the git directory, is written whole and
// flushed before the first write of the tree, and is removed once the apply
// is committed or rolled back. Whatever it holds is read as untrusted bytes:
// the git directory belongs to the repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mutation/repository_lock.hpp"
#include "platform/os_error.hpp"

namespace vantorel::mutation {

// The journal's name beside the lock file.
inline constexpr std::string_view kJournalFileName = "vantorel-mutation.journal";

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
  bool operator==(const ApplyJournal&) const = default;
};

// The journal's bytes: a versioned header, one length-prefixed field after
// another ("name length\nbytes\n"), and last the SHA-256 of everything
// before it, so that a journal changed or cut short is told from a whole one.
std::string encode_journal(const ApplyJournal& journal);
// Reads a journal; the error says what is wrong with it. Every path is a
// plain relative path outside the git metadata, every length within the bytes.
Result<ApplyJournal, std::string> decode_journal(std::string_view bytes);

// What undoing one target found.
enum class TargetUndo {
  Unchanged,  // it holds its bytes from before (or is absent, as it was)
  Restored,   // it held what the apply wrote and is put back
  Foreign,    // it holds something else, which is left alone
};

// Puts one target back when it holds exactly what the apply wrote: its bytes
// from before through a temporary sibling, or removed when it was absent.
// Links are never followed; one on the way fails with its OS error.
Result<TargetUndo, platform::OsError> undo_target(const std::filesystem::path& root, const JournalTarget& target);

// Rolls the tree back to the journal of an apply that did not finish, if
// there is one, then removes the journal: targets that hold what that apply
// wrote get their bytes from before, its temporary siblings are removed, and
// so are the directories it made (when they are empty). Content that someone
// else put at a target is left alone. Temporaries of a journal cut short are
// removed too. Needs the lock held, so no apply is under way. The error is
// the message for the caller; the journal then stays for the next try.
Result<void, std::string> recover_unfinished_apply(const std::filesystem::path& root, const RepositoryLock& lock);

}  // namespace vantorel::mutation
