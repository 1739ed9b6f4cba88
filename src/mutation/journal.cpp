#include "mutation/journal.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <set>

#include "base/decimal.hpp"
#include "digest/sha256.hpp"
#include "mutation/confined_ops.hpp"
#include "platform/directory.hpp"
#include "platform/writer_liveness.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"

namespace vantorel::mutation {

namespace fs = std::filesystem;
using platform::OsError;

namespace {

constexpr std::string_view kHeaderName = "vantorel-mutation-journal ";
constexpr std::string_view kHeaderV1 = "vantorel-mutation-journal 1\n";
constexpr std::string_view kHeaderV2 = "vantorel-mutation-journal 2 ";
// The longest first line: the name, "2 ", two 20-digit numbers, a blank and a newline.
constexpr std::size_t kMaxFirstLine = kHeaderV2.size() + 20 + 1 + 20 + 1;
constexpr std::string_view kChecksumField = "sha256 64\n";
constexpr std::size_t kDigestLength = 64;
// The checksum field: its name and length line, the digest, the newline.
constexpr std::size_t kChecksumLength = kChecksumField.size() + kDigestLength + 1;
// The pieces in which a journal's body is checked without being held.
constexpr std::size_t kCheckPiece = std::size_t{1} << 20;

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ' ';
  out += std::to_string(value.size());
  out += '\n';
  out += value;
  out += '\n';
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == kDigestLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path an apply can write: plain relative components, none of them the
// repository's git metadata, each a name the system can hold.
bool is_target_path(std::string_view path) {
  auto parts = relative_components(path);
  return parts && std::none_of(parts->begin(), parts->end(), [](const std::string& p) {
           return p == ".git" || p.size() > kMaxJournalNameBytes;
         });
}

struct Field {
  std::string_view name;
  std::string_view value;
};

// Reads "name length\nbytes\n" fields off the front of a text.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : rest_(text) {}
  bool done() const { return rest_.empty(); }

  std::optional<Field> next() {
    const std::size_t blank = rest_.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    Field field;
    field.name = rest_.substr(0, blank);
    std::size_t at = blank + 1;
    std::size_t digits = 0;
    std::uint64_t length = 0;
    while (at + digits < rest_.size() && rest_[at + digits] >= '0' && rest_[at + digits] <= '9') {
      if (digits == 19) return std::nullopt;  // no journal is that long
      length = length * 10 + static_cast<std::uint64_t>(rest_[at + digits] - '0');
      ++digits;
    }
    if (digits == 0 || (digits > 1 && rest_[at] == '0')) return std::nullopt;
    at += digits;
    if (at >= rest_.size() || rest_[at] != '\n') return std::nullopt;
    ++at;
    // The value and its newline must both be there: sized by what was read.
    if (length >= rest_.size() - at) return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(length);
    if (rest_[at + size] != '\n') return std::nullopt;
    field.value = rest_.substr(at, size);
    rest_.remove_prefix(at + size + 1);
    return field;
  }

  // The next field when it has this name; nothing (and nothing read) otherwise.
  std::optional<Field> next_if(std::string_view name) {
    FieldReader probe = *this;
    auto field = probe.next();
    if (!field || field->name != name) return std::nullopt;
    *this = probe;
    return field;
  }

 private:
  std::string_view rest_;
};

// A decimal number without leading zeros, of at most 19 digits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.size() > 19) return std::nullopt;
  return parse_plain_decimal(text);
}

