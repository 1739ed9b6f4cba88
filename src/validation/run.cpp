// The validation run: twenty check families in a fixed, observable order,
// then one stable sort of everything they found.
#include <algorithm>

#include "validation/checks.hpp"
#include "validation/validation.hpp"

namespace vantorel::validation {

bool diagnostic_order(const types::Diagnostic& a, const types::Diagnostic& b) {
  if (a.path != b.path) {
    if (!a.path) return true;
    if (!b.path) return false;
    return *a.path < *b.path;  // std::string compares bytes as unsigned char
  }
  return a.message < b.message;
}

std::vector<types::Diagnostic> run_checks(ValidationContext context) {
  // The order decides the order of diagnostics that share path and message.
  check_governance_records(context);
  check_load_bound(context);
  check_version(context);
  check_release_label(context);
  check_release_surface(context);
  check_contracts(context);
  check_invariants(context);
  check_frozen_surface(context);
  const OwnerFacts owner_facts = check_owners(context);
  check_work_items(context, owner_facts);
  check_orphan_work_directories(context);
  check_evidence_runs(context);
  check_assurance_mappings(context);
  check_assurance_evidence(context);
  check_assurance_reviews(context);
  check_audit_registry(context);
  check_verification_contract(context);
  check_dashboard_freshness(context);
  check_adopters(context);
  check_research(context);
  check_graph_status(context);

  std::vector<types::Diagnostic> diagnostics = std::move(context.diagnostics);
  std::stable_sort(diagnostics.begin(), diagnostics.end(), diagnostic_order);
  return diagnostics;
}

std::vector<types::Diagnostic> listed_diagnostics(std::vector<types::Diagnostic> diagnostics) {
  if (diagnostics.size() <= kMaxListedDiagnostics) return diagnostics;
  const std::size_t more = diagnostics.size() - kMaxListedDiagnostics;
  diagnostics.resize(kMaxListedDiagnostics);
  diagnostics.push_back(types::Diagnostic::info(
      std::string(kNotListedCode),
      std::to_string(more) + (more == 1 ? " more diagnostic is" : " more diagnostics are") +
          " not listed: an answer lists at most " + std::to_string(kMaxListedDiagnostics) +
          "; error_count and warning_count count them all"));
  return diagnostics;
}

std::vector<types::Diagnostic> validate_repository(const repository::RepositoryContext& repository,
                                                   ValidationOptions options) {
  const StateNotices notices = std::move(options.state_notices);
  ValidationContext context = load_validation_context(repository, std::move(options));
  if (notices)
    for (types::Diagnostic& notice : notices(context.root())) push_diagnostic(context, std::move(notice));
  return run_checks(std::move(context));
}

}  // namespace vantorel::validation
