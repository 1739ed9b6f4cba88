// Check 19: whether research metadata is expected, whether it is present,
// readable and of version 1, and then the five trace families. Also the
// references and metadata lists that the families share.
#include "validation/research.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "repository/paths.hpp"
#include "validation/checks.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetadataFile = "research/metadata.json";

// A research document counts as there when it is a regular file, read or
// not: one that could not be taken as text (a byte that is not UTF-8, past
// the read limit) must not make the material look incomplete and so hide
// the metadata's absence.
bool research_document_there(const repository::GovernanceRecords& records, const repository::RepositoryHandle& handle,
                             std::string_view relative) {
  if (repository_text_of(records, handle, relative) != nullptr) return true;
  if (records.unread(handle.root() / fs::path(std::string(relative)))) return true;
  // As the loader admits a file: a regular one, a link to one inside the root.
  const std::optional<fs::path> inside = repository::resolve_within_root(handle.root(), relative);
  std::error_code error;
  return inside && fs::status(*inside, error).type() == fs::file_type::regular;
}

// Only the integer literal 1: not "1", 1.0, 1e0 or -1.
bool is_version_one(const json::Value& metadata) {
  const json::Value* version = metadata.get("version");
  const json::Number* number = version ? version->as_number() : nullptr;
  return number && number->kind() == json::Number::Kind::Unsigned && number->raw_u64() == 1;
}

}  // namespace

void check_research(ValidationContext& context) {
  const repository::GovernanceRecords& records = context.records;
  const repository::RepositoryHandle& handle = context.repository;
  const fs::path metadata_path = layout_path(context, kMetadataFile);
  const bool paper_and_protocol = research_document_there(records, handle, "research/paper.md") &&
                                  research_document_there(records, handle, "research/protocol.md");
  const std::optional<repository::SourceRecord>& record = records.research_metadata;
  // A repository without research material, or with an incomplete one, is not judged.
  if (!record && !paper_and_protocol) return;
  if (!record) {
    push_diagnostic(
        context, error_at(context, "research.metadata-missing", "missing canonical research metadata", metadata_path));
    return;
  }
  const json::Value* metadata = record->document();
  if (metadata == nullptr) {
    // One the load's bound left unread has its own error, and nothing more is known.
    if (!records.unread(record->path)) {
      push_diagnostic(context,
                      error_at(context, "research.metadata-unreadable",
                               "cannot load canonical research metadata: " + record->json.error(), metadata_path));
    }
    return;
  }
  if (!metadata->is_object() || !is_version_one(*metadata)) {
    push_diagnostic(context, error_at(context, "research.metadata-version",
                                      "canonical research metadata version must be 1", metadata_path));
    return;
  }
  const std::string today = context.today_or_now();
  check_research_traces(
      records, handle, *metadata, metadata_path, today,
      [&](types::Diagnostic d) { push_diagnostic(context, std::move(d)); }, &context.searches);
}

void check_research_traces(const repository::GovernanceRecords& records, const repository::RepositoryHandle& handle,
                           const json::Value& metadata, const fs::path& metadata_path, std::string_view today,
                           FunctionRef<void(types::Diagnostic)> report, schema::SearchBudget* searches) {
  schema::SearchBudget own(kRepositorySearchSteps);
  ResearchTrace trace{records, handle, metadata, metadata_path, report, searches != nullptr ? *searches : own};
  // Each family decides on its own; none stops another.
  check_claim_freshness(trace, today);
  check_lifecycle_trace(trace);
  check_benchmark_trace(trace);
  check_threat_trace(trace);
  check_proposed_state_trace(trace);
}

void ResearchTrace::error_at(std::string code, std::string message, const fs::path& path) {
  report(research_error_at(handle, std::move(code), std::move(message), path));
}

void ResearchTrace::metadata_error(std::string code, std::string message) {
  error_at(std::move(code), std::move(message), metadata_path);
}

fs::path ResearchTrace::document_path(std::string_view relative) const {
  return handle.root() / fs::path(std::string(relative));
}

types::Diagnostic research_error_at(const repository::RepositoryHandle& handle, std::string code, std::string message,
                                    const fs::path& path) {
  return types::Diagnostic::error(std::move(code), std::move(message))
      .with_path(repository::display_path(handle.root(), path));
}

const std::string* repository_text_of(const repository::GovernanceRecords& records,
                                      const repository::RepositoryHandle& handle, std::string_view relative) {
  return records.text_of(handle.root() / fs::path(std::string(relative)));
}

ReferenceOutcome resolve_research_reference(const repository::GovernanceRecords& records,
                                            const repository::RepositoryHandle& handle, std::string_view reference) {
  if (reference.empty()) return {ReferenceOutcome::Kind::Missing, nullptr};
  // A NUL byte names no file; the path functions must not see one.
  if (reference.find('\0') != std::string_view::npos) return {ReferenceOutcome::Kind::Missing, nullptr};
  if (!repository::resolve_within_root(handle.root(), reference)) return {ReferenceOutcome::Kind::Escapes, nullptr};
  if (const std::string* text = repository_text_of(records, handle, reference))
    return {ReferenceOutcome::Kind::Found, text};
  if (records.unread(handle.root() / fs::path(std::string(reference)))) return {ReferenceOutcome::Kind::Unread, nullptr};
  return {ReferenceOutcome::Kind::Missing, nullptr};
}

namespace {

void report_escape(ResearchTrace& trace, std::string_view reference) {
  trace.metadata_error("research.path-escape", "research reference escapes the repository: " + std::string(reference));
}

}  // namespace

const std::string* require_research_source(ResearchTrace& trace, std::string_view reference) {
  const ReferenceOutcome outcome = resolve_research_reference(trace.records, trace.handle, reference);
  switch (outcome.kind) {
    case ReferenceOutcome::Kind::Found:
      return outcome.text;
    case ReferenceOutcome::Kind::Missing:
      trace.metadata_error("research.source-missing", "missing research fact source: " + std::string(reference));
      return nullptr;
    case ReferenceOutcome::Kind::Unread:
      return nullptr;
    case ReferenceOutcome::Kind::Escapes:
      report_escape(trace, reference);
      return nullptr;
  }
  return nullptr;
}

bool research_path_exists(ResearchTrace& trace, std::string_view reference) {
  const ReferenceOutcome outcome = resolve_research_reference(trace.records, trace.handle, reference);
  if (outcome.kind == ReferenceOutcome::Kind::Escapes) report_escape(trace, reference);
  return outcome.kind == ReferenceOutcome::Kind::Found || outcome.kind == ReferenceOutcome::Kind::Unread;
}

std::vector<const json::Value*> required_metadata_list(ResearchTrace& trace, const json::Value& object,
                                                       std::string_view key) {
  std::vector<const json::Value*> out;
  const json::Value* member = object.get(key);
  const json::Array* array = member ? member->as_array() : nullptr;
  if (array == nullptr || array->empty()) {
    trace.metadata_error("research.field-invalid",
                         "metadata field '" + std::string(key) + "' must be a non-empty list");
    return out;
  }
  out.reserve(array->size());
  for (const json::Value& element : *array) out.push_back(&element);
  return out;
}

std::optional<std::int64_t> parse_research_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative value, so INT64_MIN itself fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string join_texts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace vantorel::validation