std::optional<std::uint32_t> parse_process(std::string_view text) {
  const auto value = parse_count(text);
  if (!value || *value == 0 || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// What a journal's first line says.
struct FirstLine {
  int version = 1;
  std::size_t size = 0;      // the line's own bytes
  std::uint64_t length = 0;  // version 2: the whole journal's bytes
  std::uint64_t head = 0;    // version 2: the head's bytes
};

// Reads the first line off the journal's first bytes (all of them, or at
// least kMaxFirstLine): nothing past them is needed to know the journal's
// version and, from version 2 on, its size.
Result<FirstLine, std::string> decode_first_line(std::string_view bytes) {
  if (bytes.substr(0, kHeaderName.size()) != kHeaderName) return fail(std::string("not a journal"));
  if (bytes.substr(0, kHeaderV1.size()) == kHeaderV1) return FirstLine{1, kHeaderV1.size(), 0, 0};
  // "2", then a blank and the lengths.
  const std::string_view version = bytes.substr(kHeaderName.size(), 2);
  if (version.empty() || version[0] != '2' || (version.size() == 2 && version[1] >= '0' && version[1] <= '9'))
    return fail(std::string("unsupported version"));
  if (bytes.substr(0, kHeaderV2.size()) != kHeaderV2) return fail(std::string("malformed header"));
  const std::string_view rest = bytes.substr(kHeaderV2.size(), kMaxFirstLine - kHeaderV2.size());
  const std::size_t end = rest.find('\n');
  const std::size_t blank = rest.substr(0, end).find(' ');
  if (end == std::string_view::npos || blank == std::string_view::npos)
    return fail(std::string("malformed header"));
  const auto length = parse_count(rest.substr(0, blank));
  const auto head = parse_count(rest.substr(blank + 1, end - blank - 1));
  if (!length || !head) return fail(std::string("malformed header"));
  FirstLine line{2, kHeaderV2.size() + end + 1, *length, *head};
  // The head and the checksum lie within the length, and a head names a few paths.
  if (line.head > kMaxJournalHeadBytes || line.length < line.size + line.head + kChecksumLength)
    return fail(std::string("malformed header"));
  return line;
}

// A journal of version 2 is exactly as long as its first line says; none is
// larger than its writers make. Version 1 names no size of its own.
std::optional<std::string> size_damage(const FirstLine& line, std::uint64_t size) {
  if (line.version == 1) {
    if (size <= kMaxJournalBytes) return std::nullopt;
    return std::string("longer than its header says");
  }
  if (size != line.length) return std::string(size > line.length ? "longer than its header says" : "cut short");
  if (size > kMaxJournalBytes) return std::string("larger than any apply writes");
  return std::nullopt;
}

// The fields every journal opens with: its writer, (from version 2) the
// processes that began to roll it back, the directories the apply may make.
Result<void, std::string> read_processes_and_directories(FieldReader& reader, ApplyJournal& journal,
                                                         bool with_restorers) {
  const auto writer = reader.next_if("writer");
  const auto process = writer ? parse_process(writer->value) : std::nullopt;
  if (!process) return fail(std::string("no valid writer"));
  journal.writer = *process;
  while (with_restorers) {
    const auto restorer = reader.next_if("restorer");
    if (!restorer) break;
    const auto id = parse_process(restorer->value);
    if (!id) return fail(std::string("malformed field"));
    if (journal.restorers.size() == kMaxJournalRestorers) return fail(std::string("too many restorers"));
    journal.restorers.push_back(*id);
  }
  while (const auto directory = reader.next_if("directory")) {
    if (!is_target_path(directory->value)) return fail(std::string("invalid path"));
    if (journal.directories.size() == kMaxJournalDirectories) return fail(std::string("too many directories"));
    journal.directories.emplace_back(directory->value);
  }
  return {};
}

// The journal's fields up to the bytes of version 2's body: the processes,
// the directories, then for each target its path (a new one, one an apply
// can write), its state from before and the digest of what the apply
// writes. Version 1 holds the bytes from before beside the path ("before",
// or "absent"); version 2 says "absent" alone, and a target without it gets
// empty bytes, which the body fills.
Result<ApplyJournal, std::string> decode_fields(std::string_view fields, int version) {
  ApplyJournal journal;
  FieldReader reader(fields);
  VANTOREL_TRY(read_processes_and_directories(reader, journal, version == 2));
  std::set<std::string, std::less<>> seen;
  while (!reader.done()) {
    const auto path = reader.next_if("target");
    if (!path) return fail(std::string("malformed field"));
    if (!is_target_path(path->value)) return fail(std::string("invalid path"));
    if (!seen.emplace(path->value).second) return fail(std::string("duplicate target"));
    if (journal.targets.size() == kMaxJournalTargets) return fail(std::string("too many targets"));
    JournalTarget target;
    target.path = std::string(path->value);
    const auto before = version == 1 ? reader.next_if("before") : std::nullopt;
    const auto absent = before ? std::nullopt : reader.next_if("absent");
    if (before) {
      target.before = std::string(before->value);
    } else if (absent ? !absent->value.empty() : version == 1) {
      return fail(std::string("malformed field"));
    } else if (!absent) {
      target.before = std::string();
    }
    const auto after = reader.next_if("after");
    if (!after || !is_lower_hex_digest(after->value)) return fail(std::string("malformed field"));
    target.after_digest = std::string(after->value);
    journal.targets.push_back(std::move(target));
  }
  return journal;
}

// The fields of version 2's body: one per target that was present.
std::size_t present_befores(const ApplyJournal& head) {
  return static_cast<std::size_t>(std::count_if(head.targets.begin(), head.targets.end(),
                                                [](const JournalTarget& target) { return target.before.has_value(); }));
}

// Reads from `read` until `buffer` holds `size` bytes or the journal ends.
Result<void, OsError> read_pieces_up_to(const JournalPieceReader& read, std::string& buffer, std::size_t size) {
  std::size_t have = buffer.size();
  buffer.resize(std::max(size, have));
  while (have < size) {
    auto n = read(buffer.data() + have, size - have);
    if (!n) {
      buffer.resize(have);
      return fail(n.error());
    }
    if (*n == 0) break;
    have += *n;
  }
  buffer.resize(have);
  return {};
}

JournalReadError damaged(std::string damage) { return JournalReadError{std::nullopt, std::move(damage)}; }

// Reads a journal's first line into `held` (at most kMaxFirstLine bytes, so
// that no size it states is trusted before it is judged) and judges it, and
// the journal's `size` against what it says.
Result<FirstLine, JournalReadError> read_first_line(std::uint64_t size, const JournalPieceReader& read,
                                                    std::string& held) {
  if (auto got = read_pieces_up_to(read, held, static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxFirstLine)));
      !got)
    return fail(JournalReadError{got.error(), {}});
  auto line = decode_first_line(held);
  if (!line) return fail(damaged(std::move(line).error()));
  if (auto damage = size_damage(*line, size)) return fail(damaged(std::move(*damage)));
  return *line;
}

