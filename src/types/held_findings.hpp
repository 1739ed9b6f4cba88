// The door every finding of an answer enters by: each is bounded and
// counted, and only those the answer lists are held, so that an operation
// that finds millions holds a fixed number, and the counts stay true.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "types/diagnostic.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::types {

// The longest prefix of an order whose items fit within a count bound and a
// byte bound, kept as items arrive in any order, with memory by what is held.
//
// The order is `Before`'s, and items it leaves equal are taken in the order
// they arrived, so that it is one total order. The items are held in a set
// by it; while either bound is exceeded the largest goes. Once one went, no
// item after it in the order can be in the prefix again, so the smallest that
// went is kept as the cut: a later item at or past it is left out at once.
template <class Item, class Before>
class BoundedPrefix {
 public:
  struct Entry {
    Item item;
    std::uint64_t arrival = 0;
    std::size_t bytes = 0;
  };

  BoundedPrefix(std::size_t max_count, std::size_t max_bytes) : max_count_(max_count), max_bytes_(max_bytes) {}

  // Offers an item that measures `bytes` against the byte bound.
  void offer(Item item, std::size_t bytes) {
    Entry entry{std::move(item), arrivals_++, bytes};
    if (cut_ && !EntryOrder()(entry, *cut_)) {
      ++left_out_;
      return;
    }
    held_bytes_ += bytes;
    held_.insert(std::move(entry));
    while (held_.size() > max_count_ || held_bytes_ > max_bytes_) {
      auto last = std::prev(held_.end());
      held_bytes_ -= last->bytes;
      cut_ = std::move(held_.extract(last).value());
      ++left_out_;
    }
  }

  std::size_t held() const { return held_.size(); }
  std::uint64_t left_out() const { return left_out_; }
  // Whether the count bound, not the byte bound, ended the prefix (when any
  // item was left out): one more would have been one too many.
  bool count_bound_met() const { return held_.size() >= max_count_; }
  std::size_t max_count() const { return max_count_; }
  std::size_t max_bytes() const { return max_bytes_; }

  // The held entries, in the order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Entry& entry : held_) visit(entry);
  }
  // The held entries, in the order, moved out.
  std::vector<Entry> take() && {
    std::vector<Entry> out;
    out.reserve(held_.size());
    while (!held_.empty()) out.push_back(std::move(held_.extract(held_.begin()).value()));
    held_bytes_ = 0;
    return out;
  }

 private:
  struct EntryOrder {
    bool operator()(const Entry& a, const Entry& b) const {
      const Before before;
      if (before(a.item, b.item)) return true;
      if (before(b.item, a.item)) return false;
      return a.arrival < b.arrival;
    }
  };

  std::size_t max_count_;
  std::size_t max_bytes_;
  std::set<Entry, EntryOrder> held_;
  std::size_t held_bytes_ = 0;
  std::optional<Entry> cut_;
  std::uint64_t arrivals_ = 0;
  std::uint64_t left_out_ = 0;
};

// The findings of one answer as they arrive, `Listing` saying how a kind of
// finding is listed:
//   kRanks, rank(f): its rank below kRanks (an error's is before a
//     warning's); the lower ranks are listed first when not all can be, and
//     each rank is counted;
//   before(a, b): the order in which the answer lists them;
//   bounded(f): the finding with every member within its bound;
//   bytes(f): what it takes written in the answer, never less.
// What is held is what the answer lists: the lowest ranks first, each in the
// answer's order, as many as fit within kMaxListedFindings findings and
// kMaxListedFindingBytes bytes (bounds lowered by tests).
template <class Finding, class Listing>
class FindingHolder {
  // The order of what is held: the lowest rank first, each rank in the
  // answer's order.
  struct HeldOrder {
    bool operator()(const Finding& a, const Finding& b) const {
      const std::size_t ra = Listing::rank(a), rb = Listing::rank(b);
      if (ra != rb) return ra < rb;
      return Listing::before(a, b);
    }
  };
  using Prefix = BoundedPrefix<Finding, HeldOrder>;

 public:
  // A finding held, with its place of arrival (`item`, `arrival`).
  using Entry = typename Prefix::Entry;

