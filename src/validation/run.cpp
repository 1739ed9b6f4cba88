// The validation run: twenty check families in a fixed, observable order,
// then one stable sort of everything they found.
#include <algorithm>
#include <array>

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

namespace {

// Where a finding's severity puts it when not every finding can be listed
// or named: errors, then warnings, then infos.
std::size_t severity_rank(types::Severity severity) { return static_cast<std::size_t>(severity); }
constexpr std::size_t kSeverities = 3;

std::string count_of(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::vector<types::Diagnostic> listed_diagnostics(std::vector<types::Diagnostic> diagnostics) {
  if (diagnostics.size() <= kMaxListedDiagnostics) return diagnostics;
  std::array<std::size_t, kSeverities> room{};
  for (const types::Diagnostic& d : diagnostics) ++room[severity_rank(d.severity)];
  std::size_t left = kMaxListedDiagnostics;
  for (std::size_t& r : room) {
    r = std::min(r, left);
    left -= r;
  }
  std::vector<types::Diagnostic> listed;
  listed.reserve(kMaxListedDiagnostics + 1);
  for (types::Diagnostic& d : diagnostics) {
    std::size_t& r = room[severity_rank(d.severity)];
    if (r == 0) continue;
    --r;
    listed.push_back(std::move(d));
  }
  const std::size_t more = diagnostics.size() - kMaxListedDiagnostics;
  listed.push_back(types::Diagnostic::info(
      std::string(kNotListedCode),
      std::to_string(more) + (more == 1 ? " more diagnostic is" : " more diagnostics are") +
          " not listed: an answer lists at most " + std::to_string(kMaxListedDiagnostics) +
          "; error_count and warning_count count them all"));
  return listed;
}

std::string named_findings(const std::vector<types::Diagnostic>& findings, std::size_t max_bytes) {
  std::string all;
  for (std::size_t i = 0; i < findings.size() && all.size() <= max_bytes; ++i) {
    if (i > 0) all += "; ";
    all += findings[i].message;
  }
  if (all.size() <= max_bytes) return all;

  // Room for the closing count, whatever the numbers (see the header).
  constexpr std::size_t kCountRoom = 128;
  const std::size_t room = max_bytes > kCountRoom ? max_bytes - kCountRoom : 0;
  std::string named;
  std::size_t named_count = 0;
  std::size_t named_errors = 0;
  bool full = false;
  for (std::size_t rank = 0; rank < kSeverities && !full; ++rank) {
    for (const types::Diagnostic& d : findings) {
      if (severity_rank(d.severity) != rank) continue;
      const std::size_t separator = named_count > 0 ? 2 : 0;
      // Whole messages only, and none after one that does not fit: an error
      // is never passed over for a warning that happens to be shorter.
      if (named.size() + separator + d.message.size() > room) {
        full = true;
        break;
      }
      if (separator > 0) named += "; ";
      named += d.message;
      ++named_count;
      if (d.severity == types::Severity::Error) ++named_errors;
    }
  }
  const auto is_error = [](const types::Diagnostic& d) { return d.severity == types::Severity::Error; };
  const auto errors = static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(), is_error));
  if (named_count > 0) named += "; ";
  named += "and " + count_of(findings.size() - named_count, "more finding", "more findings") + " not named here, " +
           std::to_string(errors - named_errors) + " of them errors";
  return named;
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
