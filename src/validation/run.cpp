// The validation run: twenty check families in a fixed, observable order,
// their findings gathered through one door that keeps them in the answer's
// order.

#include "validation/checks.hpp"
#include "validation/validation.hpp"

namespace vantorel::validation {

types::ValidationFindings run_checks(ValidationContext context) {
  // The recordings of git-recording runs come from a walk of the history,
  // git's work: it starts now and goes on beside the checks before theirs.
  if (any_git_recording_run(context)) context.git.read_evidence_ahead();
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

  return std::move(context.diagnostics);
}

namespace {

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string named_findings(const types::ValidationFindings& findings, std::size_t max_bytes) {
  // Errors first whatever fits: the one that made the change roll back is
  // read first, not after a warning that happens to sort before it.
  std::string all;
  if (findings.left_out() == 0) {
    findings.for_each_by_rank([&](const types::ValidationFindings::Entry& held) {
      const types::Diagnostic& d = held.item;
      if (all.size() > max_bytes) return;
      if (!all.empty()) all += "; ";
      all += d.message;
    });
    if (all.size() <= max_bytes) return all;
  }

  // Room for the closing count, whatever the numbers (see the header).
  constexpr std::size_t kCountRoom = 128;
  const std::size_t room = max_bytes > kCountRoom ? max_bytes - kCountRoom : 0;
  std::string named;
  std::uint64_t named_count = 0;
  std::uint64_t named_errors = 0;
  bool full = false;
  findings.for_each_by_rank([&](const types::ValidationFindings::Entry& held) {
    const types::Diagnostic& d = held.item;
    const std::size_t separator = named_count > 0 ? 2 : 0;
    // Whole messages only, and none after one that does not fit: an error
    // is never passed over for a warning that happens to be shorter.
    if (full || named.size() + separator + d.message.size() > room) {
      full = true;
      return;
    }
    if (separator > 0) named += "; ";
    named += d.message;
    ++named_count;
    if (d.severity == types::Severity::Error) ++named_errors;
  });
  if (named_count > 0) named += "; ";
  named += "and " + count_of(findings.total() - named_count, "more finding", "more findings") +
           " not named here, " + std::to_string(findings.count(types::Severity::Error) - named_errors) +
           " of them errors";
  return named;
}

types::ValidationFindings validate_repository(const repository::RepositoryContext& repository,
                                              ValidationOptions options) {
  const StateNotices notices = std::move(options.state_notices);
  ValidationContext context = load_validation_context(repository, std::move(options));
  if (notices) {
    StateFindings found = notices(context.root(), context.diagnostics.bounds());
    for (types::Diagnostic& notice : found.listed) push_diagnostic(context, std::move(notice));
    context.diagnostics.add_not_listed(types::Severity::Warning, found.warnings_not_listed);
  }
  return run_checks(std::move(context));
}

}  // namespace vantorel::validation
