/*
 * Sorts first, then drops neighbours that share a path; the stability of the sort is what makes
 * the surviving fact the first that came in.
 */
#include "types/path_fingerprint.hpp"

#include <algorithm>

namespace vantorel::types {

std::vector<ReadFact> sort_unique_read_facts(std::vector<ReadFact> facts) {
  std::stable_sort(facts.begin(), facts.end(), [](const ReadFact& a, const ReadFact& b) { return a.path < b.path; });
  auto last =
      std::unique(facts.begin(), facts.end(), [](const ReadFact& a, const ReadFact& b) { return a.path == b.path; });
  facts.erase(last, facts.end());
  return facts;
}

}  // namespace vantorel::types
