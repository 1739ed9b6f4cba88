// The store's lists of findings as answers carry them: the first findings
// within the count and byte bounds, then one finding that says how many more
// there are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store/capability.hpp"
#include "graph/store/first_findings.hpp"
#include "graph/store/leftovers.hpp"
#include "graph/store/writer.hpp"
#include "types/held_findings.hpp"
#include "store_fixture.hpp"

namespace vantorel::graph::store::testing {
namespace {

// A finding whose message is `bytes` times the letter of its place.
GraphDiagnostic finding(std::size_t place, std::size_t bytes) {
  return durable_error("graph.duplicate-node", std::string(bytes, static_cast<char>('a' + place)));
}

// What a list held within `bounds` says of the `n` it leaves out, `held`
// held: as every answer says it.
GraphDiagnostic not_listed(std::uint64_t n, std::size_t held, FindingBounds bounds) {
  return durable_error("diagnostics.not-listed",
                       types::not_listed_message(n, held >= bounds.findings, bounds.findings, bounds.bytes));
}

TEST(FirstFindings, TheFirstWithinBothBoundsThenHowManyMore) {
  const std::size_t small = encoded_bytes(finding(0, 10));
  const std::size_t large = encoded_bytes(finding(0, 100));
  const struct {
    const char* name;
    FindingBounds bounds;
    std::vector<std::size_t> messages;  // the bytes of each finding's message, in order
    std::size_t held;
  } cases[] = {
      {"all fit", {3, small * 3}, {10, 10, 10}, 3},
      {"one past the count", {2, 1 << 20}, {10, 10, 10}, 2},
      {"the bytes met exactly", {10, small + large}, {10, 100, 10}, 2},
      // A shorter finding after one that does not fit is not held either:
      // the list is the findings' first ones.
      {"one byte short", {10, small + large - 1}, {10, 100, 10}, 1},
      {"no room at all", {0, 1 << 20}, {10}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirstFindings held(c.bounds);
    std::vector<GraphDiagnostic> expected;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(held.add(finding(i, c.messages[i])), i < c.held);
      if (i < c.held) expected.push_back(finding(i, c.messages[i]));
    }
    if (c.held < c.messages.size()) expected.push_back(not_listed(c.messages.size() - c.held, c.held, c.bounds));
    EXPECT_EQ(std::move(held).listed(), expected);
  }
  // The sentence says which bound ended the list.
  FirstFindings by_count({1, 1 << 20});
  by_count.add(finding(0, 10));
  by_count.add(finding(1, 10));
  EXPECT_EQ(std::move(by_count).listed().back().message,
            "1 more diagnostic is not listed: an answer lists at most 1");
  FirstFindings by_bytes({10, small});
  by_bytes.add(finding(0, 10));
  by_bytes.add(finding(1, 10));
  by_bytes.add(finding(2, 10));
  EXPECT_EQ(std::move(by_bytes).listed().back().message,
            "2 more diagnostics are not listed: an answer lists at most " + std::to_string(small) +
                " bytes of findings");
}

// A message is cut as every finding's is before it is measured; past the
// bound nothing is worded, and lists merged keep their order and counts.
TEST(FirstFindings, CutBeforeMeasuredNothingWordedPastTheBoundMergedInOrder) {
  FirstFindings held({2, 1 << 20});
  ASSERT_TRUE(held.add(durable_error("graph.duplicate-node", std::string(5000, 'x'))));
  EXPECT_EQ(held.held().back().message, std::string(2048, 'x') + "\u2026(2952 bytes cut)");
  FirstFindings later({2, 1 << 20});
  later.add(finding(1, 3));
  later.add(finding(2, 3));
  int worded = 0;
  later.add_worded([&] {
    ++worded;
    return finding(3, 3);
  });
  EXPECT_EQ(worded, 0);
  held.append(std::move(later));
  EXPECT_EQ(held.held().size(), 2u);
  EXPECT_EQ(held.held().back(), finding(1, 3));
  EXPECT_EQ(held.not_held(), 2u);
}

// The warnings of the store's state beside a verdict: the disabled
// declaration over a store, then the leftovers in path order, as one list.
TEST(StoreStateWarnings, ListedWithinTheBoundsThenHowManyMore) {
  TempTree tree;
  graph::testing::git(tree.root(), "init -q");
  ASSERT_TRUE(write_durable_graph(tree.root(), small_graph(), "f", std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(write_capability_disabled(tree.root()).ok());
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  for (int n = 1; n <= 4; ++n) tree.write("zul.building-" + ended + "-" + std::to_string(n) + "/nodes/x", "x");

  const auto listed = [&](FindingBounds bounds) {
    std::vector<std::string> seen;
    for (const types::Diagnostic& d : store_state_warnings(tree.root(), bounds))
      seen.push_back(d.code + " " + d.path.value_or(d.message));
    return seen;
  };
  const std::string leftover = "graph.store-leftover zul.building-" + ended + "-";
  const std::vector<std::string> all = {"graph.disable-unfinished governance/zul-capability.json", leftover + "1",
                                        leftover + "2", leftover + "3", leftover + "4"};
  EXPECT_EQ(listed({}), all);
  const FindingBounds three{3, 1 << 20};
  EXPECT_EQ(listed(three), (std::vector<std::string>{all[0], all[1], all[2],
                                                     "diagnostics.not-listed 2 more diagnostics are not listed: an "
                                                     "answer lists at most 3"}));
  const std::vector<types::Diagnostic> bounded = store_state_warnings(tree.root(), three);
  EXPECT_EQ(bounded.back().severity, types::Severity::Info);
}

}  // namespace
}  // namespace vantorel::graph::store::testing
