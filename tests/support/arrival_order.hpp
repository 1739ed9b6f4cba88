// Test support: the findings a door holds (types::FindingHolder) in the
// order they came, which is the order of the checks that found them; the
// answer lists them in its own order.
#pragma once

#include <algorithm>
#include <vector>

#include "types/held_findings.hpp"

namespace vantorel::testing {

template <class Holder>
auto in_arrival_order(const Holder& holder) {
  std::vector<const typename Holder::Entry*> entries;
  holder.for_each_by_rank([&](const typename Holder::Entry& entry) { entries.push_back(&entry); });
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->arrival < b->arrival; });
  std::vector<decltype(entries.front()->item)> out;
  out.reserve(entries.size());
  for (const auto* entry : entries) out.push_back(entry->item);
  return out;
}

}  // namespace vantorel::testing
