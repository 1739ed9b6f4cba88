// The twenty check families of a validation run, in the order run_checks
// calls them, and between the first two the check of the files the load's
// bound left unread ("1a": it judges no family of records of its own). Each
// appends its findings to the context and returns nothing (check 8 also
// returns what the work-item checks need of the owners file).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "validation/context.hpp"

namespace vantorel::validation {

// What check 8 learns from "governance/owners.json" for check 9.
struct OwnerFacts {
  // Every scope id of the file (the empty text for a scope without one).
  RecordIds scope_ids;
  // `concurrency.enforce_disjoint_active_scopes` is the boolean true.
  bool enforce_disjoint_active_scopes = false;
};

void check_governance_records(ValidationContext& context);                        // 1
void check_load_bound(ValidationContext& context);                                // 1a
void check_version(ValidationContext& context);                                   // 2
void check_release_label(ValidationContext& context);                             // 3
void check_release_surface(ValidationContext& context);                           // 4
void check_contracts(ValidationContext& context);                                 // 5
void check_invariants(ValidationContext& context);                                // 6
void check_frozen_surface(ValidationContext& context);                            // 7
OwnerFacts check_owners(ValidationContext& context);                              // 8
void check_work_items(ValidationContext& context, const OwnerFacts& owner_facts);  // 9
void check_orphan_work_directories(ValidationContext& context);                   // 10
void check_evidence_runs(ValidationContext& context);                             // 11
// Whether some evidence run is judged against its recording commit
// ("timestamp_basis": "git-recording"), which a walk of the history tells.
bool any_git_recording_run(const ValidationContext& context);
void check_assurance_mappings(ValidationContext& context);                        // 12
void check_assurance_evidence(ValidationContext& context);                        // 13
void check_assurance_reviews(ValidationContext& context);                         // 14
void check_audit_registry(ValidationContext& context);                            // 15
void check_verification_contract(ValidationContext& context);                     // 16
void check_dashboard_freshness(ValidationContext& context);                       // 17
void check_adopters(ValidationContext& context);                                  // 18
void check_research(ValidationContext& context);                                  // 19
void check_graph_status(ValidationContext& context);                              // 20

// A release label's base version and pre-release part, when the label is a
// SemVer pre-release ("2.3.0-rc.1", optionally with "+build").
struct ReleaseLabel {
  std::string base;
  std::string prerelease;
};
std::optional<ReleaseLabel> parse_release_label(std::string_view label);

// The directories the audit registry registers contracts for: the parent of
// each scope's "contract" file, normalised.
std::set<std::filesystem::path> registered_contract_dirs(const ValidationContext& context);

// Check 8's ownership rule: every tracked path has exactly one owning scope.
void check_tracked_path_ownership(ValidationContext& context, const std::vector<const json::Value*>& scopes,
                                  const std::filesystem::path& owners_file);

}  // namespace vantorel::validation
