#include "repository/source_record.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <utility>

#include "json/reader.hpp"
#include "json/text.hpp"
#include "repository/fingerprint.hpp"

namespace vantorel::repository {
namespace {

constexpr const char* kTooLarge = "too large to hold in memory";

thread_local ReadBudget* current_budget = nullptr;

// A parse the memory ran out for has met the load's bound as surely as one
// stopped by it.
JsonDocument parse_out_of_memory() {
  if (current_budget != nullptr) current_budget->exhaust();
  return fail(std::string(kTooLarge));
}

// True when a read was refused for the size of the file.
bool refused_for_size(const FileReadError& error) {
  return error.kind == FileReadError::Kind::Io && error.os.code == EFBIG;
}

// Notes a file the load's bound kept from being read whole. A file the
// per-file limit refuses would have been refused under any bound: it is not
// one, and tells its own error.
void note_refused_for_bound(const std::filesystem::path& path) {
  Result<platform::FileMetadata, platform::OsError> meta = platform::metadata(path);
  if (meta && meta->size > kMaxRepositoryFileBytes) return;
  current_budget->note_refused(path);
}

// Parses within the current budget; `met_bound` tells whether the parse
// stopped at what was left of it.
JsonDocument parse_within_budget(std::string_view bytes, bool& met_bound);

}  // namespace

ReadBudgetScope::ReadBudgetScope(ReadBudget& budget) : previous_(current_budget) { current_budget = &budget; }

ReadBudgetScope::~ReadBudgetScope() { current_budget = previous_; }

ReadBudget* current_read_budget() { return current_budget; }

SourceRecord SourceRecord::json_record(types::RecordRef reference, std::filesystem::path path, JsonDocument document) {
  return SourceRecord{std::move(reference), std::move(path), std::move(document), std::nullopt,
                      FrontMatterResult(fail(std::string(kNotMarkdownRecord)))};
}

SourceRecord SourceRecord::markdown_record(const std::filesystem::path& root, types::RecordRef reference,
                                           std::filesystem::path path) {
  std::optional<std::string> text = read_repository_text(root, path);
  return markdown_from_text(std::move(reference), std::move(path), std::move(text));
}

SourceRecord SourceRecord::markdown_from_text(types::RecordRef reference, std::filesystem::path path,
                                              std::optional<std::string> text) {
  FrontMatterResult front_matter =
      text ? read_front_matter(*text) : FrontMatterResult(fail(std::string(kUnableToReadRecord)));
  return SourceRecord{std::move(reference), std::move(path), JsonDocument(fail(std::string(kNotJsonRecord))),
                      std::move(text), std::move(front_matter)};
}

Result<std::string, std::string> read_repository_bytes(const std::filesystem::path& root, const std::filesystem::path& path) {
  return read_repository_bytes(ConfinedRoot(root), path);
}

Result<std::string, std::string> read_repository_bytes(const ConfinedRoot& root, const std::filesystem::path& path) {
  try {
    std::uint64_t limit = kMaxRepositoryFileBytes;
    if (current_budget != nullptr && current_budget->remaining() < limit) limit = current_budget->remaining();
    Result<std::string, FileReadError> bytes = read_repository_file(root, path, limit);
    if (!bytes) {
      if (limit < kMaxRepositoryFileBytes && refused_for_size(bytes.error())) note_refused_for_bound(path);
      return fail(bytes.error().text());
    }
    if (current_budget != nullptr) current_budget->charge(bytes->size());
    return std::move(bytes).value();
  } catch (const std::bad_alloc&) {
    return fail(std::string(kTooLarge));
  } catch (const std::length_error&) {
    return fail(std::string(kTooLarge));
  }
}

JsonDocument parse_json_document(std::string_view bytes) {
  bool met_bound = false;
  return parse_within_budget(bytes, met_bound);
}

namespace {

JsonDocument parse_within_budget(std::string_view bytes, bool& met_bound) {
  try {
    if (current_budget == nullptr) {
      Result<json::Value, json::Error> parsed = json::parse(bytes);
      if (!parsed) return fail(parsed.error().text());
      return std::move(parsed).value();
    }
    // A few bytes of text can stand for many times their size once parsed
    // (a list of small numbers, 32 bytes each): what the value holds counts
    // against the load's total like the bytes, and a value that would pass
    // it makes its file too large, as a file that would is.
    // A parse stopped at the bound has cost all that was left: the budget
    // stays spent, so no later document is read, let alone parsed, again.
    current_budget->count_parsed(bytes.size());
    json::MemoryBound bound{current_budget->remaining()};
    Result<json::Value, json::Error> parsed = json::parse(bytes, bound);
    if (bound.exceeded) {
      met_bound = true;
      current_budget->exhaust();
      return fail(FileReadError{FileReadError::Kind::Io, platform::OsError{EFBIG}}.text());
    }
    if (!parsed) return fail(parsed.error().text());
    current_budget->charge(bound.held);
    return std::move(parsed).value();
  } catch (const std::bad_alloc&) {
    return parse_out_of_memory();
  } catch (const std::length_error&) {
    return parse_out_of_memory();
  }
}

}  // namespace

JsonDocument parse_repository_json(const std::filesystem::path& path, std::string_view bytes) {
  bool met_bound = false;
  JsonDocument document = parse_within_budget(bytes, met_bound);
  if (met_bound) current_budget->note_refused(path);
  return document;
}

JsonDocument read_json_file(const std::filesystem::path& root, const std::filesystem::path& path) {
  return read_json_file(ConfinedRoot(root), path);
}

JsonDocument read_json_file(const ConfinedRoot& root, const std::filesystem::path& path) {
  Result<std::string, std::string> bytes = read_repository_bytes(root, path);
  if (!bytes) return fail(std::move(bytes).error());
  return parse_repository_json(path, *bytes);
}

std::optional<std::string> read_repository_text(const std::filesystem::path& root, const std::filesystem::path& path) {
  Result<std::string, std::string> bytes = read_repository_bytes(root, path);
  if (!bytes || !json::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace vantorel::repository
