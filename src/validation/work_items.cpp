// Checks 9 and 10: work items, their relations and orphan work directories.
// Not built yet: the slots run and find nothing, so the run keeps its order
// (check 17 then renders from an empty `work_records`).
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_work_items(ValidationContext& /*context*/, const OwnerFacts& /*owner_facts*/) {}
void check_orphan_work_directories(ValidationContext& /*context*/) {}

}  // namespace vantorel::validation
