// Check 11: evidence-run records. Not built yet: the slot finds nothing.
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_evidence_runs(ValidationContext& /*context*/) {}

}  // namespace vantorel::validation