// Opens the journal as a regular file; nothing when absent. An apply only
// ever renames a regular file into place, so anything else there (a link,
// which is not followed, a directory, a pipe) is no journal of its making.
Result<std::optional<platform::InputFile>, JournalReadError> open_journal(const JournalPlace& place) {
  auto file = place.directory.open_file(place.journal_name);
  if (!file) {
    if (file.error().code == ENOENT) return std::optional<platform::InputFile>();
    if (file.error().code == ELOOP) return fail(damaged("a symbolic link"));
    return fail(JournalReadError{file.error(), {}});
  }
  if (file->metadata().type != platform::FileType::File) return fail(damaged("not a regular file"));
  return std::optional<platform::InputFile>(std::move(file).value());
}

// Reads the fields of a journal's body as they stream by, in pieces of any
// size: `fields` times "before {length}\n{bytes}\n" filling exactly
// `length` bytes, each length as a field's (digits without a leading zero).
// The one judge of a body: decode_journal gives it the body whole and keeps
// the values (into `values`, one string per field); the check that
// "validate" makes gives it pieces and keeps none.
class BodyReader {
 public:
  BodyReader(std::size_t fields, std::uint64_t length, std::vector<std::string>* values = nullptr)
      : wanted_(fields), left_(length), values_(values) {}

  void add(std::string_view bytes) {
    while (!bytes.empty() && sound_) {
      if (state_ == State::Value) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(value_left_, bytes.size()));
        if (values_ != nullptr) values_->back().append(bytes.substr(0, n));
        value_left_ -= n;
        left_ -= n;
        bytes.remove_prefix(n);
        if (value_left_ == 0) state_ = State::Newline;
        continue;
      }
      const char c = bytes.front();
      bytes.remove_prefix(1);
      --left_;
      step(c);
    }
  }

  // Every field was there, whole, and nothing follows them.
  bool whole() const { return sound_ && state_ == State::Name && matched_ == 0 && fields_ == wanted_; }

 private:
  static constexpr std::string_view kOpening = "before ";
  enum class State { Name, Digits, Value, Newline };

  void step(char c) {
    switch (state_) {
      case State::Name:
        if (fields_ == wanted_ || c != kOpening[matched_]) {
          sound_ = false;
        } else if (++matched_ == kOpening.size()) {
          state_ = State::Digits;
          digits_ = 0;
          length_ = 0;
        }
        return;
      case State::Digits:
        if (c >= '0' && c <= '9') {
          // As many digits as a field reader takes, without a leading zero.
          if (digits_ == 19 || (digits_ == 1 && length_ == 0)) {
            sound_ = false;
            return;
          }
          length_ = length_ * 10 + static_cast<std::uint64_t>(c - '0');
          ++digits_;
          return;
        }
        // The value and its newline must both lie within the body.
        if (digits_ == 0 || c != '\n' || length_ >= left_) {
          sound_ = false;
          return;
        }
        value_left_ = length_;
        if (values_ != nullptr) values_->emplace_back().reserve(static_cast<std::size_t>(length_));
        state_ = length_ == 0 ? State::Newline : State::Value;
        return;
      case State::Value:
        return;
      case State::Newline:
        if (c != '\n') {
          sound_ = false;
          return;
        }
        ++fields_;
        matched_ = 0;
        state_ = State::Name;
        return;
    }
  }

  std::size_t wanted_;
  std::uint64_t left_;  // bytes of the body not yet seen
  State state_ = State::Name;
  bool sound_ = true;
  std::size_t fields_ = 0;
  std::size_t matched_ = 0;  // of the opening
  std::size_t digits_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t value_left_ = 0;
  std::vector<std::string>* values_;
};

