// Governance validation: the entries the engine and work-item planning call.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "repository/context.hpp"
#include "types/diagnostic.hpp"
#include "validation/context.hpp"

namespace vantorel::validation {

// Runs every check over the loaded repository and returns its findings:
// counted whole, held as an answer lists them (types::ValidationFindings),
// listed by path (none first) and message, those equal in both in the order
// the checks found them. Never fails.
types::ValidationFindings validate_repository(const repository::RepositoryContext& repository,
                                              ValidationOptions options = {});

// Calls the checks in their fixed order and returns what they found.
types::ValidationFindings run_checks(ValidationContext context);

// The most bytes of findings that the message of a failed post-state
// validation names.
inline constexpr std::size_t kMaxNamedFindingsBytes = 16 * 1024;
// The messages of the held findings joined with "; ", the errors' first,
// then the warnings', then the infos' (each in the answer's order), when
// they fit in `max_bytes` and none was left out of holding. Else as many
// whole ones as fit in that order, then how many more there are and how many
// of them are errors, by the true counts: "...; and 10001 more findings not
// named here, 0 of them errors". Never longer than `max_bytes` (lowered by
// tests) when that leaves room for the count (128 bytes).
std::string named_findings(const types::ValidationFindings& findings,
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
