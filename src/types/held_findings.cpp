/*
 * Builds the closing list of a validation answer and the wording for what it omits. Held findings
 * come out ordered by path, then message; if anything was left out, one info is added after them,
 * so the list can be one longer than the count bound.
 */
#include "types/held_findings.hpp"

namespace vantorel::types {

std::string not_listed_message(std::uint64_t more, bool count_bound_met, std::size_t max_count,
                               std::size_t max_bytes) {
  return std::to_string(more) + (more == 1 ? " more diagnostic is" : " more diagnostics are") +
         " not listed: an answer lists at most " +
         (count_bound_met ? std::to_string(max_count) : std::to_string(max_bytes) + " bytes of findings");
}

// Findings with equal path and message compare as neither before the other, which leaves their
// order to arrival.
bool DiagnosticListing::before(const Diagnostic& a, const Diagnostic& b) {
  if (a.path != b.path) {
    if (!a.path) return true;
    if (!b.path) return false;
    return *a.path < *b.path;  // std::string compares bytes as unsigned char
  }
  return a.message < b.message;
}

std::vector<Diagnostic> ValidationFindings::listed() && {
  // Both facts are read before the move below: count_bound_met looks at how many entries are still
  // held, and take_in_order empties them.
  const std::uint64_t more = left_out();
  const bool by_count = count_bound_met();
  std::vector<Diagnostic> listed = std::move(*this).take_in_order();
  if (more > 0)
    listed.push_back(Diagnostic::info(std::string(kNotListedCode),
                                      not_listed_message(more, by_count, max_count(), max_bytes()) +
                                          "; error_count and warning_count count them all"));
  return listed;
}

}  // namespace vantorel::types