// Opens the journal and reads its first line, deciding on its size from it:
// the line's bytes and what it says, or the reason the journal is refused.
struct Opened {
  platform::InputFile file;
  std::string bytes;
  FirstLine line;
};
Result<std::optional<Opened>, JournalReadError> open_and_check(const JournalPlace& place) {
  auto opened = open_journal(place);
  if (!opened) return fail(std::move(opened).error());
  if (!*opened) return std::optional<Opened>();
  platform::InputFile& file = **opened;
  std::string bytes;
  auto line = read_first_line(
      file.metadata().size, [&](char* into, std::size_t room) { return file.read(into, room); }, bytes);
  if (!line) return fail(std::move(line).error());
  return std::optional<Opened>(Opened{std::move(file), std::move(bytes), *line});
}

// What stands at a target and cannot be ours (a link, a directory, another
// kind of entry, on the way or at the end) is someone else's.
bool is_foreign_entry(const OsError& error) {
  return error.code == ELOOP || error.code == ENOTDIR || error.code == EISDIR || error.code == EINVAL;
}

// The journal stays for the next request to try again; when what stops it
// cannot be fixed (a name the system refuses, say), a person decides.
std::string rollback_failure(const OsError& error, const fs::path& journal) {
  return "unfinished apply could not be rolled back: " + error.text() +
         "; the next request that takes the lock tries again: fix what stops it, or check the work tree, then "
         "remove " +
         journal.string();
}

// The temporary siblings that the processes left beside the targets when
// they ended half-way through a replace. Each directory that holds a target
// is listed once, whatever the number of targets and processes. Only what
// an ended writer left goes: an id the journal names may belong to another
// process since, one that writes without the lock ("dashboard.write"), whose
// temporary is its work in progress; this process's own are known ended.
// Nor does anything git tracks, or anything at all when git cannot say
// (`tracked`): a file of such a name that was committed is the repository's.
// What is kept for that is added to `unjudged`, for the answer to name.
Result<void, OsError> remove_temporaries(const fs::path& root, const std::vector<JournalTarget>& targets,
                                         const std::set<std::uint32_t>& processes,
                                         const repository::GitFacts& tracked, std::set<std::string>& unjudged) {
  std::map<std::string_view, std::vector<std::string>> by_directory;
  for (const JournalTarget& target : targets) {
    const std::string_view path = target.path;
    const std::size_t slash = path.rfind('/');
    by_directory[slash == std::string_view::npos ? std::string_view() : path.substr(0, slash)].push_back(target.path);
  }
  const std::uint32_t self = platform::process_id();
  for (const auto& [directory, paths] : by_directory) {
    auto ended = [&, directory = directory](const platform::Directory::TemporarySibling& sibling) {
      if (processes.count(sibling.writer.process) == 0) return false;
      if (sibling.writer.process != self &&
          platform::writer_may_run(sibling.directory, sibling.entry, sibling.writer))
        return false;
      const std::string path =
          directory.empty() ? std::string(sibling.entry) : std::string(directory) + "/" + std::string(sibling.entry);
      const std::optional<bool> is_tracked = tracked.tracks_at_or_below(path);
      if (!is_tracked) unjudged.insert(path);
      return is_tracked && !*is_tracked;
    };
    auto cleaned = remove_temporary_siblings_confined(root, paths, ended);
    if (!cleaned && !is_foreign_entry(cleaned.error())) return fail(cleaned.error());
  }
  return {};
}

