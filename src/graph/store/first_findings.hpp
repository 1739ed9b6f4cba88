// A list of the store's findings as an answer carries it: the first ones
// found, bounded as every list of findings is (types/finding_bounds.hpp),
// so that a store made to hold a million faults costs an answer, and the
// memory behind it, no more than one with ten thousand. Every finding of
// the store is an error, so its list needs no ranks: unlike the door of a
// ranked answer (types/held_findings.hpp), it holds findings in the order
// found, decides as each arrives, and words none past the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/store/format.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::graph::store {

// The most findings a list holds, and the most bytes they take written:
// the answer's bounds, lowered by tests.
using FindingBounds = types::ListBounds;

// A list of findings as a caller that lists them with others takes it: the
// ones held, and how many more were found and only counted (no finding
// saying so: the caller's own list says it, with its own counts).
template <class Finding>
struct CountedFindings {
  std::vector<Finding> held;
  std::uint64_t not_listed = 0;
};

// The room left in a list of findings, taken in the findings' order: a
// finding is held while it fits the bounds, and from the first that does
// not fit on, findings are only counted. An answer's list is the findings'
// first ones, never a choice of the shorter ones among them.
class FindingRoom {
 public:
  explicit FindingRoom(FindingBounds bounds = {}) : bounds_(bounds) {}

  // True when the next finding, of `bytes` bytes written, is held.
  bool take(std::size_t bytes);
  // Counts `n` findings that come after every one held, without them.
  void count(std::uint64_t n);
  // True once a finding would only be counted (the bytes of the next one
  // are not known, its place is): a caller that words its findings need
  // not word it.
  bool full() const { return full_ || held_ >= bounds_.findings; }
  // Whether the count bound, not the byte bound, ended the list (when any
  // finding was left out): as many are held as it allows.
  bool count_bound_met() const { return held_ >= bounds_.findings; }
  std::uint64_t not_held() const { return not_held_; }
  FindingBounds bounds() const { return bounds_; }

 private:
  FindingBounds bounds_;
  std::size_t held_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t not_held_ = 0;
  bool full_ = false;
};

// Store findings held in a FindingRoom, each message cut to
// types::kMaxMessageBytes first.
class FirstFindings {
 public:
  explicit FirstFindings(FindingBounds bounds = {}) : room_(bounds) {}

  bool full() const { return room_.full(); }
  // Holds the finding when it fits, else counts it. True when held.
  bool add(GraphDiagnostic finding);
  // The same with the finding worded by `word` only when it may be held.
  template <class Word>
  bool add_worded(Word&& word) {
    if (!room_.full()) return add(word());
    room_.count(1);
    return false;
  }
  // Counts `n` findings that come after every one held, without them.
  void count(std::uint64_t n) { room_.count(n); }
  // Adds `later`'s findings, held or counted, after these.
  void append(FirstFindings&& later);

  FindingBounds bounds() const { return room_.bounds(); }
  bool empty() const { return held_.empty() && room_.not_held() == 0; }
  const std::vector<GraphDiagnostic>& held() const { return held_; }
  // The `i`th finding held, moved out, for a caller that merges this list
  // into another one by one.
  GraphDiagnostic take(std::size_t i) { return std::move(held_[i]); }
  std::uint64_t not_held() const { return room_.not_held(); }

  // The list an answer carries: the findings held, then, when some were
  // only counted, one more coded types::kNotListedCode saying how many, as
  // every answer says it (types::not_listed_message).
  std::vector<GraphDiagnostic> listed() &&;
  // The findings held and the count of the others, for a list that goes on.
  CountedFindings<GraphDiagnostic> counted() &&;

 private:
  FindingRoom room_;
  std::vector<GraphDiagnostic> held_;
};

// The bytes a store finding takes written in an answer ({"code":…,
// "message":…} and the comma after it).
std::size_t encoded_bytes(const GraphDiagnostic& finding);

}  // namespace vantorel::graph::store
