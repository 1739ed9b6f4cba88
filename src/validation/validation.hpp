// Governance validation: the entries the engine and work-item planning call.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "repository/context.hpp"
#include "types/diagnostic.hpp"
#include "validation/context.hpp"

namespace vantorel::validation {

// Runs every check over the loaded repository and returns the diagnostics,
// stably sorted by path (none first) and message. Never fails.
std::vector<types::Diagnostic> validate_repository(const repository::RepositoryContext& repository,
                                                   ValidationOptions options = {});

// Calls the checks in their fixed order, then sorts and returns the diagnostics.
std::vector<types::Diagnostic> run_checks(ValidationContext context);

// The most findings one answer lists. Past them the answer lists one more,
// the info "diagnostics.not-listed" saying how many it leaves out; the
// counts of errors and warnings count them all.
inline constexpr std::size_t kMaxListedDiagnostics = 10'000;
inline constexpr std::string_view kNotListedCode = "diagnostics.not-listed";
// The findings an answer lists: all of them when there are at most
// kMaxListedDiagnostics; else that many, the room going to the errors first,
// then to the warnings, then to the infos (so that an answer with errors
// always lists some, however many warnings come before them), the listed ones
// in their order, and then the finding of how many more there are.
std::vector<types::Diagnostic> listed_diagnostics(std::vector<types::Diagnostic> diagnostics);

// The most bytes of findings that the message of a failed post-state
// validation names.
inline constexpr std::size_t kMaxNamedFindingsBytes = 16 * 1024;
// The messages of `findings` joined with "; ", in their order, when they fit
// in `max_bytes`. Else the errors' messages first, then the warnings', then
// the infos' (each in their order), as many whole ones as fit, then how many
// more there are and how many of them are errors: "...; and 10001 more
// findings not named here, 0 of them errors". Never longer than `max_bytes`
// (lowered by tests) when that leaves room for the count (128 bytes).
std::string named_findings(const std::vector<types::Diagnostic>& findings,
                           std::size_t max_bytes = kMaxNamedFindingsBytes);

inline constexpr std::string_view kDashboardPath = "audits/reports/dashboard.md";
inline constexpr std::string_view kMalformedWorkItemsMessage =
    "unable to render dashboard from malformed work-item records";
inline constexpr std::string_view kUnusableSourcesMessage = "unable to render dashboard from repository source records";

// The dashboard text of the loaded repository, or why it cannot be rendered.
// Writes nothing.
Result<std::string, std::string> render_dashboard(const repository::RepositoryContext& repository);

// The dashboard text from the context's records and `work_records`; nothing
// when the audit registry, invariants or frozen-surface record is missing or
// not JSON, or a work record has no item.
std::optional<std::string> dashboard_text(const ValidationContext& context);

}  // namespace vantorel::validation