TargetUndo state_of(const std::optional<std::string>& current, const JournalTarget& target) {
  if (current == target.before) return TargetUndo::Unchanged;
  if (!current || digest::sha256_hex(*current) != target.after_digest) return TargetUndo::Foreign;
  return TargetUndo::Restored;
}

// "'a', 'b'", sorted.
std::string quoted_list(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const std::string& path : paths) {
    if (!out.empty()) out += ", ";
    out += '\'' + path + '\'';
  }
  return out;
}

}  // namespace

std::string encode_journal(const ApplyJournal& journal) {
  std::string head;
  append_field(head, "writer", std::to_string(journal.writer));
  for (std::uint32_t restorer : journal.restorers) append_field(head, "restorer", std::to_string(restorer));
  for (const std::string& directory : journal.directories) append_field(head, "directory", directory);
  std::string body;
  for (const JournalTarget& target : journal.targets) {
    append_field(head, "target", target.path);
    if (target.before) {
      append_field(body, "before", *target.before);
    } else {
      append_field(head, "absent", "");
    }
    append_field(head, "after", target.after_digest);
  }
  const std::string head_length = std::to_string(head.size());
  // The length counts its own digits: the first count of digits that gives
  // a length of that many digits.
  std::uint64_t length = 0;
  for (std::size_t digits = 1;; ++digits) {
    length = kHeaderV2.size() + digits + 1 + head_length.size() + 1 + head.size() + body.size() + kChecksumLength;
    if (std::to_string(length).size() == digits) break;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  out += kHeaderV2;
  out += std::to_string(length);
  out += ' ';
  out += head_length;
  out += '\n';
  out += head;
  out += body;
  const std::string digest = digest::sha256_hex(out);
  out += kChecksumField;
  out += digest;
  out += '\n';
  return out;
}

Result<ApplyJournal, std::string> decode_journal(std::string_view bytes) {
  auto line_read = decode_first_line(bytes);
  if (!line_read) return fail(std::move(line_read).error());
  const FirstLine line = std::move(line_read).value();
  if (auto damage = size_damage(line, bytes.size())) return fail(std::move(*damage));
  if (bytes.size() < line.size + kChecksumLength) return fail(std::string("cut short"));
  const std::string_view covered = bytes.substr(0, bytes.size() - kChecksumLength);
  const std::string_view checksum = bytes.substr(covered.size());
  if (checksum.substr(0, kChecksumField.size()) != kChecksumField || checksum.back() != '\n')
    return fail(std::string("cut short"));
  const std::string_view digest = checksum.substr(kChecksumField.size(), kDigestLength);
  if (!is_lower_hex_digest(digest) || digest != digest::sha256_hex(covered))
    return fail(std::string("checksum mismatch"));
  if (line.version == 1) return decode_fields(covered.substr(line.size), 1);

  const std::size_t head_size = static_cast<std::size_t>(line.head);
  auto journal_read = decode_fields(covered.substr(line.size, head_size), 2);
  if (!journal_read) return fail(std::move(journal_read).error());
  ApplyJournal journal = std::move(journal_read).value();
  const std::string_view body = covered.substr(line.size + head_size);
  std::vector<std::string> befores;
  BodyReader reader(present_befores(journal), body.size(), &befores);
  reader.add(body);
  if (!reader.whole()) return fail(std::string("malformed field"));
  std::size_t next = 0;
  for (JournalTarget& target : journal.targets)
    if (target.before) target.before = std::move(befores[next++]);
  return journal;
}

Result<std::optional<ApplyJournal>, JournalReadError> read_journal(const JournalPlace& place) {
  auto opened_read = open_and_check(place);
  if (!opened_read) return fail(std::move(opened_read).error());
  std::optional<Opened> opened = std::move(opened_read).value();
  if (!opened) return std::optional<ApplyJournal>();
  // A journal of version 2 holds exactly what its first line says now; one
  // of version 1 says nothing of its size and is read whole, within the most
  // its writers could have left.
  const std::uint64_t rest = opened->line.version == 1 ? UINT64_MAX : opened->line.length - opened->bytes.size();
  auto tail = opened->file.read_to_end(rest);
  if (!tail) return fail(JournalReadError{tail.error(), {}});
  opened->bytes += *tail;
  auto journal = decode_journal(opened->bytes);
  if (!journal) return fail(damaged(std::move(journal).error()));
  return std::optional<ApplyJournal>(std::move(journal).value());
}

Result<JournalSummary, JournalReadError> check_journal(std::uint64_t size, const JournalPieceReader& read) {
  std::string held;
  auto line_read = read_first_line(size, read, held);
  if (!line_read) return fail(std::move(line_read).error());
  const FirstLine line = *line_read;
  if (line.version == 1) {
    // No head of its own: its paths lie between the bytes from before.
    if (auto got = read_pieces_up_to(read, held, static_cast<std::size_t>(size)); !got)
      return fail(JournalReadError{got.error(), {}});
    auto journal = decode_journal(held);
    if (!journal) return fail(damaged(std::move(journal).error()));
    JournalSummary summary;
    for (const JournalTarget& target : journal->targets) summary.targets.push_back(target.path);
    return summary;
  }

  // The first line and the head are held; the body streams through the
  // hasher and the check of its fields; the seal is held last.
  const std::size_t head_end = static_cast<std::size_t>(line.size + line.head);
  if (auto got = read_pieces_up_to(read, held, head_end); !got) return fail(JournalReadError{got.error(), {}});
  if (held.size() < head_end) return fail(damaged("cut short"));
  // The first line was read in a piece that may reach past a short head.
  std::string early = held.substr(head_end);
  held.resize(head_end);
  std::size_t early_given = 0;
  const JournalPieceReader rest = [&](char* buffer, std::size_t room) -> Result<std::size_t, OsError> {
    if (early_given == early.size()) return read(buffer, room);
    const std::size_t n = std::min(room, early.size() - early_given);
    std::copy_n(early.data() + early_given, n, buffer);
    early_given += n;
    return n;
  };
  digest::Sha256 hasher;
  hasher.update(held);
  auto head = decode_fields(std::string_view(held).substr(line.size), 2);
  const std::uint64_t covered = line.length - kChecksumLength;
  BodyReader body(head ? present_befores(*head) : 0, covered - head_end);
  std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(covered - head_end, kCheckPiece)), '\0');
  for (std::uint64_t at = head_end; at < covered;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(covered - at, piece.size()));
    auto n = rest(piece.data(), wanted);
    if (!n) return fail(JournalReadError{n.error(), {}});
    if (*n == 0) return fail(damaged("cut short"));
    const std::string_view got(piece.data(), *n);
    hasher.update(got);
    body.add(got);
    at += *n;
  }
  std::string seal;
  if (auto got = read_pieces_up_to(rest, seal, kChecksumLength); !got) return fail(JournalReadError{got.error(), {}});
  // In the order decode_journal finds them.
  if (seal.size() < kChecksumLength || seal.substr(0, kChecksumField.size()) != kChecksumField || seal.back() != '\n')
    return fail(damaged("cut short"));
  const std::string_view digest = std::string_view(seal).substr(kChecksumField.size(), kDigestLength);
  if (!is_lower_hex_digest(digest) || digest != hasher.finish_hex()) return fail(damaged("checksum mismatch"));
  if (!head) return fail(damaged(std::move(head).error()));
  if (!body.whole()) return fail(damaged("malformed field"));
  JournalSummary summary;
  for (const JournalTarget& target : head->targets) summary.targets.push_back(target.path);
  return summary;
}

