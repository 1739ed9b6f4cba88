// Work items, evidence runs and the checks that judge them, on the clean
// governed fixture: a valid item is written with its README, and a record's
// findings are read with their severity in the order the checks appended them.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/arrival_order.hpp"
#include "validation/checks.hpp"
#include "validation/fixture.hpp"

namespace vantorel::validation::testing {

// (code, path, message, severity).
using Seen = std::tuple<std::string, std::string, std::string, std::string>;

inline std::vector<Seen> seen(const std::vector<types::Diagnostic>& diagnostics) {
  std::vector<Seen> out;
  for (const types::Diagnostic& d : diagnostics)
    out.emplace_back(d.code, d.path.value_or("(none)"), d.message, types::severity_text(d.severity));
  return out;
}

inline json::Value parse_value(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

// A valid work item: one pending criterion AC-1 and a preflight marker (the
// fixture's owners file asks every item for one).
inline json::Value work_item(std::string_view id, std::string_view status) {
  json::Value item = parse_value(
      R"({"id": "", "title": "Ship it", "status": "", "owner_scope": "core", "affected_scopes": [],)"
      R"( "depends_on": [], "acceptance_criteria": [{"id": "AC-1", "text": "Works", "state": "pending",)"
      R"( "evidence": []}], "created": "2026-01-02", "updated": "2026-01-03", "preflight":)"
      R"( {"created_before_work_started": true, "created_at": "2026-01-02T10:00:00Z", "note": "Planned first."}})");
  item.as_object()->insert("id", std::string(id));
  item.as_object()->insert("status", std::string(status));
  return item;
}

inline void set(json::Value& object, std::string key, json::Value value) {
  object.as_object()->insert(std::move(key), std::move(value));
}

inline constexpr std::string_view kReadme = "# Ship it\n\n- [ ] **AC-1** Works\n";

// Writes work/<status>/<directory>/work-item.json (and README.md unless the
// README is null); returns the record's display path.
inline std::string write_item(const GovernedRepo& repo, std::string_view status, std::string_view directory,
                              const json::Value& item, const char* readme = kReadme.data()) {
  const std::string base = "work/" + std::string(status) + "/" + std::string(directory);
  repo.write(base + "/work-item.json", json::write_pretty(item));
  if (readme != nullptr) repo.write(base + "/README.md", readme);
  return base + "/work-item.json";
}

inline std::string write_item(const GovernedRepo& repo, const json::Value& item) {
  const std::string id(*item.get("id")->as_string());
  const std::string status(*item.get("status")->as_string());
  return write_item(repo, status, id + "-item", item);
}

// What `check` (called with the validation context) reports on a fresh load
// of the repository.
template <class Check>
std::vector<Seen> findings_of(const GovernedRepo& repo, Check check) {
  const auto loaded = load(repo.root());
  ValidationContext context = load_validation_context(loaded);
  check(context);
  return seen(vantorel::testing::in_arrival_order(context.diagnostics));
}

// Checks 8 and 9 on the loaded repository, returning only check 9's findings.
inline std::vector<Seen> work_item_findings(const GovernedRepo& repo) {
  const auto loaded = load(repo.root());
  ValidationContext context = load_validation_context(loaded);
  const OwnerFacts facts = check_owners(context);
  context.diagnostics = {};
  check_work_items(context, facts);
  return seen(vantorel::testing::in_arrival_order(context.diagnostics));
}

}  // namespace vantorel::validation::testing
