#include "repository/committer_times.hpp"

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/parallel.hpp"
#include "repository/git_history.hpp"
#include "repository/history_output.hpp"
#include "repository/history_queries.hpp"

namespace vantorel::repository {

namespace {

// git's comparison of encoding names: ASCII letters in either case.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether two names both name the same UTF encoding, as git tells it:
// "utf" in either case, an optional '-', then the same rest ("UTF-8",
// "utf8").
bool same_utf_encoding(std::string_view a, std::string_view b) {
  if (a.size() < 3 || b.size() < 3 || !same_letters(a.substr(0, 3), "utf") || !same_letters(b.substr(0, 3), "utf"))
    return false;
  a.remove_prefix(3);
  b.remove_prefix(3);
  if (!a.empty() && a.front() == '-') a.remove_prefix(1);
  if (!b.empty() && b.front() == '-') b.remove_prefix(1);
  return same_letters(a, b);
}

bool same_encoding(std::string_view a, std::string_view b) { return same_utf_encoding(a, b) || same_letters(a, b); }

// The spelling git tries where the system knows no conversion by the name
// a commit gives.
std::string fallback_encoding(std::string name) {
  if (same_utf_encoding("utf-8", name)) return "UTF-8";
  if (same_letters(name, "latin-1")) return "ISO-8859-1";
  return name;
}

// The value of a commit's first `encoding` header, as git finds it: lines
// end at a line feed, the header at the first empty line, and the commit
// at its first NUL.
std::optional<std::string_view> encoding_header(std::string_view commit) {
  commit = commit.substr(0, commit.find('\0'));
  static constexpr std::string_view kKey = "encoding ";
  while (!commit.empty()) {
    const std::size_t feed = commit.find('\n');
    const std::string_view line = commit.substr(0, feed);
    if (line.empty()) return std::nullopt;
    if (line.starts_with(kKey)) return line.substr(kKey.size());
    if (feed == std::string_view::npos) break;
    commit.remove_prefix(feed + 1);
  }
  return std::nullopt;
}

// `text` converted from `encoding` to UTF-8 as git converts a commit for
// its log, with the system's own conversions (those git uses); none where
// git cannot convert it, and then reads it as it stands.
std::optional<std::string> converted_to_utf8(std::string_view text, std::string encoding) {
  // git reads a "UTF-16LE-BOM" commit as UTF-16, whose mark says the order.
  if (same_utf_encoding("UTF-16LE-BOM", encoding)) encoding = "UTF-16";
  iconv_t conversion = ::iconv_open("UTF-8", encoding.c_str());
  if (conversion == reinterpret_cast<iconv_t>(-1)) {
    encoding = fallback_encoding(std::move(encoding));
    conversion = ::iconv_open("UTF-8", encoding.c_str());
  }
  if (conversion == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() + 32, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  std::size_t written = 0;
  bool whole = true;
  for (;;) {
    char* at = out.data() + written;
    std::size_t out_left = out.size() - written;
    const std::size_t done = ::iconv(conversion, &in, &in_left, &at, &out_left);
    written = static_cast<std::size_t>(at - out.data());
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno != E2BIG) {
      whole = false;
      break;
    }
    out.resize(written + in_left * 2 + 32);
  }
  ::iconv_close(conversion);
  if (!whole) return std::nullopt;
  out.resize(written);
  return out;
}

// `text` (read as a C string: to its first NUL) without its first
// `encoding` header line, found as git finds it where it rewrites the
// header of a commit it converted: line by line up to the first empty
// line, the line ended by a line feed.
std::string without_encoding_line(std::string text) {
  text.resize(std::min(text.size(), text.find('\0')));
  static constexpr std::string_view kKey = "encoding ";
  std::size_t at = 0;
  while (text.compare(at, kKey.size(), kKey) != 0) {
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string::npos) return text;
    at = feed + 1;
    if (at < text.size() && text[at] == '\n') return text;
  }
  const std::size_t feed = text.find('\n', at);
  if (feed == std::string::npos) return text;
  text.erase(at, feed + 1 - at);
  return text;
}

// git's log reading the header of `text` (its terminating NUL at
// text.size(); NULs may stand within): line by line, a line ended by a line
// feed or a NUL, up to the first empty line or a line that starts at a NUL.
// A line that runs to the terminating NUL is read on past it.
HeaderAsGitReadsIt scan_header(std::string_view text, bool converted) {
  HeaderAsGitReadsIt read;
  read.converted = converted;
  const std::size_t end = text.size();
  const auto at = [&](std::size_t k) { return k < end ? text[k] : '\0'; };
  std::size_t i = 0;
  for (;;) {
    if (i > end) {
      read.past_its_end = true;
      return read;
    }
    if (at(i) == '\0' || at(i) == '\n') return read;
    std::size_t eol = i;
    while (at(eol) != '\0' && at(eol) != '\n') ++eol;
    if (text.substr(i, eol - i).starts_with("committer ")) read.committer_line = true;
    i = eol + 1;
  }
}

// The committer time of each commit given on its standard input, as git's
// log reads it. Formatted text is written in the log's output encoding,
// which the configuration may set to one whose digits are no ASCII.
const std::vector<std::string> kFormattedTimes = {"-c",         "i18n.logOutputEncoding=UTF-8", "rev-list",
                                                  "--no-walk=unsorted", "--stdin", "--format=%ct"};

// The formatted times of `names`, asked of git.
RepositoryAnswer formatted_times(HistoryQueries& queries, std::string_view names, std::string_view doing) {
  return queries.ask({.command = kFormattedTimes, .label = kEvidenceTimesQuery, .doing = doing, .input = names});
}

}  // namespace