Result<std::optional<JournalSummary>, JournalReadError> read_journal_summary(const JournalPlace& place) {
  auto opened = open_journal(place);
  if (!opened) return fail(std::move(opened).error());
  if (!*opened) return std::optional<JournalSummary>();
  platform::InputFile& file = **opened;
  auto summary = check_journal(file.metadata().size, [&file](char* buffer, std::size_t size) {
    return file.read(buffer, size);
  });
  if (!summary) return fail(std::move(summary).error());
  return std::optional<JournalSummary>(std::move(summary).value());
}

Result<TargetUndo, OsError> target_state(const fs::path& root, const JournalTarget& target) {
  auto current = read_confined(root, target.path);
  if (!current) {
    if (is_foreign_entry(current.error())) return TargetUndo::Foreign;
    return fail(current.error());
  }
  return state_of(*current, target);
}

Result<TargetUndo, OsError> undo_target(const fs::path& root, const JournalTarget& target) {
  auto current = read_confined(root, target.path);
  if (!current) return fail(current.error());
  const TargetUndo state = state_of(*current, target);
  if (state != TargetUndo::Restored) return state;
  auto restored = target.before ? replace_confined(root, target.path, *target.before) : remove_confined(root, target.path);
  if (!restored) return fail(restored.error());
  return TargetUndo::Restored;
}

