// When each commit was made, as git's own log reads it from the commit's
// object (`git log --format=%ct`): git reads the committer line through
// the commit's `encoding` header, converting the whole commit to UTF-8
// first, so the engine asks git for the time, and knows beforehand how git
// will read each commit's header, for the commits whose header git would
// read past its end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "repository/git_reasons.hpp"

namespace vantorel::repository {

class HistoryQueries;

// When a commit was made, as its raw object says it to git's own log.
struct CommitterTime {
  enum class Kind : std::uint8_t {
    Read,                   // `seconds`: what `git log --format=%ct` prints
    Unreadable,             // no committer line git reads of the commit (or one whose time git prints none of, or past 64 bits)
    SeveralCommitterLines,  // more than one committer line: which one tells the time is not the object's to say
  };
  Kind kind = Kind::Unreadable;
  std::int64_t seconds = 0;

  bool operator==(const CommitterTime&) const = default;
};

using CommitterTimes = std::map<std::string, CommitterTime, std::less<>>;

// How git's log reads the header of the raw commit object `commit` (its
// bytes as `git cat-file commit` prints them) for a format such as %ct,
// with the log's output encoding UTF-8: the commit as it stands where it
// names no other encoding than UTF-8 (an `encoding` header, the first of
// its header), or where git cannot convert it (an encoding the system does
// not know, or bytes that are no text in it); else converted to UTF-8 from
// that encoding, up to its first NUL, with the `encoding` header dropped.
// git reads the header line by line up to its first empty line; where the
// last line it reads runs to the end without one (a commit converted from
// UTF-16 or EBCDIC has no line feed left, say), git reads on past the end
// into memory that holds whatever it held before: another commit's bytes,
// in a git that read other commits first.
struct HeaderAsGitReadsIt {
  bool converted = false;  // git reads the commit converted from another encoding
  bool past_its_end = false;  // git reads on past the end of the header it converted or read
  bool committer_line = false;  // a committer line stands in what git reads of the header itself
};
HeaderAsGitReadsIt header_as_git_log_reads_it(std::string_view commit);

// The committer time of each commit of `names` (full object names, one per
// line), as `git log --format=%ct` gives it: one query for every commit
// whose header git reads within its end, whatever its encoding. A commit
// whose header git would read past its end gives none where the header
// itself holds no committer line (what git would print is whatever its
// memory held: another commit's time, in a git that read others first),
// and is asked of a git of its own where it does. A commit that writes
// more than one committer line gives none either (SeveralCommitterLines),
// whatever git prints. Unanswered where git gives no whole answer.
Result<CommitterTimes, GitUnanswered> read_committer_times(HistoryQueries& queries, std::string_view names);

}  // namespace vantorel::repository
