// Check 12: assurance mappings against their schema, their file names, each
// other, and the records and files they reference. Checks 13 (evidence) and
// 14 (reviews) live beside it in assurance_evidence.cpp and
// assurance_reviews.cpp.
#include <map>

#include "json/text.hpp"
#include "platform/fs.hpp"
#include "repository/paths.hpp"
#include "validation/checks.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// Checks each assurance mapping on its own and then against what it refers to.
// check_assurance_mappings builds the sets of known ids once, then for every loaded mapping runs
// the schema, compares the id with the file name and with ids already seen, and hands the object
// to the helpers for applicability, control, implementation and evidence references. Identifiers
// are looked up in those sets or in the context, while path references are resolved inside the
// repository and must name a regular file. Findings are pushed to the context against the
// mapping's file and do not stop the remaining steps.
constexpr std::string_view kMappingSchema = "assurance-mapping.schema.json";

// What the references of every mapping are judged against, built once.
struct KnownIds {
  RecordIds decisions;
  RecordIds policies;
  RecordIds invariants;
};

// Decisions and policies are one record each, so their ids come from the record references.
// Invariants share a single document, so their ids have to be read out of its "invariants" array.
KnownIds known_ids(const ValidationContext& context) {
  KnownIds known{RecordIds(context.records, types::RecordKind::Decision),
                 RecordIds(context.records, types::RecordKind::Policy),
                 RecordIds(context.records, types::RecordKind::Invariant)};
  for (const repository::SourceRecord& record : context.records.decisions) known.decisions.insert(record.reference.id);
  for (const repository::SourceRecord& record : context.records.policies) known.policies.insert(record.reference.id);
  if (context.records.invariants) {
    // An invariants record without a parsed document adds no ids here; the set then holds only
    // what its constructor gave it.
    if (const json::Value* doc = context.records.invariants->document()) {
      for (const json::Value* invariant : json_array_items(*doc, "invariants")) {
        // Items whose id is missing or not a string are passed over, since no reference could name
        // them.
        const json::Value* id = invariant->get("id");
        if (id != nullptr && id->is_string()) known.invariants.insert(*id->as_string());
      }
    }
  }
  return known;
}

// A regular file once links are followed.
bool is_file(const fs::path& path) {
  // Failed metadata counts as "not a file", so callers give the same finding for a missing path
  // and for a directory.
  auto meta = platform::metadata(path);
  return meta && meta->type == platform::FileType::File;
}

// Text made only of whitespace is blank too, so a rationale of three spaces does not count as one.
bool is_blank(std::string_view text) { return json::trim_unicode(text).empty(); }

// The statuses that need a rationale and a named determiner. Any other text, including an unknown
// status, makes check_applicability return without a finding of its own.
bool asserted_status(std::string_view status) {
  return status == "applicable" || status == "not_applicable" || status == "conditional" || status == "partial";
}

// The elements of `value[key]` whatever their type; nothing for a non-array.
const json::Array* array_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.get(key);
  return member ? member->as_array() : nullptr;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Handles one element of an evidence_refs array, from the mapping itself or from one of its
// third-party dependencies. An evidence run is looked up by id and an artifact by path; other
// kinds pass without a finding here.
void check_mapping_evidence_reference(ValidationContext& context, const json::Value& reference,
                                      const fs::path& mapping_path) {
  // array_member hands over elements of whatever type, so anything that is not an object has to be
  // dropped before its members are read.
  if (!reference.is_object()) return;
  const std::string_view kind = string_member(reference, "kind");
  if (kind == "evidence_run") {
    const std::string_view id = string_member(reference, "evidence_run_id");
    if (context.evidence_run_ids.absent(id)) {
      push_diagnostic(context,
                      error_at(context, "assurance.unknown-evidence-run",
                               "assurance mapping references unknown evidence run " + quoted(id), mapping_path));
    }
  } else if (kind == "repository_artifact") {
    const std::string_view path = string_member(reference, "path");
    const std::optional<fs::path> resolved = repository::resolve_within_root(context.root(), path);
    // The order matters: is_file is asked only about a path that resolved inside the root, so an
    // escaping path gets the escape finding and is not probed on disk.
    if (!resolved) {
      push_diagnostic(context, error_at(context, "assurance.evidence-artifact-escapes",
                                        "assurance evidence artifact path escapes the repository: " + std::string(path),
                                        mapping_path));
    } else if (!is_file(*resolved)) {
      push_diagnostic(context,
                      error_at(context, "assurance.evidence-artifact-missing",
                               "assurance evidence artifact does not exist: " + std::string(path), mapping_path));
    }
  }
}

