// Governance records built in memory for the analysis checks: the checks read
// only loaded records, so most tables need no files at all.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "json/writer.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "repository/source_record.hpp"
#include "support/arrival_order.hpp"

namespace vantorel::analysis::testing {

namespace fs = std::filesystem;
using repository::SourceRecord;
using types::RecordKind;
using types::RecordRef;

// A prefix for record paths; nothing in this header creates the folder or writes to it.
inline const fs::path kRoot = "/analysis-fixture/repo";

// Builder whose calls chain. Work items, audit findings and contracts are appended in call order,
// while owners and frozen_surface each hold one record that a later call replaces. Text that does
// not parse is stored as a failed document instead of being refused, so tables can cover malformed
// records too.
class Records {
 public:
  // A work item from its JSON text, in work/<status>/<directory>/work-item.json;
  // the reference id is the member "id" when it is a string, else "work-item".
  Records& work_item(const std::string& status, const std::string& directory, const std::string& json) {
    // The status here only names the folder. It is not compared with the "status" in the JSON, so
    // a test can make the two disagree.
    const std::string relative = "work/" + status + "/" + directory + "/work-item.json";
    repository::JsonDocument document = repository::parse_json_document(json);
    std::string id = "work-item";
    if (document) {
      const json::Value* member = document->get("id");
      // The id is copied out before the document is moved into the record below.
      if (member && member->is_string()) id = *member->as_string();
    }
    records_.work_items.push_back(
        SourceRecord::json_record(RecordRef(RecordKind::WorkItem, id, relative), kRoot / relative, std::move(document)));
    return *this;
  }
  // A well-formed item with the usual fields; `extra` is spliced into the object.
  Records& item(const std::string& id, const std::string& status, const std::string& owner,
                const std::string& extra = "") {
    // Values are joined in without escaping, so a quote or backslash in an argument would break
    // the JSON. item("001", "active", "core") is stored as work/active/001-item/work-item.json
    // with the id "001".
    std::string json = R"({"id":")" + id + R"(","title":"t","status":")" + status + R"(","owner_scope":")" + owner +
                       R"(","created":"2026-01-01","updated":"2026-01-01")";
    // Added only when `extra` does not name the key, so that the object never holds it twice. The
    // search covers the raw text, nested objects included.
    if (extra.find("\"acceptance_criteria\"") == std::string::npos) json += R"(,"acceptance_criteria":[])";
    // The comma is supplied here, so `extra` must not begin with one.
    if (!extra.empty()) json += "," + extra;
    json += "}";
    return work_item(status, id + "-item", json);
  }
  // A work item, or the owners file, that the load's bound kept from being
  // read, as the loader leaves it.
  Records& unread_work_item(const std::string& status, const std::string& directory) {
    const std::string relative = "work/" + status + "/" + directory + "/work-item.json";
    // An unread item shows in three places that have to agree: a record holding the error, its
    // path in beyond_load_bound and its name in unread_names. The id stays "work-item", since the
    // real one would be inside the file.
    records_.work_items.push_back(SourceRecord::json_record(RecordRef(RecordKind::WorkItem, "work-item", relative),
                                                            kRoot / relative,
                                                            repository::JsonDocument(fail(std::string(kTooLarge)))));
    records_.beyond_load_bound.push_back(kRoot / relative);
    // Known by its directory, the only name there is without reading the file.
    records_.unread_names.push_back({RecordKind::WorkItem, directory});
    return *this;
  }
  // The owners file is the single record of its kind, so the kind as a whole is marked unread
  // instead of a name.
  Records& unread_owners() {
    records_.owners = SourceRecord::json_record(
        RecordRef(RecordKind::Scope, "governance/owners.json", "governance/owners.json"),
        kRoot / "governance/owners.json", repository::JsonDocument(fail(std::string(kTooLarge))));
    records_.beyond_load_bound.push_back(kRoot / "governance/owners.json");
    records_.unread_kinds.push_back(RecordKind::Scope);
    return *this;
  }
  static constexpr const char* kTooLarge = "File too large (os error 27)";
  Records& owners(const std::string& json) {
    records_.owners = fixed("governance/owners.json", RecordKind::Scope, json);
    return *this;
  }
  Records& frozen_surface(const std::string& json) {
    records_.frozen_surface = fixed("governance/frozen-surface.json", RecordKind::FrozenSurface, json);
    return *this;
  }
  Records& audit_finding(const std::string& file, const std::string& json) {
    const std::string relative = "audits/findings/" + file;
    repository::JsonDocument document = repository::parse_json_document(json);
    // Without a string "id" the file name serves, less its extension: "A-1.json" gives "A-1".
    std::string id = fs::path(file).stem().string();
    if (document) {
      const json::Value* member = document->get("id");
      if (member && member->is_string()) id = *member->as_string();
    }
    records_.audit_findings.push_back(SourceRecord::json_record(RecordRef(RecordKind::AuditFinding, id, relative),
                                                                kRoot / relative, std::move(document)));
    return *this;
  }
  // An AGENTS.md at `relative` ("AGENTS.md", "src/AGENTS.md").
  Records& contract(const std::string& relative) {
    // The path doubles as the id, so contracts in different folders stay distinct.
    records_.contracts.push_back(SourceRecord::markdown_from_text(RecordRef(RecordKind::Contract, relative, relative),
                                                                  kRoot / relative, std::string("# contract\n")));
    return *this;
  }

  // Leaves the records as they are, so one set can serve several runs. The git facts are default
  // ones: a check that depends on them sees no real repository state.
  repository::RepositoryContext context() const {
    return repository::RepositoryContext(repository::open_repository_handle(kRoot), repository::GitFacts(), records_,
                                         {});
  }

 private:
  // For files at a set place: the relative path is the id as well, and an "id" inside the JSON is
  // ignored.
  static SourceRecord fixed(const std::string& layout, RecordKind kind, const std::string& json) {
    return SourceRecord::json_record(RecordRef(kind, layout, layout), kRoot / layout,
                                     repository::parse_json_document(json));
  }

  repository::GovernanceRecords records_;
};

