/*
 * Collects findings in arrival order until a count or byte bound is met, then only counts them.
 * FirstFindings asks its FindingRoom before storing each one, and the final list ends with a
 * finding that gives the number left out.
 */
#include "graph/store/first_findings.hpp"

#include "types/held_findings.hpp"

namespace vantorel::graph::store {

bool FindingRoom::take(std::size_t bytes) {
  // bytes_ never exceeds the bound, so the subtraction cannot wrap. With 90 of 100 bytes taken, an
  // 11-byte finding is refused, and so is a 5-byte one after it, because full_ stays set.
  if (!full() && bytes <= bounds_.bytes - bytes_) {
    ++held_;
    bytes_ += bytes;
    return true;
  }
  full_ = true;
  ++not_held_;
  return false;
}

void FindingRoom::count(std::uint64_t n) {
  // Zero must not close the list: append passes a zero when nothing was left out.
  if (n == 0) return;
  full_ = true;
  not_held_ += n;
}

bool FirstFindings::add(GraphDiagnostic finding) {
  if (room_.full()) {
    room_.count(1);
    return false;
  }
  finding.message = types::cut_message(std::move(finding.message));
  if (!room_.take(encoded_bytes(finding))) return false;
  held_.push_back(std::move(finding));
  return true;
}

void FirstFindings::append(FirstFindings&& later) {
  for (GraphDiagnostic& finding : later.held_) add(std::move(finding));
  count(later.not_held());
  later = FirstFindings(later.bounds());
}

std::vector<GraphDiagnostic> FirstFindings::listed() && {
  // Both are read before counted() resets the room they come from.
  const FindingBounds bounds = this->bounds();
  const bool by_count = room_.count_bound_met();
  CountedFindings<GraphDiagnostic> counted = std::move(*this).counted();
  if (counted.not_listed > 0)
    counted.held.push_back(durable_error(
        std::string(types::kNotListedCode),
        types::not_listed_message(counted.not_listed, by_count, bounds.findings, bounds.bytes)));
  return std::move(counted.held);
}

CountedFindings<GraphDiagnostic> FirstFindings::counted() && {
  CountedFindings<GraphDiagnostic> out{std::move(held_), not_held()};
  *this = FirstFindings(bounds());
  return out;
}

std::size_t encoded_bytes(const GraphDiagnostic& finding) {
  constexpr std::size_t kKeysAndPunctuation = std::string_view(R"({"code":,"message":},)").size();
  return kKeysAndPunctuation + types::encoded_bytes(finding.code) + types::encoded_bytes(finding.message);
}

}  // namespace vantorel::graph::store
