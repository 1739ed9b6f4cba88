// Check 12: each rule with its exact message, one mutation of the clean
// fixture per row.
#include <gtest/gtest.h>

#include <functional>

#include "validation/assurance_fixture.hpp"

namespace vantorel::validation {
namespace {

using testing::AssuranceRepo;
using testing::base_mapping;
using testing::on_mapping;
using testing::Seen;
using testing::set;

TEST(AssuranceMappings, CleanFixtureHasNoFinding) {
  AssuranceRepo repo;
  EXPECT_EQ(repo.findings(), std::vector<Seen>{});
}

TEST(AssuranceMappings, NoMappingsNoFinding) {
  AssuranceRepo repo;
  repo.remove("assurance");
  EXPECT_EQ(repo.findings(), std::vector<Seen>{});
  repo.mkdir("assurance/mappings");
  EXPECT_EQ(repo.findings(), std::vector<Seen>{});
}

json::Array& refs(json::Value& mapping, std::string_view key) { return *mapping.as_object()->find(key)->as_array(); }

TEST(AssuranceMappings, Rules) {
  struct Row {
    const char* name;
    std::function<void(json::Value&)> change;
    std::vector<Seen> expected;
  };
  const std::vector<Row> rows = {
      {"blank rationale",
       [](json::Value& m) { set(*m.as_object()->find("applicability"), "rationale", "   "); },
       {on_mapping("assurance.applicability-rationale-missing", "applicability 'applicable' requires a rationale")}},
      {"no determined_by",
       [](json::Value& m) { m.as_object()->find("applicability")->as_object()->erase("determined_by"); },
       {on_mapping("assurance.applicability-determined-by-missing",
                   "applicability 'applicable' requires determined_by")}},
      {"unassessed needs nothing",
       [](json::Value& m) { set(m, "applicability", testing::parse_value(R"({"status": "unassessed"})")); },
       {}},
      {"unknown control records",
       [](json::Value& m) {
         refs(m, "control_refs") = *testing::parse_value(
                                        R"([{"kind": "policy", "ref": "p-9"}, {"kind": "decision", "ref": "D-1"},
                 {"kind": "invariant", "ref": "INV-9"}, {"kind": "work_item", "ref": "002"},
                 {"kind": "role", "ref": "anything"}, {"kind": "", "ref": "x"}, 7])")
                                        .as_array();
       },
       {on_mapping("schema.invalid", ""), on_mapping("schema.invalid", ""),
        on_mapping("assurance.unknown-policy", "assurance mapping references unknown policy 'p-9'"),
        on_mapping("assurance.unknown-decision", "assurance mapping references unknown decision 'D-1'"),
        on_mapping("assurance.unknown-invariant", "assurance mapping references unknown invariant 'INV-9'"),
        on_mapping("assurance.unknown-work-item", "assurance mapping references unknown work item '002'")}},
      {"contracts",
       [](json::Value& m) {
         refs(m, "control_refs") =
             *testing::parse_value(
                  R"([{"kind": "contract", "ref": "../AGENTS.md"}, {"kind": "contract", "ref": "docs"},
                 {"kind": "contract", "ref": "docs/AGENTS.md"}])")
                  .as_array();
       },
       {on_mapping("assurance.contract-reference-escapes",
                   "assurance mapping contract reference escapes the repository: ../AGENTS.md"),
        on_mapping("assurance.unknown-contract", "assurance mapping references unknown contract 'docs'")}},
      {"implementations",
       [](json::Value& m) {
         refs(m, "implementation_refs") =
             *testing::parse_value(
                  R"([{"kind": "test", "ref": "src"}, {"kind": "source", "ref": "/etc/passwd"},
                 {"kind": "decision", "ref": "d-2"}, {"kind": "work_item", "ref": "001"},
                 {"kind": "workflow", "ref": "missing.yml"}])")
                  .as_array();
       },
       {on_mapping("assurance.implementation-reference-missing",
                   "assurance implementation reference does not exist: src"),
        on_mapping("assurance.implementation-reference-escapes",
                   "assurance implementation reference escapes the repository: /etc/passwd"),
        on_mapping("assurance.unknown-decision", "assurance mapping references unknown decision 'd-2'"),
        on_mapping("assurance.implementation-reference-missing",
                   "assurance implementation reference does not exist: missing.yml")}},
      {"evidence, also of outside dependencies",
       [](json::Value& m) {
         refs(m, "evidence_refs") = *testing::parse_value(
                                         R"([{"kind": "evidence_run", "sensitivity": "ordinary"}, "x",
                 {"kind": "repository_artifact", "sensitivity": "ordinary", "path": "../out.txt"}])")
                                         .as_array();
         set(m, "third_party_dependencies",
             testing::parse_value(
                 R"([3, {"name": "Vendor", "evidence_refs": [
                 {"kind": "evidence_run", "sensitivity": "ordinary", "evidence_run_id": "EV-8"},
                 {"kind": "repository_artifact", "sensitivity": "ordinary", "path": "evidence/none.txt"}]}])"));
       },
       {on_mapping("schema.invalid", ""), on_mapping("schema.invalid", ""), on_mapping("schema.invalid", ""),
        on_mapping("assurance.unknown-evidence-run", "assurance mapping references unknown evidence run ''"),
        on_mapping("assurance.evidence-artifact-escapes",
                   "assurance evidence artifact path escapes the repository: ../out.txt"),
        on_mapping("assurance.unknown-evidence-run", "assurance mapping references unknown evidence run 'EV-8'"),
        on_mapping("assurance.evidence-artifact-missing",
                   "assurance evidence artifact does not exist: evidence/none.txt"),
        on_mapping("assurance.evidence-artifact-unreadable",
                   "mapping 'm-1' evidence artifact could not be read for sensitive-evidence inspection", "info")}},
  };
  for (const Row& row : rows) {
    AssuranceRepo repo;
    json::Value mapping = base_mapping();
    row.change(mapping);
    repo.put_mapping(mapping);
    std::vector<Seen> got = repo.findings();
    // Schema messages are the schema authority's; only their presence and order matter here.
    for (Seen& s : got)
      if (std::get<0>(s) == "schema.invalid") std::get<2>(s).clear();
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

TEST(AssuranceMappings, NotJsonOrNotAnObjectEndsTheMapping) {
  AssuranceRepo repo;
  repo.write(testing::kMappingPath, "[1]");
  EXPECT_EQ(repo.findings(), (std::vector<Seen>{on_mapping("assurance.json-invalid", "expected a JSON object")}));
  repo.write(testing::kMappingPath, "{\"id\": ");
  const auto got = repo.findings();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<0>(got[0]), "assurance.json-invalid");
  const auto loaded = testing::load(repo.root());
  EXPECT_EQ(std::get<2>(got[0]), loaded.records().assurance_mappings.at(0).json.error());
}