// One finding in one line, for tables: "code|classification|message|basis ids|related|remediation".
inline std::string line(const AnalysisFinding& f) {
  // Empty parts keep their separators, so a fact with one basis record reads
  // "dependency.candidate|fact|m|001||". An absent remediation and an empty one look the same, and
  // the kind, the record paths and basis_not_listed are not shown.
  std::string out = f.code + "|" + std::string(json::enum_name(f.classification)) + "|" + f.message + "|";
  for (std::size_t i = 0; i < f.basis.size(); ++i) out += (i ? "," : "") + f.basis[i].id;
  out += "|";
  for (std::size_t i = 0; i < f.related_records.size(); ++i) out += (i ? "," : "") + f.related_records[i];
  out += "|";
  if (f.remediation) out += *f.remediation;
  return out;
}

// Runs one check alone on the records and renders what it appended, in the
// order it appended them.
template <class Check>
std::vector<std::string> run_check(Check check, const Records& records, const AnalysisQuery& query) {
  const repository::RepositoryContext context = records.context();
  const graph::RepositoryGraph graph = dependency_graph(context);
  const std::vector<ParsedWorkItem> items = parsed_work_items(context.records());
  const AnalysisContext analysis{graph, context, items};
  // Built without an argument, so the default listed bound applies to what the check adds.
  Findings findings;
  check(analysis, query, findings);
  std::vector<std::string> out;
  // Read in arrival order instead of through report(), which would sort the findings and hide the
  // order in which the check made them.
  for (const AnalysisFinding& f : vantorel::testing::in_arrival_order(findings)) out.push_back(line(f));
  return out;
}

// The JSON as written, for tests that need what line() leaves out, such as the kind or the paths
// of the basis.
inline std::string finding_json(const AnalysisFinding& f) {
  json::Writer w;
  write(w, f);
  return std::move(w).finish().value();
}

}  // namespace vantorel::analysis::testing
