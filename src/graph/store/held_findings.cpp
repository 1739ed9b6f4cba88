/*
 * Keeps the first findings within a count and a byte bound and counts the rest. Each finding is
 * cut, measured and offered to the room before it is stored, and listed() adds a closing finding
 * when some were left out.
 */
#include "graph/store/held_findings.hpp"

namespace vantorel::graph::store {

bool FindingRoom::take(std::size_t bytes) {
  if (!full() && bytes <= bounds_.bytes - bytes_) {
    ++held_;
    bytes_ += bytes;
    return true;
  }
  // One refusal closes the list for good, so a shorter finding that comes later cannot overtake
  // this one.
  full_ = true;
  ++not_held_;
  return false;
}

void FindingRoom::count(std::uint64_t n) {
  if (n == 0) return;
  full_ = true;
  not_held_ += n;
}

bool HeldFindings::add(GraphDiagnostic finding) {
  if (room_.full()) {
    room_.count(1);
    return false;
  }
  // Cut before measuring, so the bytes charged are those of the message as held.
  finding.message = types::cut_message(std::move(finding.message));
  if (!room_.take(encoded_bytes(finding))) return false;
  held_.push_back(std::move(finding));
  return true;
}

void HeldFindings::append(HeldFindings&& later) {
  // Findings that `later` held may not fit here; add then counts them, and the next line adds
  // those it had only counted.
  for (GraphDiagnostic& finding : later.held_) add(std::move(finding));
  count(later.not_held());
  later = HeldFindings(later.bounds());
}

std::vector<GraphDiagnostic> HeldFindings::listed() && {
  const FindingBounds bounds = this->bounds();
  CountedFindings<GraphDiagnostic> counted = std::move(*this).counted();
  if (counted.not_listed > 0)
    counted.held.push_back(
        durable_error(std::string(types::kNotListedCode), not_listed_message(counted.not_listed, bounds)));
  return std::move(counted.held);
}

CountedFindings<GraphDiagnostic> HeldFindings::counted() && {
  CountedFindings<GraphDiagnostic> out{std::move(held_), not_held()};
  *this = HeldFindings(bounds());
  return out;
}

std::size_t encoded_bytes(const GraphDiagnostic& finding) {
  constexpr std::size_t kKeysAndPunctuation = std::string_view(R"({"code":,"message":},)").size();
  return kKeysAndPunctuation + types::encoded_bytes(finding.code) + types::encoded_bytes(finding.message);
}

std::string not_listed_message(std::uint64_t n, FindingBounds bounds) {
  return std::to_string(n) + (n == 1 ? " more diagnostic is" : " more diagnostics are") +
         " not listed: a list of them holds at most " + std::to_string(bounds.findings) + ", in at most " +
         std::to_string(bounds.bytes) + " bytes";
}

}  // namespace vantorel::graph::store
