// The relation rules that check 9 runs over the work items it collected:
// dependencies, dependency cycles and, when asked for, active-scope conflicts.
#pragma once

#include "validation/context.hpp"

namespace vantorel::validation {

// Each dependency names a known work item; active and completed work does not
// rest on proposed work.
void check_dependencies(ValidationContext& context);
// One error per distinct set of items forming a cycle, on the record of the
// item whose dependency closed it.
void check_dependency_cycles(ValidationContext& context);
// Active and blocked items that share a scope: one error per pair, on the
// earlier item's record.
void check_active_scope_conflicts(ValidationContext& context);

}  // namespace vantorel::validation
