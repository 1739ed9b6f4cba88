// The door of an answer's findings: what it holds is what the answer lists,
// whatever order the findings come in, and what it counts is all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "types/held_findings.hpp"

namespace vantorel::types {
namespace {

struct Item {
  int key = 0;
  std::size_t bytes = 0;
  int id = 0;  // its arrival
};
struct KeyOrder {
  bool operator()(const Item& a, const Item& b) const { return a.key < b.key; }
};

// The longest prefix of (key, arrival) order within both bounds, made on
// all the items at once.
std::vector<int> prefix_of_all(std::vector<Item> items, std::size_t max_count, std::size_t max_bytes) {
  std::stable_sort(items.begin(), items.end(), KeyOrder());
  std::vector<int> ids;
  std::size_t bytes = 0;
  for (const Item& item : items) {
    if (ids.size() + 1 > max_count || bytes + item.bytes > max_bytes) break;
    bytes += item.bytes;
    ids.push_back(item.id);
  }
  return ids;
}

std::vector<int> held_ids(BoundedPrefix<Item, KeyOrder> prefix) {
  std::vector<int> ids;
  for (auto& entry : std::move(prefix).take()) ids.push_back(entry.item.id);
  return ids;
}

// However the items come, what is held equals the prefix made on all of
// them: also when a small item comes after a larger one that did not fit
// (holding it would skip the larger one), and when items tie in the order.
TEST(BoundedPrefix, HoldsTheLongestFittingPrefixOfTheOrder) {
  struct Case {
    std::string name;
    std::size_t max_count, max_bytes;
    std::vector<Item> items;  // key, bytes (ids are given in arrival order)
  };
  std::vector<Case> cases = {
      {"a smaller one after one that did not fit", 5, 10, {{1, 8}, {2, 5}, {3, 1}}},
      {"a smaller one before it, later", 5, 10, {{2, 5}, {3, 1}, {1, 8}, {0, 1}}},
      {"ties keep their arrival", 2, 100, {{1, 1}, {1, 1}, {0, 1}, {1, 1}}},
      {"the count bound", 2, 100, {{3, 1}, {2, 1}, {1, 1}}},
      {"one larger than the byte bound", 5, 10, {{1, 11}, {2, 1}}},
      {"nothing left out", 5, 10, {{2, 2}, {1, 2}}},
  };
  std::mt19937 random(53);
  for (int trial = 0; trial < 300; ++trial) {
    Case c{"random " + std::to_string(trial), 1 + random() % 8, 1 + random() % 40, {}};
    for (int n = random() % 30; n > 0; --n)
      c.items.push_back({static_cast<int>(random() % 6), 1 + random() % 12});
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.items.size(); ++i) c.items[i].id = static_cast<int>(i);
    BoundedPrefix<Item, KeyOrder> prefix(c.max_count, c.max_bytes);
    for (const Item& item : c.items) {
      prefix.offer(item, item.bytes);
      EXPECT_LE(prefix.held(), c.max_count);
    }
    const std::vector<int> expected = prefix_of_all(c.items, c.max_count, c.max_bytes);
    EXPECT_EQ(prefix.left_out(), c.items.size() - expected.size());
    if (prefix.left_out() > 0) {
      EXPECT_EQ(prefix.count_bound_met(), expected.size() == c.max_count);
    }
    EXPECT_EQ(held_ids(std::move(prefix)), expected);
  }
}

Diagnostic finding(Severity severity, std::string message, std::optional<std::string> path = std::nullopt) {
  Diagnostic d = Diagnostic::make(severity, "x.y", std::move(message));
  d.path = std::move(path);
  return d;
}

// The answer's order: by path (none first, then byte by byte), then by
// message, both byte by byte; findings equal in both in the order they came.
TEST(ValidationFindings, ListInTheAnswersOrder) {
  ValidationFindings held;
  const std::vector<std::pair<std::optional<std::string>, std::string>> added = {
      {"work/active/x", "a"}, {"VERSION", "m"},   {"README.md", "m"},          {"audits/registry.json", "same"},
      {"AGENTS.md", "m"},     {"<root>", "m"},    {std::nullopt, "z"},         {"audits/registry.json", "same"},
      {"1file", "m"},         {"\xC3\xA9", "m"},  {"audits/registry.json", "Same"}, {"audits", "m"}};
  for (std::size_t i = 0; i < added.size(); ++i) {
    Diagnostic d = finding(i % 2 == 0 ? Severity::Warning : Severity::Error, added[i].second, added[i].first);
    d.code = std::to_string(i);
    held.add(std::move(d));
  }
  std::vector<std::string> codes;
  for (const Diagnostic& d : std::move(held).listed()) codes.push_back(d.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"6", "8", "5", "4", "2", "1", "11", "10", "3", "7", "0", "9"}));
}