// Looks up each control reference by its kind: four kinds by id and "contract" as a repository
// path. An unrecognised kind falls through without a finding.
void check_control_references(ValidationContext& context, const json::Value& mapping, const KnownIds& known,
                              const fs::path& file) {
  for (const json::Value* element : json_array_items(mapping, "control_refs")) {
    const std::string_view kind = string_member(*element, "kind");
    const std::string_view ref = string_member(*element, "ref");
    // Shared by the id kinds and by a contract whose file does not exist. It captures ref by
    // reference, which is sound because it is called only within the same loop pass.
    auto unknown = [&](const char* code, const char* what) {
      push_diagnostic(context,
                      error_at(context, code,
                               std::string("assurance mapping references unknown ") + what + " " + quoted(ref), file));
    };
    if (kind == "decision") {
      if (known.decisions.absent(ref)) unknown("assurance.unknown-decision", "decision");
    } else if (kind == "policy") {
      if (known.policies.absent(ref)) unknown("assurance.unknown-policy", "policy");
    } else if (kind == "invariant") {
      if (known.invariants.absent(ref)) unknown("assurance.unknown-invariant", "invariant");
    } else if (kind == "work_item") {
      // Work item ids, like evidence run ids, are kept in the context itself, which is why
      // KnownIds has no set for them.
      if (context.work_item_ids.absent(ref)) unknown("assurance.unknown-work-item", "work item");
    } else if (kind == "contract") {
      // A contract can fail in two ways with separate codes: leaving the repository is an escape,
      // while a path inside it that is not a regular file is an unknown contract.
      const std::optional<fs::path> resolved = repository::resolve_within_root(context.root(), ref);
      if (!resolved) {
        push_diagnostic(
            context,
            error_at(context, "assurance.contract-reference-escapes",
                     "assurance mapping contract reference escapes the repository: " + std::string(ref), file));
      } else if (!is_file(*resolved)) {
        unknown("assurance.unknown-contract", "contract");
      }
    }
  }
}

// Differs from the control references in the kinds it accepts: only decisions and work items are
// looked up by id, and the five path kinds share one test for a regular file inside the
// repository.
void check_implementation_references(ValidationContext& context, const json::Value& mapping, const KnownIds& known,
                                     const fs::path& file) {
  for (const json::Value* element : json_array_items(mapping, "implementation_refs")) {
    const std::string_view kind = string_member(*element, "kind");
    const std::string_view ref = string_member(*element, "ref");
    if (kind == "decision") {
      if (known.decisions.absent(ref)) {
        push_diagnostic(context, error_at(context, "assurance.unknown-decision",
                                          "assurance mapping references unknown decision " + quoted(ref), file));
      }
    } else if (kind == "work_item") {
      if (context.work_item_ids.absent(ref)) {
        push_diagnostic(context, error_at(context, "assurance.unknown-work-item",
                                          "assurance mapping references unknown work item " + quoted(ref), file));
      }
    } else if (kind == "source" || kind == "configuration" || kind == "workflow" || kind == "test" ||
               kind == "runtime_surface") {
      const std::optional<fs::path> resolved = repository::resolve_within_root(context.root(), ref);
      if (!resolved) {
        push_diagnostic(
            context, error_at(context, "assurance.implementation-reference-escapes",
                              "assurance implementation reference escapes the repository: " + std::string(ref), file));
      } else if (!is_file(*resolved)) {
        push_diagnostic(context,
                        error_at(context, "assurance.implementation-reference-missing",
                                 "assurance implementation reference does not exist: " + std::string(ref), file));
      }
    }
  }
}