  FindingHolder() : FindingHolder(kMaxListedFindings) {}
  explicit FindingHolder(std::size_t max_count, std::size_t max_bytes = kMaxListedFindingBytes)
      : held_(max_count, max_bytes) {}
  explicit FindingHolder(ListBounds bounds) : FindingHolder(bounds.findings, bounds.bytes) {}

  // The door: the finding bounded, counted, and held while it is among those
  // the answer lists.
  void add(Finding finding) {
    finding = Listing::bounded(std::move(finding));
    ++counts_[Listing::rank(finding)];
    const std::size_t bytes = Listing::bytes(finding);
    held_.offer(std::move(finding), bytes);
  }

  // Counts `n` findings of `rank` that a list this one takes in (the
  // store's, say) found within these bounds and left out: never held, but
  // counted, and said to be left out, as though they had entered.
  void add_not_listed(std::size_t rank, std::uint64_t n) {
    counts_[rank] += n;
    not_listed_elsewhere_ += n;
  }

  // Every finding that entered, of one rank or of all.
  std::uint64_t count(std::size_t rank) const { return counts_[rank]; }
  std::uint64_t total() const {
    std::uint64_t all = 0;
    for (std::uint64_t n : counts_) all += n;
    return all;
  }
  bool empty() const { return total() == 0; }
  // How many entered and are not held, and whether the count bound (else
  // the byte bound) is why.
  std::uint64_t left_out() const { return held_.left_out() + not_listed_elsewhere_; }
  bool count_bound_met() const { return held_.count_bound_met(); }
  std::size_t max_count() const { return held_.max_count(); }
  std::size_t max_bytes() const { return held_.max_bytes(); }

  // The held findings, the lowest rank first, each rank in the answer's
  // order, each as its Entry: the finding with its place of arrival (the
  // order of the checks that found it, which decides between findings the
  // answer's order leaves equal).
  template <class Visit>
  void for_each_by_rank(Visit&& visit) const {
    held_.for_each(visit);
  }

  // The held findings in the answer's order, moved out.
  std::vector<Finding> take_in_order() && {
    auto entries = std::move(held_).take();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      if (Listing::before(a.item, b.item)) return true;
      if (Listing::before(b.item, a.item)) return false;
      return a.arrival < b.arrival;
    });
    std::vector<Finding> out;
    out.reserve(entries.size());
    for (auto& entry : entries) out.push_back(std::move(entry.item));
    return out;
  }

 private:
  Prefix held_;
  std::array<std::uint64_t, Listing::kRanks> counts_{};
  std::uint64_t not_listed_elsewhere_ = 0;
};

// What an answer says of the findings it leaves out: "{n} more diagnostics
// are not listed: an answer lists at most 10000" when the count bound ended
// the list, "... at most 4194304 bytes of findings" when the byte bound did.
std::string not_listed_message(std::uint64_t more, bool count_bound_met, std::size_t max_count,
                               std::size_t max_bytes);

// How validation's findings are listed: by severity, then by path (none
// first), then by message.
struct DiagnosticListing {
  static constexpr std::size_t kRanks = 3;
  static std::size_t rank(const Diagnostic& d) { return static_cast<std::size_t>(d.severity); }
  static bool before(const Diagnostic& a, const Diagnostic& b);
  static Diagnostic bounded(Diagnostic d) { return types::bounded(std::move(d)); }
  static std::size_t bytes(const Diagnostic& d) { return encoded_bytes(d); }
};

// The diagnostics of a validation's answer ("validate", or the check after a
// work-item change; a single check's in tests), counted by severity: the
// ranked door above, listed by path and message. The store's own list,
// whose findings are all errors in the order found, has a door of its own
// (graph/store/first_findings.hpp) that says what it leaves out in the same
// words.
class ValidationFindings : public FindingHolder<Diagnostic, DiagnosticListing> {
 public:
  using FindingHolder::FindingHolder;
  using FindingHolder::count;
  std::uint64_t count(Severity severity) const { return count(static_cast<std::size_t>(severity)); }
  using FindingHolder::add_not_listed;
  void add_not_listed(Severity severity, std::uint64_t n) { add_not_listed(static_cast<std::size_t>(severity), n); }
  ListBounds bounds() const { return {max_count(), max_bytes()}; }

  // What the answer lists: the held findings in its order, then, when some
  // were left out, the info kNotListedCode saying how many, and that the
  // counts count them all.
  std::vector<Diagnostic> listed() &&;
};

}  // namespace vantorel::types
