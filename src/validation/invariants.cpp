// Checks 6 and 7: the invariants and the frozen surface. Each file is judged
// in three steps: readable JSON at all, its schema, then the rules a schema
// cannot express (unique ids, texts that are not blank once trimmed).
#include <array>

#include "json/text.hpp"
#include "validation/checks.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// Trimming comes first, so a text of nothing but whitespace counts as blank just as an empty one
// does.
bool blank(std::string_view text) { return json::trim_unicode(text).empty(); }

}  // namespace

// A missing record or a document that cannot be judged ends the check. A schema finding does not:
// the result of that step is not consulted, so the loop below also runs on a document of the wrong
// shape and has to read its members tolerantly.
void check_invariants(ValidationContext& context) {
  const fs::path file = layout_path(context, "governance/invariants.json");
  const std::optional<repository::SourceRecord>& record = context.records.invariants;
  if (!record) {
    push_diagnostic(context, error_at(context, "invariants.unreadable",
                                      "governance/invariants.json is not valid JSON", file));
    return;
  }
  const json::Value* doc =
      judged_document(context, *record, "invariants.unreadable", "governance/invariants.json is not valid JSON");
  if (doc == nullptr) return;
  validate_against_schema(context, *doc, "invariants.schema.json", file);

  // Holds the ids met so far in this one document, as owned strings. For the ids A, B, A, A the
  // third and fourth inserts fail, which gives two errors. A repeated entry still goes on to the
  // test of its texts.
  std::set<std::string, std::less<>> seen;
  for (const json::Value* invariant : json_array_items(*doc, "invariants")) {
    const std::string id(string_member(*invariant, "id"));
    if (!seen.insert(id).second) {
      push_diagnostic(context, error_at(context, "invariants.duplicate-id", "duplicate invariant id '" + id + "'", file));
    }
    // Each blank member gets its own error, so one invariant can be reported three times.
    for (std::string_view member : {"statement", "rationale", "escalation"}) {
      if (!blank(string_member(*invariant, member))) continue;
      push_diagnostic(context, error_at(context, "invariants.field-missing",
                                        "invariant " + id + " is missing " + std::string(member), file));
    }
  }
}

// Follows the same steps as check_invariants, but the only rule beyond the schema is a reason that
// is not blank; repeated globs are not compared.
void check_frozen_surface(ValidationContext& context) {
  const fs::path file = layout_path(context, "governance/frozen-surface.json");
  const std::optional<repository::SourceRecord>& record = context.records.frozen_surface;
  if (!record) {
    push_diagnostic(context, error_at(context, "frozen-surface.unreadable",
                                      "governance/frozen-surface.json is not valid JSON", file));
    return;
  }
  const json::Value* doc = judged_document(context, *record, "frozen-surface.unreadable",
                                           "governance/frozen-surface.json is not valid JSON");
  if (doc == nullptr) return;
  validate_against_schema(context, *doc, "frozen-surface.schema.json", file);

  for (const json::Value* entry : json_array_items(*doc, "protected")) {
    if (!blank(string_member(*entry, "reason"))) continue;
    push_diagnostic(context, error_at(context, "frozen-surface.reason-missing",
                                      "protected entry '" + std::string(string_member(*entry, "glob")) +
                                          "' needs a reason",
                                      file));
  }
}

}  // namespace vantorel::validation