std::string recovered_message(const RecoveredApply& recovered) {
  // Temporaries of ended writers that stay because git cannot say whether
  // it tracks them: named, since nothing else will say it.
  std::string kept;
  if (!recovered.kept.empty())
    kept = "; kept " + quoted_list(recovered.kept) +
           ", temporaries of its writers, since whether git tracks them cannot be told: " + recovered.kept_because;
  if (recovered.restored.empty() && recovered.removed.empty() && !recovered.changed.empty())
    return "unfinished apply not rolled back, since " + quoted_list(recovered.changed) +
           " changed after it: " + quoted_list(recovered.left) + " left as they are, for you to check" + kept;
  std::string done;
  if (!recovered.restored.empty()) done += "; restored " + quoted_list(recovered.restored);
  if (!recovered.removed.empty()) done += "; removed " + quoted_list(recovered.removed);
  if (!recovered.changed.empty()) done += "; left " + quoted_list(recovered.changed) + " as they are, changed after it";
  if (done.empty()) done = "; nothing was left to restore";
  return "unfinished apply rolled back: " + done.substr(2) + kept;
}

std::string unfinished_apply_message(const JournalSummary& summary) {
  return "unfinished apply: the next request that takes the lock restores " + quoted_list(summary.targets) +
         " to their state before it, or leaves them all as they are if any changed after it; commit none of them "
         "before then";
}

std::string damaged_journal_message(const std::string& damage, const fs::path& journal) {
  // Whole journals are renamed into place, so this one was changed since;
  // what the tree held before cannot be known from it.
  return "unfinished apply journal is damaged (" + damage + "); check the work tree, then remove " + journal.string();
}

std::optional<std::string> unfinished_apply_notice(const JournalPlace& place) {
  Result<std::optional<JournalSummary>, JournalReadError> summary = std::optional<JournalSummary>();
  try {
    summary = read_journal_summary(place);
  } catch (const std::bad_alloc&) {
    summary = fail(JournalReadError{OsError{ENOMEM}, {}});
  }
  if (!summary) {
    if (summary.error().os) return "unfinished apply journal cannot be read: " + summary.error().os->text();
    return damaged_journal_message(summary.error().damage, place.directory_path / place.journal_name);
  }
  if (!*summary) return std::nullopt;
  return unfinished_apply_message(**summary);
}

