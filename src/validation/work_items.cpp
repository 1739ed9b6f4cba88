// Checks 9 and 10: work items, their relations and orphan work directories.
// The findings are not built yet; the work-item check already gathers the
// work records, since check 17 renders the dashboard from them and would
// otherwise judge every repository with work items stale.
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_work_items(ValidationContext& context, const OwnerFacts& /*owner_facts*/) {
  context.work_records = collect_work_records(context.records);
}
void check_orphan_work_directories(ValidationContext& /*context*/) {}

}  // namespace vantorel::validation
