// Reading the candidate from the request's parameters, and the written form
// and order of findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "analysis/report.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::analysis {
namespace {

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
      EXPECT_TRUE(query.ok()) << query.error().text();
    } else {
      ASSERT_FALSE(query.ok());
      EXPECT_EQ(query.error().text(), c.error);
    }
  }
}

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
  expected.candidate_paths.clear();
  EXPECT_EQ(*seven, expected);
}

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

TEST(AnalysisFinding, WrittenShapes) {
  const types::RecordRef ref(types::RecordKind::WorkItem, "001", "work/active/001/work-item.json");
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
  AnalysisFinding suggestion = fact_finding(AnalysisKind::RelatedWork, "related.explicit-scope", "m", {ref});
  suggestion.classification = FindingClassification::Suggestion;
  suggestion.related_records = {"001"};
  EXPECT_EQ(text(suggestion),
            R"({"kind":"related_work","classification":"suggestion","code":"related.explicit-scope","message":"m",)"
            R"("basis":[{"kind":"work_item","id":"001","path":"work/active/001/work-item.json"}],)"
            R"("related_records":["001"]})");
  json::Writer w;
  write(w, AnalysisReport{});
  EXPECT_EQ(std::move(w).finish().value(), R"({"findings":[]})");
}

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
  std::stable_sort(findings.begin(), findings.end(), finding_order);
  std::vector<std::string> order;
  for (const AnalysisFinding& f : findings)
    order.push_back(f.code + " " + f.message + " " + (f.basis.empty() ? "-" : f.basis[0].id));
  EXPECT_EQ(order, (std::vector<std::string>{
                       "next-work-id m -", "z m -", "dependency.candidate m1 b", "dependency.candidate m1 a",
                       "dependency.candidate m2 a", "dependency.reverse work item 'b' b", "dependency.cycle m -"}));
}

}  // namespace
}  // namespace vantorel::analysis