HeaderAsGitReadsIt header_as_git_log_reads_it(std::string_view commit) {
  const std::optional<std::string_view> encoding = encoding_header(commit);
  if (!encoding) return scan_header(commit, false);
  const std::string_view text = commit.substr(0, commit.find('\0'));
  if (same_encoding(*encoding, "UTF-8")) return scan_header(without_encoding_line(std::string(text)), false);
  std::optional<std::string> converted = converted_to_utf8(text, std::string(*encoding));
  if (!converted) return scan_header(commit, false);
  return scan_header(without_encoding_line(std::move(*converted)), true);
}

Result<CommitterTimes, GitUnanswered> read_committer_times(HistoryQueries& queries, std::string_view names) {
  CommitterTimes times;
  if (names.empty()) return times;
  // Side by side: the times as git's log reads them, and the raw objects,
  // for how many committer lines each writes (where it is more than one,
  // the time is not the object's to say, whatever git picks) and how git
  // reads each header.
  constexpr std::string_view kReading = "reading the committer times of the commits that add runs";
  RepositoryAnswer formatted;
  RepositoryAnswer raw;
  platform::run_beside([&] { formatted = formatted_times(queries, names, kReading); },
                       [&] {
                         raw = queries.ask({.command = {"cat-file", "--batch"},
                                            .label = kEvidenceObjectsQuery,
                                            .doing = "reading the commits that add runs",
                                            .input = names});
                       });
  if (raw.outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(raw.unanswered));
  // What the header of each commit gives, read from its bytes: a commit
  // whose header git reads within its end takes git's shared answer; one
  // whose header git reads past its end gives none of its own where its
  // header holds no committer line, and is asked alone where it does (a
  // git that read no other commit has none of theirs in its memory).
  std::string within;
  std::vector<std::string> alone;
  bool any_past_end = false;
  for_each_batch_answer(raw.output, [&](std::string_view name, std::string_view type, std::string_view bytes) {
    if (type != "commit") return;
    CommitterTime time;
    if (committer_lines(bytes) > 1) {
      time.kind = CommitterTime::Kind::SeveralCommitterLines;
    } else if (const HeaderAsGitReadsIt header = header_as_git_log_reads_it(bytes); !header.past_its_end) {
      (within += name) += '\n';
    } else {
      any_past_end = true;
      if (header.committer_line) alone.emplace_back(name);
    }
    times.emplace(std::string(name), time);
  });
  // Where git failed, a commit whose header it read past its end may have
  // made it (its memory past the end is anything): the others are asked
  // again without it.
  if (formatted.outcome != RepositoryAnswer::Outcome::Answered && any_past_end)
    formatted = formatted_times(queries, within, kReading);
  if (formatted.outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(formatted.unanswered));
  // Only the commits asked: a time printed for another is none of theirs.
  const auto take = [&](std::string_view output, const std::set<std::string_view>& asked) {
    for (const auto& [name, seconds] : parse_formatted_times(output))
      if (seconds && asked.count(name) != 0) times[name] = {CommitterTime::Kind::Read, *seconds};
  };
  std::set<std::string_view> shared;
  for (std::string_view rest = within; !rest.empty(); rest.remove_prefix(rest.find('\n') + 1))
    shared.insert(rest.substr(0, rest.find('\n')));
  take(formatted.output, shared);
  for (const std::string& name : alone) {
    RepositoryAnswer own = formatted_times(queries, name + "\n", "reading the committer time of a commit alone");
    if (own.outcome != RepositoryAnswer::Outcome::Answered) return fail(std::move(own.unanswered));
    take(own.output, {name});
  }
  return times;
}

}  // namespace vantorel::repository
