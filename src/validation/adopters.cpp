// Check 18: the adopter fleet. Not built yet: the slot finds nothing.
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_adopters(ValidationContext& /*context*/) {}

}  // namespace vantorel::validation
