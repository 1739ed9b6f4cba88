// The generated dashboard: its exact text, the entry that renders it for
// writing, and check 17, which fails a committed dashboard that differs from
// what would be generated now.
#include <array>
#include <map>

#include "json/text.hpp"
#include "validation/checks.hpp"
#include "validation/shared.hpp"
#include "validation/validation.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kShownStatuses = {"proposed", "active", "blocked", "deferred", "completed"};

const json::Value* parsed(const std::optional<repository::SourceRecord>& record) {
  return record ? record->document() : nullptr;
}

// The version the page shows: that of "scripts/VANTOREL_VERSION", else of
// "VERSION", else "unknown". Nothing when the file it would come from is
// there but could not be read: the page would show a version that is not
// the repository's.
std::optional<std::string> governed_version(const ValidationContext& context) {
  for (std::string_view file : {"scripts/VANTOREL_VERSION", "VERSION"}) {
    if (const std::string* text = loaded_text(context, file)) return std::string(json::trim_unicode(*text));
    if (context.records.why_unreadable(layout_path(context, file)) != nullptr) return std::nullopt;
  }
  return std::string("unknown");
}

void row(std::string& out, std::string_view a, std::string_view b) {
  out += "| ";
  out += a;
  out += " | ";
  out += b;
  out += " |\n";
}

}  // namespace

std::optional<std::string> dashboard_text(const ValidationContext& context) {
  const json::Value* registry = parsed(context.records.audit_registry);
  const json::Value* invariants = parsed(context.records.invariants);
  const json::Value* frozen = parsed(context.records.frozen_surface);
  if (registry == nullptr || invariants == nullptr || frozen == nullptr) return std::nullopt;
  const std::optional<std::string> version = governed_version(context);
  if (!version) return std::nullopt;

  // Counted as written, case included; statuses outside the five are counted
  // but never shown.
  std::map<std::string, std::size_t, std::less<>> status_counts;
  for (const WorkRecord& record : context.work_records) {
    if (!record.item) return std::nullopt;
    ++status_counts[record.item->status];
  }
  // A work item the load's bound kept from being read counts under the status
  // its directory names; one that the page would list (active or blocked)
  // leaves the page unknown.
  for (const repository::SourceRecord& record : context.records.work_items) {
    if (!context.records.unread(record.path)) continue;
    const std::string status = record.path.parent_path().parent_path().filename().string();
    if (status == "active" || status == "blocked") return std::nullopt;
    ++status_counts[status];
  }

  const std::vector<const json::Value*> scopes = json_array_items(*registry, "scopes");
  const std::string today = today_utc();  // the dashboard always shows the real day

  std::string out;
  out += "# Repository Dashboard\n\n";
  out += "> Canonically generated from source records. Do not edit manually.\n";
  out += "> Validation fails when this file differs from `vantorel dashboard` output.\n";
  out += "> Vantorel spec version: " + *version + "\n\n";
  out += "## Health\n\n";
  out += "| Metric | Count |\n| --- | ---: |\n";
  const repository::GovernanceRecords& r = context.records;
  row(out, "Invariants", std::to_string(json_array_items(*invariants, "invariants").size()));
  row(out, "Frozen-surface entries", std::to_string(json_array_items(*frozen, "protected").size()));
  row(out, "Scope contracts", std::to_string(r.contracts.size()));
  row(out, "Audit registry entries", std::to_string(scopes.size()));
  row(out, "Audit findings", std::to_string(r.audit_findings.size()));
  row(out, "Decision records", std::to_string(r.decisions.size()));
  row(out, "Policy records", std::to_string(r.policies.size()));
  row(out, "Evidence runs", std::to_string(r.evidence_runs.size()));
  out += "\n## Work\n\n";
  out += "| Status | Count |\n| --- | ---: |\n";
  for (std::string_view status : kShownStatuses) {
    auto it = status_counts.find(status);
    row(out, status, std::to_string(it == status_counts.end() ? 0 : it->second));
  }

  out += "\n## Audit freshness\n\n";
  std::string overdue;
  for (const json::Value* scope : scopes) {
    const json::Value* next = scope->get("next_review");
    if (!next || !next->is_string()) continue;
    const std::string& due = *next->as_string();
    if (!is_iso_date(due) || !(due < today)) continue;
    row(overdue, string_member(*scope, "path"), due);
  }
  if (overdue.empty()) {
    out += "All audit scopes are within their review cadence.\n";
  } else {
    out += "| Scope | Review was due |\n| --- | --- |\n";
    out += overdue;
  }

  out += "\n## Active items\n\n";
  std::string active;
  for (const WorkRecord& record : context.work_records) {
    const types::WorkItem& item = *record.item;
    if (item.status != "active" && item.status != "blocked") continue;
    active += "- " + item.id + ": " + item.title + " (" + item.status + ")\n";
  }
  out += active.empty() ? std::string("No active or blocked work.\n") : active;
  return out;
}

Result<std::string, std::string> render_dashboard(const repository::RepositoryContext& repository) {
  ValidationContext context = load_validation_context(repository);
  context.work_records = collect_work_records(context.records);
  for (const WorkRecord& record : context.work_records)
    if (!record.item) return fail(std::string(kMalformedWorkItemsMessage));
  std::optional<std::string> text = dashboard_text(context);
  if (!text) return fail(std::string(kUnusableSourcesMessage));
  return std::move(*text);
}

void check_dashboard_freshness(ValidationContext& context) {
  // The version the page shows comes from here first; "VERSION", its
  // fallback, is judged by its own check.
  report_unreadable_text(context, "scripts/VANTOREL_VERSION", "dashboard.version-unreadable");
  const fs::path file = layout_path(context, kDashboardPath);
  const std::string* committed = context.records.text_of(file);
  if (committed == nullptr) {
    if (text_presence(context, file) == Presence::Absent) {
      push_diagnostic(context, error_at(context, "dashboard.missing",
                                        "missing generated dashboard; run `vantorel dashboard --root .`", file));
    }
    return;
  }
  // Broken sources are reported by their own checks; the dashboard cannot be
  // judged against them.
  const std::optional<std::string> expected = dashboard_text(context);
  if (!expected) return;

  std::string normalized;
  normalized.reserve(committed->size());
  for (std::size_t i = 0; i < committed->size(); ++i) {
    if ((*committed)[i] == '\r' && i + 1 < committed->size() && (*committed)[i + 1] == '\n') continue;
    normalized += (*committed)[i];
  }
  if (normalized != *expected) {
    push_diagnostic(context, error_at(context, "dashboard.stale",
                                      "generated dashboard is stale; run `vantorel dashboard --root .` and commit the "
                                      "result",
                                      file));
  }
}

}  // namespace vantorel::validation
