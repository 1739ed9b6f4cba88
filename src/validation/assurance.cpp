// Checks 12 to 14: assurance mappings, their evidence and their reviews.
// Not built yet: the slots find nothing.
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_assurance_mappings(ValidationContext& /*context*/) {}
void check_assurance_evidence(ValidationContext& /*context*/) {}
void check_assurance_reviews(ValidationContext& /*context*/) {}

}  // namespace vantorel::validation