namespace {

Result<std::optional<RecoveredApply>, std::string> recover(const fs::path& root, const RepositoryLock& lock) {
  const JournalPlace& place = lock.place;
  const platform::Directory& directory = place.directory;
  const std::string& name = place.journal_name;
  const fs::path journal_path = place.directory_path / name;
  // A journal cut short never got renamed into place, so no write of the
  // tree had begun: its temporary is all there is to drop. So is that of a
  // recovery that was recording itself.
  auto any = [](const platform::Directory::TemporarySibling&) { return true; };
  if (auto removed = directory.remove_temporary_siblings({name}, any); !removed)
    return fail(rollback_failure(removed.error(), journal_path));
  auto read = read_journal(place);
  if (!read) {
    if (read.error().os) return fail(rollback_failure(*read.error().os, journal_path));
    return fail(damaged_journal_message(read.error().damage, journal_path));
  }
  if (!*read) return std::optional<RecoveredApply>();
  ApplyJournal& journal = **read;

  // Every target is looked at before any is touched: all of the apply is
  // undone, or none of it.
  std::vector<TargetUndo> states;
  states.reserve(journal.targets.size());
  for (const JournalTarget& target : journal.targets) {
    auto state = target_state(root, target);
    if (!state) return fail(rollback_failure(state.error(), journal_path));
    states.push_back(*state);
  }
  const bool foreign = std::find(states.begin(), states.end(), TargetUndo::Foreign) != states.end();
  std::set<std::uint32_t> processes{journal.writer};
  processes.insert(journal.restorers.begin(), journal.restorers.end());
  // Asked only when a temporary of theirs is there.
  const repository::GitFacts tracked =
      repository::load_tracked_paths_on_first_use(repository::open_repository_handle(root));

  RecoveredApply recovered;
  std::set<std::string> unjudged;  // temporaries kept: git cannot say whether it tracks them
  if (foreign) {
    for (std::size_t i = 0; i < journal.targets.size(); ++i) {
      if (states[i] == TargetUndo::Foreign) recovered.changed.push_back(journal.targets[i].path);
      if (states[i] != TargetUndo::Unchanged) recovered.left.push_back(journal.targets[i].path);
    }
  } else {
    // A restore writes temporary siblings named by this process: it is
    // recorded first, so that the next recovery removes them if this one
    // ends half-way. What the processes before it left is removed first,
    // so the journal can name this one alone: however often recoveries are
    // killed, the journal names no more of them.
    bool replacing = false;
    for (std::size_t i = 0; i < journal.targets.size(); ++i)
      replacing = replacing || (states[i] == TargetUndo::Restored && journal.targets[i].before);
    const std::uint32_t self = platform::process_id();
    if (replacing && processes.count(self) == 0) {
      if (auto cleaned = remove_temporaries(root, journal.targets, processes, tracked, unjudged); !cleaned)
        return fail(rollback_failure(cleaned.error(), journal_path));
      journal.restorers = {self};
      if (auto recorded = directory.replace_child(name, encode_journal(journal)); !recorded)
        return fail(rollback_failure(recorded.error(), journal_path));
      processes.insert(self);
    }
    for (std::size_t i = journal.targets.size(); i-- > 0;) {
      if (states[i] != TargetUndo::Restored) continue;
      const JournalTarget& target = journal.targets[i];
      auto undone = undo_target(root, target);
      if (!undone && !is_foreign_entry(undone.error())) return fail(rollback_failure(undone.error(), journal_path));
      if (!undone || *undone == TargetUndo::Foreign) {
        // Changed between the look and the restore.
        recovered.changed.push_back(target.path);
        recovered.left.push_back(target.path);
      } else if (*undone == TargetUndo::Restored) {
        (target.before ? recovered.restored : recovered.removed).push_back(target.path);
      }
    }
  }
  if (auto cleaned = remove_temporaries(root, journal.targets, processes, tracked, unjudged); !cleaned)
    return fail(rollback_failure(cleaned.error(), journal_path));
  if (!unjudged.empty()) {
    recovered.kept.assign(unjudged.begin(), unjudged.end());
    const repository::GitUnanswered* why = tracked.tracked_paths_unanswered();
    recovered.kept_because = why != nullptr ? why->text() : "git could not say what it tracks";
  }
  if (!foreign) {
    std::vector<std::string> directories = journal.directories;
    order_deepest_first(directories);
    for (const std::string& made : directories) {
      auto removed = remove_empty_directory_confined(root, made);
      if (removed) {
        recovered.removed.push_back(made);
        continue;
      }
      // Gone already, or holding someone else's entry, or not a directory of ours.
      if (removed.error().code != ENOENT && removed.error().code != ENOTEMPTY && removed.error().code != EEXIST &&
          !is_foreign_entry(removed.error()))
        return fail(rollback_failure(removed.error(), journal_path));
    }
  }
  if (auto removed = directory.remove_child(name); !removed && removed.error().code != ENOENT)
    return fail(rollback_failure(removed.error(), journal_path));
  if (auto flushed = directory.flush(); !flushed) return fail(rollback_failure(flushed.error(), journal_path));
  return std::optional<RecoveredApply>(std::move(recovered));
}

}  // namespace

Result<std::optional<RecoveredApply>, std::string> recover_unfinished_apply(const fs::path& root,
                                                                            const RepositoryLock& lock) {
  // A journal is read whole, within what its writers make; a memory limit
  // lower than that is the system's refusal like any other, and the answer
  // says so rather than none being given.
  try {
    return recover(root, lock);
  } catch (const std::bad_alloc&) {
    return fail(rollback_failure(OsError{ENOMEM}, lock.place.directory_path / lock.place.journal_name));
  }
}

}  // namespace vantorel::mutation
