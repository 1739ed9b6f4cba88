#include "mutation/journal.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

#include "digest/sha256.hpp"
#include "mutation/confined_ops.hpp"

namespace vantorel::mutation {

namespace fs = std::filesystem;
using platform::OsError;

namespace {

constexpr std::string_view kHeaderName = "vantorel-mutation-journal ";
constexpr std::string_view kHeader = "vantorel-mutation-journal 1\n";
constexpr std::string_view kChecksumField = "sha256 64\n";
constexpr std::size_t kDigestLength = 64;
// The checksum field: its name and length line, the digest, the newline.
constexpr std::size_t kChecksumLength = kChecksumField.size() + kDigestLength + 1;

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
// repository's git metadata.
bool is_target_path(std::string_view path) {
  auto parts = relative_components(path);
  return parts && std::none_of(parts->begin(), parts->end(), [](const std::string& p) { return p == ".git"; });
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

std::optional<std::uint32_t> parse_process(std::string_view text) {
  if (text.empty() || text.size() > 10 || text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::size_t component_count(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

// What stands at a target and cannot be ours (a link, a directory, another
// kind of entry, on the way or at the end) is someone else's.
bool is_foreign_entry(const OsError& error) {
  return error.code == ELOOP || error.code == ENOTDIR || error.code == EISDIR || error.code == EINVAL;
}

std::string rollback_failure(const OsError& error) {
  return "unfinished apply could not be rolled back: " + error.text();
}

}  // namespace

std::string encode_journal(const ApplyJournal& journal) {
  std::string out(kHeader);
  append_field(out, "writer", std::to_string(journal.writer));
  for (const std::string& directory : journal.directories) append_field(out, "directory", directory);
  for (const JournalTarget& target : journal.targets) {
    append_field(out, "target", target.path);
    if (target.before) {
      append_field(out, "before", *target.before);
    } else {
      append_field(out, "absent", "");
    }
    append_field(out, "after", target.after_digest);
  }
  const std::string digest = digest::sha256_hex(out);
  out += kChecksumField;
  out += digest;
  out += '\n';
  return out;
}

Result<ApplyJournal, std::string> decode_journal(std::string_view bytes) {
  if (bytes.substr(0, kHeaderName.size()) != kHeaderName) return fail(std::string("not a journal"));
  if (bytes.substr(0, kHeader.size()) != kHeader) return fail(std::string("unsupported version"));
  if (bytes.size() < kHeader.size() + kChecksumLength) return fail(std::string("cut short"));
  const std::string_view covered = bytes.substr(0, bytes.size() - kChecksumLength);
  const std::string_view checksum = bytes.substr(covered.size());
  if (checksum.substr(0, kChecksumField.size()) != kChecksumField || checksum.back() != '\n')
    return fail(std::string("cut short"));
  const std::string_view digest = checksum.substr(kChecksumField.size(), kDigestLength);
  if (!is_lower_hex_digest(digest) || digest != digest::sha256_hex(covered))
    return fail(std::string("checksum mismatch"));

  ApplyJournal journal;
  FieldReader reader(covered.substr(kHeader.size()));
  const auto writer = reader.next_if("writer");
  const auto process = writer ? parse_process(writer->value) : std::nullopt;
  if (!process) return fail(std::string("no valid writer"));
  journal.writer = *process;
  while (const auto directory = reader.next_if("directory")) {
    if (!is_target_path(directory->value)) return fail(std::string("invalid path"));
    journal.directories.emplace_back(directory->value);
  }
  std::set<std::string_view> seen;
  while (!reader.done()) {
    const auto path = reader.next_if("target");
    if (!path) return fail(std::string("malformed field"));
    if (!is_target_path(path->value)) return fail(std::string("invalid path"));
    if (!seen.insert(path->value).second) return fail(std::string("duplicate target"));
    JournalTarget target;
    target.path = std::string(path->value);
    if (const auto before = reader.next_if("before")) {
      target.before = std::string(before->value);
    } else if (const auto absent = reader.next_if("absent"); !absent || !absent->value.empty()) {
      return fail(std::string("malformed field"));
    }
    const auto after = reader.next_if("after");
    if (!after || !is_lower_hex_digest(after->value)) return fail(std::string("malformed field"));
    target.after_digest = std::string(after->value);
    journal.targets.push_back(std::move(target));
  }
  return journal;
}

Result<TargetUndo, OsError> undo_target(const fs::path& root, const JournalTarget& target) {
  auto current = read_confined(root, target.path);
  if (!current) return fail(current.error());
  if (*current == target.before) return TargetUndo::Unchanged;
  if (!current->has_value() || digest::sha256_hex(**current) != target.after_digest) return TargetUndo::Foreign;
  auto restored = target.before ? replace_confined(root, target.path, *target.before) : remove_confined(root, target.path);
  if (!restored) return fail(restored.error());
  return TargetUndo::Restored;
}

Result<void, std::string> recover_unfinished_apply(const fs::path& root, const RepositoryLock& lock) {
  const platform::Directory& directory = lock.directory;
  // A journal cut short never got renamed into place, so no write of the
  // tree had begun: its temporary is all there is to drop.
  if (auto removed = directory.remove_temporary_siblings(kJournalFileName, std::nullopt); !removed)
    return fail(rollback_failure(removed.error()));
  auto present = directory.child_metadata(kJournalFileName);
  if (!present) return fail(rollback_failure(present.error()));
  if (!*present) return {};
  auto bytes = directory.read_child(kJournalFileName);
  if (!bytes) return fail(rollback_failure(bytes.error()));
  auto journal = decode_journal(*bytes);
  if (!journal) {
    // Whole journals are renamed into place, so this one was changed since;
    // what the tree held before cannot be known from it.
    return fail("unfinished apply journal is damaged (" + journal.error() + "); check the work tree, then remove " +
                (lock.directory_path / kJournalFileName).string());
  }

  for (auto target = journal->targets.rbegin(); target != journal->targets.rend(); ++target) {
    auto undone = undo_target(root, *target);
    if (!undone && !is_foreign_entry(undone.error())) return fail(rollback_failure(undone.error()));
    auto cleaned = remove_temporary_siblings_confined(root, target->path, journal->writer);
    if (!cleaned && !is_foreign_entry(cleaned.error())) return fail(rollback_failure(cleaned.error()));
  }
  std::vector<std::string> directories = journal->directories;
  std::stable_sort(directories.begin(), directories.end(), [](const std::string& a, const std::string& b) {
    return component_count(a) > component_count(b);
  });
  for (const std::string& made : directories) {
    auto removed = remove_empty_directory_confined(root, made);
    // Gone already, or holding someone else's entry, or not a directory of ours.
    if (!removed && removed.error().code != ENOENT && removed.error().code != ENOTEMPTY &&
        removed.error().code != EEXIST && !is_foreign_entry(removed.error()))
      return fail(rollback_failure(removed.error()));
  }
  if (auto removed = directory.remove_child(kJournalFileName); !removed && removed.error().code != ENOENT)
    return fail(rollback_failure(removed.error()));
  if (auto flushed = directory.flush(); !flushed) return fail(rollback_failure(flushed.error()));
  return {};
}

}  // namespace vantorel::mutation
