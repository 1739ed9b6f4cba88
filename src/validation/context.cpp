/*
 * Sets up the state that one validation run works on and gives the checks their shared ways to
 * look things up and report. A context starts with the evidence-run ids filled in, while its work
 * records and work-item ids start empty and are filled later in the run. Findings built here get a
 * display path and then enter the context through push_diagnostic. Lookups keep a document that
 * was left unread apart from one that is absent, so that the load's bound does not turn into false
 * errors about missing records.
 */
#include "validation/context.hpp"

#include <algorithm>
#include <utility>

#include "repository/paths.hpp"
#include "types/finding_bounds.hpp"
#include "validation/shared.hpp"
#include "validation/validation.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

std::string ValidationContext::today_or_now() const { return today ? *today : today_utc(); }

ValidationContext load_validation_context(const repository::RepositoryContext& repository,
                                          ValidationOptions options) {
  const repository::RepositoryHandle& handle = repository.repository();
  // The values are matched to the members by position, so this list must keep the declaration
  // order of ValidationContext. The search budget is left out at the end and takes its default, a
  // full budget for each new context.
  ValidationContext context{repository.git(),
                            repository.records(),
                            handle,
                            schema::schema_authority_new(handle.root()),
                            schema::SchemaCache(),
                            types::ValidationFindings(options.bounds),
                            {},
                            {repository.records(), types::RecordKind::EvidenceRun},
                            {repository.records(), types::RecordKind::WorkItem},
                            std::nullopt,
                            std::move(options.verify_graph)};
  for (const repository::SourceRecord& run : context.records.evidence_runs) {
    if (const json::Value* doc = run.document()) {
      // A run without a document or a string id adds nothing, and a repeated id is stored once.
      // Duplicates therefore cannot be seen in this set; check_evidence_runs finds them with a map
      // of its own.
      if (const json::Value* id = doc->get("id"); id && id->is_string()) context.evidence_run_ids.insert(*id->as_string());
    }
  }
  return context;
}

void push_diagnostic(ValidationContext& context, types::Diagnostic diagnostic) {
  // Every finding enters here: a long value it quotes (in its message, or in
  // its field as a member's name) is cut, and only as many are kept as an
  // answer lists, however many a record makes.
  context.diagnostics.add(std::move(diagnostic));
}

// The cache and the search budget belong to the context, so search steps spent on one record leave
// fewer for the records after it.
void validate_against_schema(ValidationContext& context, const json::Value& value, std::string_view schema_name,
                             const fs::path& record_path) {
  // One violation per element of a list of millions is never gathered: each
  // goes through the door as it is found.
  schema::schema_validate(context.schemas, value, schema_name, record_path, context.root(), context.schema_cache,
                          [&](types::Diagnostic d) { push_diagnostic(context, std::move(d)); }, &context.searches);
}

std::string diagnostic_display_path(const ValidationContext& context, const fs::path& path) {
  return repository::display_path(context.root(), path);
}

types::Diagnostic error_at(const ValidationContext& context, std::string code, std::string message,
                           const fs::path& path) {
  return types::Diagnostic::error(std::move(code), std::move(message)).with_path(diagnostic_display_path(context, path));
}

types::Diagnostic warning_at(const ValidationContext& context, std::string code, std::string message,
                             const fs::path& path) {
  return types::Diagnostic::warning(std::move(code), std::move(message))
      .with_path(diagnostic_display_path(context, path));
}

types::Diagnostic info_at(const ValidationContext& context, std::string code, std::string message,
                          const fs::path& path) {
  return types::Diagnostic::info(std::move(code), std::move(message)).with_path(diagnostic_display_path(context, path));
}

std::vector<WorkRecord> collect_work_records(const repository::GovernanceRecords& records) {
  std::vector<WorkRecord> out;
  out.reserve(records.work_items.size());
  for (const repository::SourceRecord& record : records.work_items) {
    // The result can be shorter than the list of records, so the two must not be paired by index.
    // Of three records, one unread and one malformed, two entries come out, one of them with an
    // empty item.
    if (records.unread(record.path)) continue;
    WorkRecord work{record.path, std::nullopt};
    if (const json::Value* doc = record.document()) {
      auto item = types::work_item_from_value(*doc);
      // Why a document does not read as a work item is dropped here; callers see only the empty
      // item, on which render_dashboard fails.
      if (item) work.item = std::move(item).value();
    }
    out.push_back(std::move(work));
  }
  return out;
}

fs::path layout_path(const ValidationContext& context, std::string_view relative) {
  // Joining with an absolute path would discard the root, so `relative` must really be relative.
  return context.root() / fs::path(std::string(relative));
}

const std::string* loaded_text(const ValidationContext& context, std::string_view relative) {
  return context.records.text_of(layout_path(context, relative));
}

Presence RecordIds::find(std::string_view id) const {
  // The set is asked first, so an id it holds is Present whatever was left unread. An id not yet
  // inserted can come out as Absent, so the set must be filled before a check relies on that
  // answer.
  if (ids_.find(id) != ids_.end()) return Presence::Present;
  return records_->unread_record(kind_, id) ? Presence::Unread : Presence::Absent;
}

Presence text_presence(const ValidationContext& context, const fs::path& path) {
  // A null text alone does not prove that the file is missing, hence the second question.
  if (context.records.text_of(path) != nullptr) return Presence::Present;
  return context.records.unread(path) ? Presence::Unread : Presence::Absent;
}

bool report_unreadable_text(ValidationContext& context, std::string_view relative, std::string code) {
  const fs::path file = layout_path(context, relative);
  const std::string* why = context.records.why_unreadable(file);
  // False means that nothing was reported, which covers a file whose text was read.
  if (why == nullptr) return false;
  push_diagnostic(context, error_at(context, std::move(code),
                                    std::string(relative) + " " + *why + "; nothing in it was checked", file));
  return true;
}

const json::Value* judged_document(ValidationContext& context, const repository::SourceRecord& record,
                                   std::string_view code, std::string message) {
  if (const json::Value* document = record.document()) return document;
  // This must come before the error is built, or a record left unread would be reported a second
  // time under the caller's code.
  if (context.records.unread(record.path)) return nullptr;
  // check_evidence_runs passes no message, so its JSON errors carry the loader's own text.
  if (message.empty()) message = record.json.error();
  push_diagnostic(context, error_at(context, std::string(code), std::move(message), record.path));
  return nullptr;
}

}  // namespace vantorel::validation
