// Check 20: the structural state of the durable graph store. Only structure
// is judged; freshness and the capability declaration play no part here.
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_graph_status(ValidationContext& context) {
  if (!context.verify_graph) return;
  context.verify_graph(context.root(), [&](GraphFinding finding) {
    // A repository without a store is not at fault.
    if (finding.code == kGraphAbsentCode) return;
    push_diagnostic(context, error_at(context, std::move(finding.code), std::move(finding.message), context.root()));
  });
}

}  // namespace vantorel::validation
