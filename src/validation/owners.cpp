// Check 8: the ownership scopes, the roles acting for them and, when the
// repository asks for it, exactly one owning scope per tracked path.
#include "types/glob.hpp"
#include "validation/checks.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// The string elements of the array `value[key]`, in order.
std::vector<std::string_view> string_items(const json::Value& value, std::string_view key) {
  std::vector<std::string_view> out;
  const json::Value* member = value.get(key);
  const json::Array* array = member ? member->as_array() : nullptr;
  if (array == nullptr) return out;
  for (const json::Value& element : *array)
    if (const std::string* text = element.as_string()) out.push_back(*text);
  return out;
}

bool is_true(const json::Value* value) { return value && value->as_bool() && *value->as_bool(); }

}  // namespace

OwnerFacts check_owners(ValidationContext& context) {
  OwnerFacts facts{RecordIds(context.records, types::RecordKind::Scope)};
  const fs::path file = layout_path(context, "governance/owners.json");
  const std::optional<repository::SourceRecord>& record = context.records.owners;
  if (!record) {
    push_diagnostic(context, error_at(context, "owners.unreadable", "governance/owners.json is not valid JSON", file));
    return facts;
  }
  const json::Value* doc =
      judged_document(context, *record, "owners.unreadable", "governance/owners.json is not valid JSON");
  if (doc == nullptr) return facts;

  const std::vector<const json::Value*> scopes = json_array_items(*doc, "scopes");
  for (const json::Value* scope : scopes) {
    const std::string id(string_member(*scope, "id"));
    if (!facts.scope_ids.insert(id)) {
      push_diagnostic(context, error_at(context, "owners.duplicate-scope", "scope IDs must be unique", file));
    }
    if (string_items(*scope, "paths").empty()) {
      push_diagnostic(context, error_at(context, "owners.paths-missing",
                                        "scope '" + id + "' must declare non-empty path patterns", file));
    }
  }
  // Every scope is known before any role is looked at: a role may name a
  // scope declared after it.
  for (const json::Value* role : json_array_items(*doc, "roles")) {
    const std::string_view role_id = string_member(*role, "id");
    for (std::string_view scope_ref : string_items(*role, "scopes")) {
      if (!facts.scope_ids.absent(scope_ref)) continue;
      push_diagnostic(context, error_at(context, "owners.unknown-scope",
                                        "role '" + std::string(role_id) + "' references unknown scope '" +
                                            std::string(scope_ref) + "'",
                                        file));
    }
  }
  if (is_true(doc->get("enforce_tracked_path_ownership"))) check_tracked_path_ownership(context, scopes, file);

  const json::Value* concurrency = doc->get("concurrency");
  facts.enforce_disjoint_active_scopes =
      concurrency && concurrency->is_object() && is_true(concurrency->get("enforce_disjoint_active_scopes"));
  return facts;
}

void check_tracked_path_ownership(ValidationContext& context, const std::vector<const json::Value*>& scopes,
                                  const fs::path& owners_file) {
  const std::set<std::string>* tracked = context.git.tracked_paths();
  // A tree in no repository has no tracked path to judge. One in a
  // repository whose tracked paths git did not list cannot be judged: a
  // rule the owners switched on that could not run is no pass.
  if (const repository::GitUnanswered* why = context.git.tracked_paths_unanswered()) {
    push_diagnostic(context, types::Diagnostic::error("owners.tracked-paths-unknown",
                                                      "enforce_tracked_path_ownership is on, but the tracked paths "
                                                      "cannot be judged: " +
                                                          why->text())
                                 .with_path(diagnostic_display_path(context, owners_file)));
    return;
  }
  if (tracked == nullptr) return;

  struct ScopePatterns {
    std::string id;
    std::vector<std::string_view> patterns;
  };
  std::vector<ScopePatterns> pairs;
  pairs.reserve(scopes.size());
  for (const json::Value* scope : scopes)
    pairs.push_back({std::string(string_member(*scope, "id")), string_items(*scope, "paths")});

  // One display path for every finding: a large tree may report thousands.
  const std::string shown = diagnostic_display_path(context, owners_file);
  for (const std::string& path : *tracked) {
    std::set<std::string_view> owners;
    for (const ScopePatterns& pair : pairs) {
      for (std::string_view pattern : pair.patterns) {
        if (types::glob_matches(pattern, path)) {
          owners.insert(pair.id);
          break;
        }
      }
    }
    if (owners.empty()) {
      push_diagnostic(context, types::Diagnostic::error("owners.unowned-tracked-path",
                                                        "tracked path '" + path + "' has no owner scope")
                                   .with_path(shown));
    } else if (owners.size() > 1) {
      std::string joined;
      for (std::string_view id : owners) {
        if (!joined.empty()) joined += ", ";
        joined += id;
      }
      push_diagnostic(context, types::Diagnostic::error("owners.overlapping-tracked-path",
                                                        "tracked path '" + path + "' has multiple owner scopes: " +
                                                            joined)
                                   .with_path(shown));
    }
  }
}

}  // namespace vantorel::validation