void check_applicability(ValidationContext& context, const json::Value& mapping, const fs::path& file) {
  const json::Value* applicability = mapping.get("applicability");
  if (applicability == nullptr || !applicability->is_object()) return;
  const std::string_view status = string_member(*applicability, "status");
  if (!asserted_status(status)) return;
  // The two tests are independent, so an asserted status with neither text yields two findings.
  if (is_blank(string_member(*applicability, "rationale"))) {
    push_diagnostic(context, error_at(context, "assurance.applicability-rationale-missing",
                                      "applicability " + quoted(status) + " requires a rationale", file));
  }
  if (is_blank(string_member(*applicability, "determined_by"))) {
    push_diagnostic(context, error_at(context, "assurance.applicability-determined-by-missing",
                                      "applicability " + quoted(status) + " requires determined_by", file));
  }
}

// The file name without its last extension; empty when it is not UTF-8.
std::string file_stem(const fs::path& path) {
  // Only the last extension goes: "access.v2.json" gives "access.v2", which is then what the
  // mapping's id has to be.
  std::string stem = path.stem().string();
  return json::is_valid_utf8(stem) ? stem : std::string();
}

}  // namespace

// Runs once over all mappings in record order. That order decides which file is blamed for a
// duplicate id, because a finding is reported on the later file and names the earlier one.
void check_assurance_mappings(ValidationContext& context) {
  const std::vector<repository::SourceRecord>& mappings = context.records.assurance_mappings;
  // With no mappings there is nothing to judge, and the id sets are not built.
  if (mappings.empty()) return;
  const KnownIds known = known_ids(context);
  std::map<std::string, fs::path> ids_seen;

  for (const repository::SourceRecord& record : mappings) {
    const fs::path& file = record.path;
    const json::Value* mapping = judged_document(context, record, "assurance.json-invalid");
    // Without a document no later step can run for this mapping, but the loop goes on with the
    // others.
    if (mapping == nullptr) continue;
    if (!mapping->is_object()) {
      push_diagnostic(context, error_at(context, "assurance.json-invalid", "expected a JSON object", file));
      continue;
    }
    // Schema findings do not end the pass, so the helpers below may meet members of the wrong type
    // and test types for themselves.
    validate_against_schema(context, *mapping, kMappingSchema, file);

    const std::string id(string_member(*mapping, "id"));
    if (id != file_stem(file)) {
      push_diagnostic(context, error_at(context, "assurance.id-filename-mismatch",
                                        "assurance mapping id must match filename", file));
    }
    // The map keeps the latest claimant, so a third file names the second.
    auto [seen, inserted] = ids_seen.try_emplace(id, file);
    // With files a, b and c claiming one id, b is reported as clashing with a, and c as clashing
    // with b; a itself gets no finding.
    if (!inserted) {
      push_diagnostic(context, error_at(context, "assurance.duplicate-id",
                                        "duplicate assurance mapping id also used by " +
                                            diagnostic_display_path(context, seen->second),
                                        file));
      // Must follow the diagnostic, which still needs the previous claimant's path.
      seen->second = file;
    }

    check_applicability(context, *mapping, file);
    check_control_references(context, *mapping, known, file);
    check_implementation_references(context, *mapping, known, file);
    if (const json::Array* evidence = array_member(*mapping, "evidence_refs")) {
      for (const json::Value& reference : *evidence) check_mapping_evidence_reference(context, reference, file);
    }
    // Evidence nested under a dependency goes through the same check as the mapping's own and is
    // reported on the same mapping file.
    for (const json::Value* dependency : json_array_items(*mapping, "third_party_dependencies")) {
      if (const json::Array* evidence = array_member(*dependency, "evidence_refs")) {
        for (const json::Value& reference : *evidence) check_mapping_evidence_reference(context, reference, file);
      }
    }
  }
}

}  // namespace vantorel::validation
