// Check 20: the structural state of the durable graph store. Only structure
// is judged; freshness and the capability declaration play no part here.
#include "validation/checks.hpp"

namespace vantorel::validation {

void check_graph_status(ValidationContext& context) {
  if (!context.verify_graph) return;
  const std::uint64_t not_listed =
      context.verify_graph(context.root(), context.diagnostics.bounds(), [&](GraphFinding finding) {
        // A repository without a store is not at fault.
        if (finding.code == kGraphAbsentCode) return;
        push_diagnostic(context,
                        error_at(context, std::move(finding.code), std::move(finding.message), context.root()));
      });
  // Each of them an error on the root like those listed: counted, and said
  // in this answer's one notice of what it leaves out.
  context.diagnostics.add_not_listed(types::Severity::Error, not_listed);
}

}  // namespace vantorel::validation
