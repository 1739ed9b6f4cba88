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
// The findings an answer lists: the first kMaxListedDiagnostics, and the
// finding of how many more there are when there are more.
std::vector<types::Diagnostic> listed_diagnostics(std::vector<types::Diagnostic> diagnostics);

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
