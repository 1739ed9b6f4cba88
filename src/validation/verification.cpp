// Check 16: the verification profiles. Not built yet: the slot finds nothing.
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_verification_contract(ValidationContext& /*context*/) {}

}  // namespace vantorel::validation
