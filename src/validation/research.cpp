// Check 19: research metadata and traces. Not built yet: the slot finds nothing.
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_research(ValidationContext& /*context*/) {}

}  // namespace vantorel::validation
