// Check 15: the audit registry's scopes exist, their review dates are
// calendar dates in order, and no review deadline has passed.
#include "repository/paths.hpp"
#include "validation/checks.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

void check_audit_registry(ValidationContext& context) {
  const fs::path file = layout_path(context, "audits/registry.json");
  const std::optional<repository::SourceRecord>& record = context.records.audit_registry;
  if (!record) {
    push_diagnostic(context,
                    error_at(context, "audit-registry.unreadable", "audits/registry.json is not valid JSON", file));
    return;
  }
  const json::Value* doc =
      judged_document(context, *record, "audit-registry.unreadable", "audits/registry.json is not valid JSON");
  if (doc == nullptr) return;
  const std::string today = context.today_or_now();

  for (const json::Value* scope : json_array_items(*doc, "scopes")) {
    const std::string path(string_member(*scope, "path"));
    // A scope is looked for only inside the repository: one that exists only
    // by leaving the root ("..", an absolute path, a link) counts as missing.
    // "." and the empty text name the root itself.
    // A NUL byte cannot be part of a file name: such a path names nothing.
    const std::optional<fs::path> location =
        path == "."                                ? std::optional<fs::path>(context.root())
        : path.find('\0') != std::string::npos ? std::nullopt
                                                   : repository::resolve_within_root(context.root(), path);
    if (!location || !repository::path_present(*location)) {
      push_diagnostic(context,
                      error_at(context, "audit-registry.scope-missing", "audit scope does not exist: " + path, file));
    }
    const std::string_view last = string_member(*scope, "last_reviewed");
    const std::string_view next = string_member(*scope, "next_review");
    const bool last_ok = is_iso_date(last);
    const bool next_ok = is_iso_date(next);
    if (!last_ok) {
      push_diagnostic(context,
                      error_at(context, "audit-registry.date-invalid", "last_reviewed must be an ISO date", file));
    }
    if (!next_ok) {
      push_diagnostic(context, error_at(context, "audit-registry.date-invalid", "next_review must be an ISO date", file));
    }
    if (!last_ok || !next_ok) continue;
    if (next < last) {
      push_diagnostic(context, error_at(context, "audit-registry.date-order",
                                        "audit scope '" + path + "' review deadline precedes its last review", file));
    }
    if (next < std::string_view(today)) {
      push_diagnostic(context, error_at(context, "audit-registry.freshness-expired",
                                        "audit scope '" + path + "' freshness expired on " + std::string(next) +
                                            "; re-review the scope and advance the registry dates",
                                        file));
    }
  }
}

}  // namespace vantorel::validation