TEST(AssuranceMappings, IdentityAndDuplicates) {
  AssuranceRepo repo;
  json::Value mapping = base_mapping();
  repo.put_mapping(mapping, "assurance/mappings/m-1.v2.json");  // stem "m-1.v2"
  set(mapping, "id", "M-1");
  repo.put_mapping(mapping, "assurance/mappings/m-2.json");
  json::Value anonymous = base_mapping();
  anonymous.as_object()->erase("id");
  repo.put_mapping(anonymous, "assurance/mappings/x-1.json");
  repo.put_mapping(anonymous, "assurance/mappings/x-2.json");
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const Seen& s : repo.findings())
    if (std::get<0>(s) != "schema.invalid" && std::get<0>(s).rfind("assurance.evidence", 0) != 0)
      got.emplace_back(std::get<0>(s), std::get<1>(s), std::get<2>(s));
  const std::string mismatch = "assurance mapping id must match filename";
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"assurance.id-filename-mismatch", "assurance/mappings/m-1.v2.json", mismatch},
      {"assurance.duplicate-id", "assurance/mappings/m-1.v2.json",
       "duplicate assurance mapping id also used by assurance/mappings/m-1.json"},
      {"assurance.id-filename-mismatch", "assurance/mappings/m-2.json", mismatch},
      {"assurance.id-filename-mismatch", "assurance/mappings/x-1.json", mismatch},
      {"assurance.id-filename-mismatch", "assurance/mappings/x-2.json", mismatch},
      {"assurance.duplicate-id", "assurance/mappings/x-2.json",
       "duplicate assurance mapping id also used by assurance/mappings/x-1.json"},
  };
  EXPECT_EQ(got, expected);
}

TEST(AssuranceMappings, RecordHeaderIsRequired) {
  struct Row {
    const char* name;
    std::function<void(json::Value&)> change;
    std::vector<Seen> expected;
  };
  const std::vector<Row> rows = {
      {"as written", [](json::Value&) {}, {}},
      {"no $schema", [](json::Value& m) { m.as_object()->erase("$schema"); },
       {on_mapping("schema.invalid", "schema <root>: '$schema' is a required property")}},
      {"no version", [](json::Value& m) { m.as_object()->erase("version"); },
       {on_mapping("schema.invalid", "schema <root>: 'version' is a required property")}},
      {"empty $schema", [](json::Value& m) { set(m, "$schema", ""); },
       {on_mapping("schema.invalid", "schema $schema: '' is shorter than 1 character")}},
      {"version 2", [](json::Value& m) { set(m, "version", 2); },
       {on_mapping("schema.invalid", "schema version: 1 was expected")}},
  };
  for (const Row& row : rows) {
    AssuranceRepo repo;
    json::Value mapping = base_mapping();
    row.change(mapping);
    repo.put_mapping(mapping);
    EXPECT_EQ(repo.findings(), row.expected) << row.name;
  }
}

TEST(AssuranceMappings, SchemaClosesEveryObject) {
  AssuranceRepo repo;
  json::Value mapping = base_mapping();
  set(mapping, "payload", "raw");
  set(*mapping.as_object()->find("framework"), "extra", 1);
  repo.put_mapping(mapping);
  const auto got = repo.findings();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<0>(got[0]), "schema.invalid");
  EXPECT_EQ(std::get<0>(got[1]), "schema.invalid");
}

TEST(AssuranceMappings, WholeRunSeesWorkItemIdsOfCheckNine) {
  AssuranceRepo repo;
  repo.regenerate_dashboard();
  for (const types::Diagnostic& d : repo.validate())
    EXPECT_NE(d.path.value_or(""), testing::kMappingPath) << d.code << ": " << d.message;
}

}  // namespace
}  // namespace vantorel::validation