// Past the bounds (the count's at the product's value, the bytes' lowered)
// the list ends with how many more there are and which bound left them out;
// the counts count every finding.
TEST(ValidationFindings, EndWithHowManyMoreThereAreAndCountAll) {
  struct Case {
    std::string name;
    std::size_t findings, max_bytes;
    std::size_t listed;
    std::string message;
  };
  const std::size_t n = kMaxListedFindings;
  const std::size_t each = encoded_bytes(finding(Severity::Error, "finding 00000"));
  for (const Case& c : std::vector<Case>{
           {"at the count bound", n, kMaxListedFindingBytes, n, ""},
           {"two past it", n + 2, kMaxListedFindingBytes, n,
            "2 more diagnostics are not listed: an answer lists at most 10000; error_count and warning_count count "
            "them all"},
           {"the byte bound first", 20, 5 * each + each / 2, 5,
            "15 more diagnostics are not listed: an answer lists at most " + std::to_string(5 * each + each / 2) +
                " bytes of findings; error_count and warning_count count them all"},
           {"one past the byte bound", 6, 5 * each, 5,
            "1 more diagnostic is not listed: an answer lists at most " + std::to_string(5 * each) +
                " bytes of findings; error_count and warning_count count them all"},
       }) {
    SCOPED_TRACE(c.name);
    ValidationFindings held(n, c.max_bytes);
    for (std::size_t i = 0; i < c.findings; ++i) {
      std::string number = std::to_string(i);
      held.add(finding(i % 3 == 0 ? Severity::Warning : Severity::Error,
                       "finding " + std::string(5 - number.size(), '0') + number));
    }
    EXPECT_EQ(held.total(), c.findings);
    EXPECT_EQ(held.count(Severity::Warning), (c.findings + 2) / 3);
    EXPECT_EQ(held.count(Severity::Error), c.findings - (c.findings + 2) / 3);
    EXPECT_EQ(held.count(Severity::Info), 0u);
    const std::vector<Diagnostic> listed = std::move(held).listed();
    ASSERT_EQ(listed.size(), c.listed + (c.message.empty() ? 0 : 1));
    if (!c.message.empty()) {
      EXPECT_EQ(listed.back().code, kNotListedCode);
      EXPECT_EQ(listed.back().severity, Severity::Info);
      EXPECT_EQ(listed.back().message, c.message);
    }
  }
}

// When not every finding can be listed, the room goes to the errors first,
// then to the warnings, then to the infos, so that `valid: false` always
// shows why; of each severity the first in the answer's order are listed.
TEST(ValidationFindings, ListErrorsFirstWhenCut) {
  struct Case {
    std::string name;
    std::size_t infos, warnings, errors;  // in this order as they come
    std::size_t listed_infos, listed_warnings;
  };
  const std::size_t n = kMaxListedFindings;
  for (const Case& c : std::vector<Case>{
           {"one error after all the warnings", 0, n + 1, 1, 0, n - 1},
           {"errors after infos and warnings", n / 2, n / 2, 2, n / 2 - 2, n / 2},
           {"more errors than the list holds", 3, 3, n + 5, 0, 0},
           {"infos and warnings below the bound", 10, 20, 1, 10, 20},
       }) {
    SCOPED_TRACE(c.name);
    ValidationFindings held;
    std::size_t added = 0;
    auto add = [&](std::size_t count, Severity severity) {
      for (std::size_t i = 0; i < count; ++i, ++added) {
        const std::string number = std::to_string(added);
        held.add(finding(severity, std::string(6 - number.size(), '0') + number));
      }
    };
    add(c.infos, Severity::Info);
    add(c.warnings, Severity::Warning);
    add(c.errors, Severity::Error);
    const bool cut = added > n;
    std::vector<Diagnostic> listed = std::move(held).listed();
    if (cut) {
      ASSERT_EQ(listed.size(), n + 1);
      EXPECT_EQ(listed.back().code, kNotListedCode);
      listed.pop_back();
    } else {
      ASSERT_EQ(listed.size(), added);
    }
    std::size_t counts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < listed.size(); ++i) {
      ++counts[static_cast<std::size_t>(listed[i].severity)];
      if (i > 0) {
        EXPECT_LT(listed[i - 1].message, listed[i].message);
      }
    }
    EXPECT_EQ(counts[0], std::min(c.errors, n));
    EXPECT_EQ(counts[1], c.listed_warnings);
    EXPECT_EQ(counts[2], c.listed_infos);
    if (c.listed_infos > 0) {
      EXPECT_EQ(listed.front().message, "000000");
    }
  }
}

// A finding's members are bounded before it is held or weighed: a message
// quoting megabytes takes its cut size against the byte bound.
TEST(ValidationFindings, BoundEachFindingAsItEnters) {
  ValidationFindings held(kMaxListedFindings,
                          3 * encoded_bytes(bounded(finding(Severity::Error, std::string(1 << 20, 'm')))));
  for (int i = 0; i < 3; ++i) held.add(finding(Severity::Error, std::string(1 << 20, 'm')));
  EXPECT_EQ(held.left_out(), 0u);
  const std::vector<Diagnostic> listed = std::move(held).listed();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].message, cut_message(std::string(1 << 20, 'm')));
}

}  // namespace
}  // namespace vantorel::types
