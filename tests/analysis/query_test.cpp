// Reading the candidate from the request's parameters, and the written form
// and order of findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "analysis/report.hpp"
#include "types/finding_bounds.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/arrival_order.hpp"

namespace vantorel::analysis {
namespace {

// A parse failure is recorded together with the text and a default value returned, so the calling
// test runs on instead of stopping here.
json::Value value_of(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

struct QueryCase {
  const char* name;
  const char* params;
  const char* error;  // empty: reads
};

// In the array form, values are read in order and the first fault wins: "[null,null,null,null]" is
// too short, yet the error is about the null in the fourth place, a list, and not about the
// length. Six values stop short of provenance, which needs a place even when null; only the eighth
// may be left out. The object form may lack any key. Keys match by exact case, so "Candidate_id":5
// is skipped where "candidate_id":5 would be refused as not a string.
TEST(AnalysisQuery, ReadingRules) {
  const QueryCase cases[] = {
      {"empty object", "{}", ""},
      {"null", "null", "invalid type: null, expected struct AnalysisQuery"},
      {"string", R"("x")", R"(invalid type: string "x", expected struct AnalysisQuery)"},
      {"number", "5", "invalid type: integer `5`, expected struct AnalysisQuery"},
      {"boolean", "true", "invalid type: boolean `true`, expected struct AnalysisQuery"},
      {"null list", R"({"affected_scopes":null})", "invalid type: null, expected a sequence"},
      {"null depends_on", R"({"depends_on":null})", "invalid type: null, expected a sequence"},
      {"string list", R"({"candidate_paths":"src"})", R"(invalid type: string "src", expected a sequence)"},
      {"list of numbers", R"({"depends_on":[1]})", "invalid type: integer `1`, expected a string"},
      {"text as number", R"({"title":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"text as object", R"({"status":{}})", "invalid type: map, expected a string"},
      {"unknown keys skipped", R"({"kind":[1,{"x":null}],"Candidate_id":5})", ""},
      {"empty array", "[]", "invalid length 0, expected struct AnalysisQuery with 8 elements"},
      {"array of 6", "[null,null,null,[],[],null]", "invalid length 6, expected struct AnalysisQuery with 8 elements"},
      {"array of 7", R"(["9","t","core",["a"],["1"],"active",null])", ""},
      {"array of 8", R"(["9","t","core",["a"],["1"],"active","concrete",["src/a"]])", ""},
      {"array of 9", "[null,null,null,[],[],null,null,[],null]", "invalid length 9, expected fewer elements in array"},
      {"array with null list", "[null,null,null,null]", "invalid type: null, expected a sequence"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto query = query_from_value(value_of(c.params));
    if (*c.error == '\0') {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a query that was read.
      EXPECT_TRUE(query.ok()) << query.error().text();
    } else {
      // Fatal, because the next line asks for the error of a result that must not hold a value. It
      // ends the whole test, so later rows do not run.
      ASSERT_FALSE(query.ok());
      // The full text is compared, which makes the wording, the quotes and the backticks part of
      // what callers can rely on.
      EXPECT_EQ(query.error().text(), c.error);
    }
  }
}

// The object names its keys in the reverse of the positional order and adds an unknown one, so it
// reads correctly only if members are matched by name. The array pins the positions: moving a
// field in the positional form breaks the second comparison.
TEST(AnalysisQuery, FieldsByKeyAndByPosition) {
  AnalysisQuery expected;
  expected.candidate_id = "9";
  expected.title = "t";
  expected.owner_scope = "core";
  expected.affected_scopes = {"a", "b"};
  expected.depends_on = {"1"};
  expected.status = "active";
  expected.provenance = "concrete";
  expected.candidate_paths = {"src/a"};
  auto by_key = query_from_value(value_of(
      R"({"candidate_paths":["src/a"],"provenance":"concrete","status":"active","depends_on":["1"],)"
      R"("affected_scopes":["a","b"],"owner_scope":"core","title":"t","candidate_id":"9","extra":1})"));
  ASSERT_TRUE(by_key.ok());
  EXPECT_EQ(*by_key, expected);
  auto by_position = query_from_value(value_of(R"(["9","t","core",["a","b"],["1"],"active","concrete",["src/a"]])"));
  ASSERT_TRUE(by_position.ok());
  EXPECT_EQ(*by_position, expected);

  // Seven values: the paths take their empty default.
  auto seven = query_from_value(value_of(R"(["9","t","core",["a","b"],["1"],"active","concrete"])"));
  ASSERT_TRUE(seven.ok());
  // Changes the shared expectation, so this has to come after both comparisons that include the
  // paths.
  expected.candidate_paths.clear();
  EXPECT_EQ(*seven, expected);
}

// The fallback id "candidate" stands in only for an absent id. An empty string is a value and is
// passed on as it is. In both cases the reference carries the path "<candidate>", whatever the id.
TEST(AnalysisQuery, CandidateIdNullIsAbsentEmptyStaysEmpty) {
  auto null_id = query_from_value(value_of(R"({"candidate_id":null})"));
  ASSERT_TRUE(null_id.ok());
  EXPECT_FALSE(null_id->candidate_id.has_value());
  EXPECT_EQ(candidate_id_of(*null_id), "candidate");
  EXPECT_EQ(candidate_reference(*null_id), types::RecordRef(types::RecordKind::WorkItem, "candidate", "<candidate>"));

  auto empty_id = query_from_value(value_of(R"({"candidate_id":""})"));
  ASSERT_TRUE(empty_id.ok());
  ASSERT_TRUE(empty_id->candidate_id.has_value());
  EXPECT_EQ(candidate_id_of(*empty_id), "");
  EXPECT_EQ(candidate_reference(*empty_id), types::RecordRef(types::RecordKind::WorkItem, "", "<candidate>"));
}

// The basis is written even when empty, as "basis":[], while remediation and related_records
// appear only when they are set. Member order is part of the compared text.
TEST(AnalysisFinding, WrittenShapes) {
  const types::RecordRef ref(types::RecordKind::WorkItem, "001", "work/active/001/work-item.json");
  // finish() consumes the writer, so each finding gets a new one.
  auto text = [](const AnalysisFinding& f) {
    json::Writer w;
    write(w, f);
    return std::move(w).finish().value();
  };
  EXPECT_EQ(text(fact_finding(AnalysisKind::Dependency, "dependency.candidate", "m", {ref})),
            R"({"kind":"dependency","classification":"fact","code":"dependency.candidate","message":"m",)"
            R"("basis":[{"kind":"work_item","id":"001","path":"work/active/001/work-item.json"}]})");
  EXPECT_EQ(text(constraint_finding(AnalysisKind::FrozenSurface, "frozen.intersection", "m", {}, "fix")),
            R"({"kind":"frozen_surface","classification":"constraint","code":"frozen.intersection","message":"m",)"
            R"("basis":[],"remediation":"fix"})");
  // Built as a fact and then reclassified, since the classification is an ordinary member that can
  // be changed after construction.
  AnalysisFinding suggestion = fact_finding(AnalysisKind::RelatedWork, "related.explicit-scope", "m", {ref});
  suggestion.classification = FindingClassification::Suggestion;
  suggestion.related_records = {"001"};
  EXPECT_EQ(text(suggestion),
            R"({"kind":"related_work","classification":"suggestion","code":"related.explicit-scope","message":"m",)"
            R"("basis":[{"kind":"work_item","id":"001","path":"work/active/001/work-item.json"}],)"
            R"("related_records":["001"]})");
  // With nothing left out, the report has no "not_listed" member at all, not one of 0.
  json::Writer w;
  write(w, AnalysisReport{});
  EXPECT_EQ(std::move(w).finish().value(), R"({"findings":[]})");
}

// Kinds sort by their own order, not by name: next-work-id, scope, dependency. Within dependency,
// classification goes before code, so the fact "dependency.reverse" precedes the constraint
// "dependency.cycle" although its code sorts later. The two "m1" facts differ only in their basis,
// which is not compared, so b stays ahead of a as in the input.
TEST(AnalysisFinding, OrderIsKindClassificationCodeMessageAndStable) {
  using K = AnalysisKind;
  const types::RecordRef a(types::RecordKind::WorkItem, "a", "a");
  const types::RecordRef b(types::RecordKind::WorkItem, "b", "b");
  std::vector<AnalysisFinding> findings = {
      constraint_finding(K::Dependency, "dependency.cycle", "m", {}, "r"),
      fact_finding(K::Dependency, "dependency.reverse", "work item 'b'", {b}),
      fact_finding(K::Scope, "z", "m", {}),
      fact_finding(K::Dependency, "dependency.candidate", "m2", {a}),
      fact_finding(K::Dependency, "dependency.candidate", "m1", {b}),
      fact_finding(K::Dependency, "dependency.candidate", "m1", {a}),
      fact_finding(K::NextWorkId, "next-work-id", "m", {}),
  };
  // The sort must be stable: finding_order ranks neither of the two "m1" facts before the other,
  // and std::sort could swap them.
  std::stable_sort(findings.begin(), findings.end(), finding_order);
  std::vector<std::string> order;
  for (const AnalysisFinding& f : findings)
    order.push_back(f.code + " " + f.message + " " + (f.basis.empty() ? "-" : f.basis[0].id));
  EXPECT_EQ(order, (std::vector<std::string>{
                       "next-work-id m -", "z m -", "dependency.candidate m1 b", "dependency.candidate m1 a",
                       "dependency.candidate m2 a", "dependency.reverse work item 'b' b", "dependency.cycle m -"}));
}

// Every member of a finding is bounded where it enters, as a validation
// finding's is, and its basis keeps its first records, within a count and a
// byte bound, and counts the rest.
TEST(AnalysisFindings, EachMemberIsBoundedWhereItEnters) {
  // Three times the limit, so the message is cut whatever the prefix before it adds.
  const std::string reason(3 * types::kMaxMessageBytes, 'r');
  const std::string long_id(types::kMaxMemberBytes + 5, 'i');
  // The byte bound is measured on records whose ids are already cut, so the number that fits is
  // worked out from a cut record, not from long_id.
  const types::RecordRef cut_frozen(types::RecordKind::FrozenSurface, types::cut_text(long_id, types::kMaxMemberBytes),
                                    "p");
  // As many records of a cut long id as the byte bound holds.
  const std::size_t long_ones_held = kMaxBasisBytes / basis_record_bytes(cut_frozen);
  // Keeps the long-id rows meaningful: were the count bound reached first, they would test that
  // one again instead of the byte bound.
  ASSERT_LT(long_ones_held, kMaxBasisRecords);
  const struct {
    const char* name;
    std::size_t records;
    // A reference is enough here because brace initialization of an aggregate extends the
    // temporary string made from "W-1" to the life of the array. Giving this struct a constructor
    // would end that and leave the reference dangling.
    const std::string& id;
    std::size_t held;
  } cases[] = {
      {"one long id", 1, long_id, 1},
      {"short ids up to the count", kMaxBasisRecords, "W-1", kMaxBasisRecords},
      {"short ids past the count", kMaxBasisRecords + 3, "W-1", kMaxBasisRecords},
      {"long ids up to the bytes", long_ones_held, long_id, long_ones_held},
      {"long ids past the bytes", long_ones_held + 3, long_id, long_ones_held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const types::RecordRef frozen(types::RecordKind::FrozenSurface, c.id, "p");
    Findings findings;
    AnalysisFinding f = constraint_finding(AnalysisKind::FrozenSurface, "frozen.intersection", "path 'x': " + reason,
                                           std::vector<types::RecordRef>(c.records, frozen), "fix");
    // Over the bound in both ways, two members too many and each member five bytes too long, so
    // the list and its strings both need cutting.
    f.related_records = std::vector<std::string>(types::kMaxListMembers + 2, long_id);
    // Passed without a move, because f is used below as the uncut original that the kept finding
    // is compared with.
    findings.add(f);
    const AnalysisReport report = std::move(findings).report();
    ASSERT_EQ(report.findings.size(), 1u);
    const AnalysisFinding& kept = report.findings[0];
    EXPECT_EQ(kept.message, types::cut_message(f.message));
    // A cut message may be longer than kMaxMessageBytes, but by fewer than 30 bytes.
    EXPECT_LT(kept.message.size(), types::kMaxMessageBytes + 30);
    ASSERT_EQ(kept.basis.size(), c.held);
    // Held and left-out records must add up to those given: kMaxBasisRecords + 3 records leave 3
    // not listed.
    EXPECT_EQ(kept.basis_not_listed, c.records - c.held);
    EXPECT_EQ(kept.basis.back().id, types::cut_text(c.id, types::kMaxMemberBytes));
    EXPECT_EQ(kept.basis.back().path, "p");
    std::size_t basis_bytes = 0;
    for (const types::RecordRef& record : kept.basis) basis_bytes += basis_record_bytes(record);
    EXPECT_LE(basis_bytes, kMaxBasisBytes);
    EXPECT_EQ(kept.related_records, types::cut_list(f.related_records));
    EXPECT_EQ(kept.remediation, std::optional<std::string>("fix"));
    // Written after the basis only when some records are left out.
    json::Writer w;
    write(w, kept);
    const std::string text = std::move(w).finish().value();
    // The literal 3 is the "+ 3" of the two rows that go past a bound; change them together. In
    // the other rows nothing is left out and this text must be absent.
    EXPECT_EQ(text.find(R"(],"basis_not_listed":3,"related_records":[)") != std::string::npos, c.records > c.held)
        << text.substr(0, 300);
    // Looks for the name alone, so that a count of 0, or one written in another place, is caught
    // too.
    EXPECT_EQ(text.find("basis_not_listed") != std::string::npos, c.records > c.held);
    // Measured against the answer's bytes as written, with the comma after
    // it (and one more after the last record and related record), never less.
    EXPECT_EQ(AnalysisListing::bytes(kept), text.size() + 3);
  }
}

// Past the listed bound (lowered here) the next-work-id fact, then the
// constraints, then the other facts, then the suggestions are listed, sorted
// as always; the report says how many it leaves out. No more than the bound
// is held while the checks run, and the choice equals one made on all of them.
TEST(AnalysisFindings, ListedBoundKeepsConstraintsFirst) {
  using K = AnalysisKind;
  auto make = [](int i) {
    // Four digits from 1000 to 1999, so text order equals number order. For i = 1, 2, 3 this gives
    // 1919, 1838, 1757, and no number repeats below i = 1000.
    const std::string n = std::to_string(1000 + (i * 7919) % 1000);  // a shuffled order
    switch (i % 4) {
      case 0: return fact_finding(K::Contract, "contract.applicable", "fact " + n, {});
      case 1: return constraint_finding(K::FrozenSurface, "frozen.intersection", "constraint " + n, {}, "r");
      case 2: {
        AnalysisFinding s = fact_finding(K::RelatedWork, "related.explicit-scope", "suggestion " + n, {});
        s.classification = FindingClassification::Suggestion;
        return s;
      }
      // These are all identical, so ties meet the bound and the number of copies kept must still
      // be right.
      default: return constraint_finding(K::Dependency, "dependency.cycle", "cycle", {}, "r");
    }
  };
  struct Case {
    std::size_t listed;
    int count;
  };
  // One more finding is added to each count. {5, 3} makes 4 and leaves out none; {5, 40} makes 41
  // and leaves out 36. {50, 60} reaches every rank: 1 next-work-id, 30 constraints, 15 facts and
  // the first 4 of 15 suggestions. {1, 9} has room for the next-work-id fact alone.
  for (const Case& c : std::vector<Case>{{5, 3}, {5, 40}, {7, 200}, {50, 60}, {1, 9}}) {
    SCOPED_TRACE(std::to_string(c.listed) + " of " + std::to_string(c.count));
    Findings findings(c.listed);
    std::vector<AnalysisFinding> all;
    auto add = [&](AnalysisFinding f) {
      // Copied first, because the next line moves f away.
      all.push_back(f);
      findings.add(std::move(f));
      // Checked after each addition, so holding everything and cutting only in report() would
      // fail.
      EXPECT_LE(vantorel::testing::in_arrival_order(findings).size(), c.listed);
    };
    for (int i = 0; i < c.count; ++i) add(make(i));
    // Added last although it ranks first: with the bound already full, it has to push out a
    // finding that is held.
    add(fact_finding(K::NextWorkId, "next-work-id", "next available work-item id is 001", {}));
    const AnalysisReport report = std::move(findings).report();

    // The same choice made on every finding at once.
    auto rank = [](const AnalysisFinding& f) {
      if (f.kind == K::NextWorkId) return 0;
      return f.classification == FindingClassification::Constraint ? 1
             : f.classification == FindingClassification::Fact     ? 2
                                                                    : 3;
    };
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      // Rank has to come before finding_order, which compares kinds first and could let a
      // suggestion of an early kind displace a constraint.
      if (rank(all[a]) != rank(all[b])) return rank(all[a]) < rank(all[b]);
      return finding_order(all[a], all[b]);
    });
    // Without the min, resize would grow a short list with zeros and repeat finding 0.
    order.resize(std::min(order.size(), c.listed));
    // Back to arrival order, as if the findings left out had never been added; the stable sort
    // below then gives the written order.
    std::sort(order.begin(), order.end());
    std::vector<AnalysisFinding> expected;
    for (std::size_t i : order) expected.push_back(all[i]);
    std::stable_sort(expected.begin(), expected.end(), finding_order);
    EXPECT_EQ(report.findings, expected);
    EXPECT_EQ(report.not_listed, all.size() - expected.size());
    EXPECT_EQ(report.findings.front().code, "next-work-id");

    json::Writer w;
    write(w, report);
    const std::string text = std::move(w).finish().value();
    // For 41 findings and a bound of 5 the text must end in ],"not_listed":36}, and in ]} when
    // none is left out.
    const std::string tail = report.not_listed > 0 ? "],\"not_listed\":" + std::to_string(report.not_listed) + "}"
                                                   : std::string("]}");
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  }
}

}  // namespace
}  // namespace vantorel::analysis
