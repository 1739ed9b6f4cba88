// A governed repository with one assurance mapping and everything it
// references: a policy, a decision, the invariants, a work item, an evidence
// run, source, documentation and artifact files.
#pragma once

#include <optional>
#include <string>

#include "support/arrival_order.hpp"
#include "validation/work_item_fixture.hpp"

namespace vantorel::validation::testing {

inline constexpr std::string_view kMappingPath = "assurance/mappings/m-1.json";

// Its references name the files the AssuranceRepo constructor writes, such as p-1, d-1, 001 and
// EV-7. Change an id or a path in both places, or the mapping points at nothing.
inline json::Value base_mapping() {
  return parse_value(R"({
    "$schema": "assurance-mapping.schema.json",
    "version": 1,
    "id": "m-1",
    "framework": {"id": "fw", "version": "2", "source_authority": "internal profile"},
    "requirement": {"id": "R-1"},
    "applicability": {"status": "applicable", "rationale": "Handles records.", "determined_by": "owner"},
    "control_refs": [{"kind": "policy", "ref": "p-1"}, {"kind": "decision", "ref": "d-1"},
                     {"kind": "invariant", "ref": "INV-1"}, {"kind": "work_item", "ref": "001"},
                     {"kind": "contract", "ref": "AGENTS.md"}, {"kind": "role", "ref": "ops"}],
    "implementation_refs": [{"kind": "source", "ref": "src/main.c"}, {"kind": "decision", "ref": "d-1"}],
    "evidence_refs": [{"kind": "evidence_run", "sensitivity": "ordinary", "evidence_run_id": "EV-7"},
                      {"kind": "repository_artifact", "sensitivity": "ordinary", "path": "evidence/report.txt"},
                      {"kind": "hash", "sensitivity": "sensitive", "hash": {"algorithm": "sha256", "digest": "ab"}}],
    "documentation_refs": [{"path": "docs/assurance.md", "claim_basis": "evidence_reference"}],
    "created": "2026-01-01",
    "updated": "2026-01-02"
  })");
}

// Starts out with the base mapping and the files it refers to. A test then overwrites a file or
// the mapping and calls findings() to see what the change brings about.
class AssuranceRepo : public GovernedRepo {
 public:
  AssuranceRepo() {
    write("governance/policies/p-1.md", "# Policy\n");
    write("decisions/d-1.md", "# Decision\n");
    write_item(*this, work_item("001", "active"));
    write("evidence/runs/EV-7.json",
          R"({"id": "EV-7", "timestamp": "2026-01-02T10:00:00Z", "work_item": "001", "result": "passed",)"
          R"( "commands": [], "artifacts": [], "environment": {}})");
    write("src/main.c", "int main(void) { return 0; }\n");
    write("docs/assurance.md", "# Assurance\n\nThe control is described here.\n");
    write("evidence/report.txt", "All checks ran.\n");
    put_mapping(base_mapping());
  }

  // With the default path this replaces the base mapping; with another path it adds a second one
  // beside it.
  void put_mapping(const json::Value& mapping, std::string_view path = kMappingPath) const {
    write(path, json::write_pretty(mapping));
  }

  // Checks 12 to 14 on the loaded repository (check 9 first, for the
  // work-item ids), in the order they appended their findings.
  std::vector<Seen> findings(std::optional<std::string> today = std::string("2026-06-15")) const {
    // The repository is loaded anew on each call, so files written since the last call are taken
    // into account.
    const auto loaded = load(root());
    ValidationContext context = load_validation_context(loaded);
    // The fixed default date keeps the results the same whatever day the tests run; nullopt leaves
    // the context without a date.
    context.today = std::move(today);
    check_work_items(context, check_owners(context));
    // Drops what the owner and work-item checks reported, so that the result holds the findings of
    // the three assurance checks alone. The rest of the context stays as those checks left it.
    context.diagnostics = {};
    check_assurance_mappings(context);
    check_assurance_evidence(context);
    check_assurance_reviews(context);
    return seen(vantorel::testing::in_arrival_order(context.diagnostics));
  }
};

// For findings on the base mapping's path; one put elsewhere needs its own Seen.
inline Seen on_mapping(std::string code, std::string message, std::string severity = "error") {
  return Seen{std::move(code), std::string(kMappingPath), std::move(message), std::move(severity)};
}

}  // namespace vantorel::validation::testing
