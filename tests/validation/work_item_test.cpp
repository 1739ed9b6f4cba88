// Check 9 record by record: each step with its exact code, message, severity
// and path, in the order the steps append them; the README checkbox reader,
// bold criterion ids and the preflight policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "repository/fingerprint.hpp"
#include "repository/source_record.hpp"
#include "validation/record_rules.hpp"
#include "validation/work_item_fixture.hpp"

namespace vantorel::validation {
namespace {

namespace fs = std::filesystem;
using testing::GovernedRepo;
using testing::parse_value;
using testing::Seen;
using testing::set;
using testing::work_item;
using testing::work_item_findings;
using testing::write_item;

// The default path in error(), and the place where item_with and item_with_readme put their
// record. A row that writes elsewhere has to pass its own path.
constexpr const char* kRecord = "work/active/001-item/work-item.json";

// One table case: `arrange` fills an empty fixture repository, and `expected` is compared as a
// whole list, so a missing, extra or reordered finding fails the row.
struct Row {
  std::string name;
  std::function<void(const GovernedRepo&)> arrange;
  std::vector<Seen> expected;
};

// Takes the message before the path so that the path can default, while Seen is filled as code,
// path, message, severity. Swapping the two arguments still compiles, since both are strings.
Seen error(std::string code, std::string message, std::string path = kRecord) {
  return {std::move(code), std::move(path), std::move(message), "error"};
}

// One item 001 in "active", changed by `change`.
std::function<void(const GovernedRepo&)> item_with(std::function<void(json::Value&)> change) {
  // Captures `change` by value because the returned function runs later, from the table loop, when
  // the parameter of item_with no longer exists.
  return [change](const GovernedRepo& repo) {
    json::Value item = work_item("001", "active");
    change(item);
    write_item(repo, "active", "001-item", item);
  };
}

// One valid item 001 in "active" whose README is then changed by `change`.
std::function<void(const GovernedRepo&)> item_with_readme(std::function<void(const fs::path&)> change) {
  return [change](const GovernedRepo& repo) {
    // The item is written first, since some changes resize or rename a README.md that must already
    // be there.
    write_item(repo, "active", "001-item", work_item("001", "active"));
    change(repo.root() / "work/active/001-item/README.md");
  };
}

// Takes the expected message from the parser itself, so the row checks that the message is passed
// on unchanged without fixing its wording here. The text must fail to parse, because error() is
// read without a check.
std::string load_error_of(std::string_view text) { return repository::parse_json_document(text).error(); }

TEST(WorkItemRecord, EachStepWithItsMessage) {
  // The rows also show where the checks on a record stop. A record that is not a JSON object, or
  // that lacks members, gets that one finding and no other. A record of the wrong types gets its
  // schema findings and then work.record-unreadable. A record that breaks a schema rule but can
  // still be read, such as one with status 'Active', goes on to the later steps.
  const std::vector<Row> rows = {
      {"valid item", item_with([](json::Value&) {}), {}},
      {"record not JSON",
       [](const GovernedRepo& repo) { repo.write(kRecord, "{\"id\": "); },
       {error("work.json-invalid", load_error_of("{\"id\": "))}},
      {"record is an array, no schema diagnostics",
       [](const GovernedRepo& repo) { repo.write(kRecord, "[1]"); },
       {error("work.json-invalid", "expected a JSON object")}},
      {"missing members named in schema order, nothing else",
       item_with([](json::Value& item) {
         // Erased in the reverse of the expected order, so the message proves that the schema's
         // list sets the order. The status is made invalid as well and yields no finding, because
         // missing fields end the checks for the record.
         item.as_object()->erase("updated");
         item.as_object()->erase("depends_on");
         set(item, "status", "nonsense");
       }),
       {error("work.fields-missing", "missing fields: depends_on, updated")}},
      {"null counts as present; the reader then refuses it",
       item_with([](json::Value& item) { set(item, "title", nullptr); }),
       {error("schema.invalid", "schema title: null is not of type 'string'"),
        error("work.record-unreadable", "invalid type: null, expected a string")}},
      {"wrong type inside a criterion: schema first, then unreadable",
       item_with([](json::Value& item) {
         set(item, "acceptance_criteria",
             parse_value(R"([{"id": 7, "text": "x", "state": "pending", "evidence": []}])"));
       }),
       {error("schema.invalid", "schema acceptance_criteria/0/id: 7 is not of type 'string'"),
        error("work.record-unreadable", "invalid type: integer `7`, expected a string")}},
      {"status of another directory",
       [](const GovernedRepo& repo) { write_item(repo, "proposed", "001-item", work_item("001", "active")); },
       {error("work.status-directory-mismatch", "status 'active' does not match directory 'proposed'",
              "work/proposed/001-item/work-item.json")}},
      {"status outside the five, in its own directory name's case",
       item_with([](json::Value& item) { set(item, "status", "Active"); }),
       {error("schema.invalid", "schema status: 'Active' is not one of 'proposed', 'active' or 3 other candidates"),
        error("work.status-directory-mismatch", "status 'Active' does not match directory 'active'")}},
      {"two-digit id fails the id rule; the directory prefix still matches",
       [](const GovernedRepo& repo) { write_item(repo, "active", "12-x", work_item("12", "active")); },
       {error("schema.invalid", "schema id: '12' does not match '^[0-9]{3,}$'", "work/active/12-x/work-item.json"),
        error("work.id-invalid", "id must contain at least three digits", "work/active/12-x/work-item.json")}},
      {"id 0012 passes and needs the prefix 0012",
       [](const GovernedRepo& repo) {
         // Both directories claim id 0012, and 0012-x comes first and passes. 012-y is then a
         // duplicate, and its prefix 012 is also wrong: prefix and id are compared as text, so
         // equal numbers do not help.
         write_item(repo, "active", "0012-x", work_item("0012", "active"));
         write_item(repo, "active", "012-y", work_item("0012", "active"));
       },
       {error("work.duplicate-id", "duplicate id also used by work/active/0012-x/work-item.json",
              "work/active/012-y/work-item.json"),
        error("work.directory-id-mismatch", "directory prefix must match work-item id",
              "work/active/012-y/work-item.json")}},
      {"three claimants: each duplicate names the one before",
       [](const GovernedRepo& repo) {
         // Each claimant replaces the path remembered for the id. So 007-b names 007-a, and 007-c
         // names 007-b instead of going back to the first.
         for (const char* dir : {"007-a", "007-b", "007-c"})
           write_item(repo, "active", dir, work_item("007", "active"));
       },
       {error("work.duplicate-id", "duplicate id also used by work/active/007-a/work-item.json",
              "work/active/007-b/work-item.json"),
        error("work.duplicate-id", "duplicate id also used by work/active/007-b/work-item.json",
              "work/active/007-c/work-item.json")}},
      {"directory without a dash is its own prefix",
       [](const GovernedRepo& repo) { write_item(repo, "active", "001x", work_item("001", "active")); },
       {error("work.directory-id-mismatch", "directory prefix must match work-item id",
              "work/active/001x/work-item.json")}},
      {"README missing: on the directory, no checkbox findings",
       [](const GovernedRepo& repo) {
         // The satisfied criterion gives the later steps something to report. Its evidence finding
         // still appears after the missing README, which shows that a missing README does not end
         // the checks on the record.
         json::Value item = work_item("001", "active");
         set(item, "acceptance_criteria",
             parse_value(R"([{"id": "AC-1", "text": "x", "state": "satisfied", "evidence": []}])"));
         // The null last argument leaves README.md out of the item's directory.
         write_item(repo, "active", "001-item", item, nullptr);
       },
       {error("work.readme-missing", "missing README.md narrative", "work/active/001-item"),
        error("work.satisfied-without-evidence", "criterion AC-1 is satisfied without evidence")}},
      {"README there but larger than the read limit (a sparse file): named, and not missing",
       item_with_readme([](const fs::path& readme) { fs::resize_file(readme, repository::kMaxRepositoryFileBytes + 1); }),
       {error("work.readme-unreadable", "README.md narrative is larger than the read limit of 67108864 bytes",
              "work/active/001-item/README.md")}},
      {"README there but not UTF-8",
       item_with_readme([](const fs::path& readme) { std::ofstream(readme, std::ios::binary) << "# Item \xff\n"; }),
       {error("work.readme-unreadable", "README.md narrative could not be read as UTF-8 text",
              "work/active/001-item/README.md")}},
      {"README a link: missing, as the load lists no link",
       item_with_readme([](const fs::path& readme) {
         // The narrative keeps its text under another name beside the link, so the only thing
         // wrong with README.md is that it is a link.
         fs::rename(readme, readme.parent_path() / "narrative.md");
         // A relative target is resolved from the directory of the link, so this link does not
         // dangle.
         fs::create_symlink("narrative.md", readme);
       }),
       {error("work.readme-missing", "missing README.md narrative", "work/active/001-item")}},
      {"scopes and dates in order",
       item_with([](json::Value& item) {
         set(item, "owner_scope", "api");
         set(item, "affected_scopes", parse_value(R"(["core", "docs", "Core"])"));
         set(item, "created", "2026-1-02");
         set(item, "updated", "2026-01-32");
       }),
       {error("work.unknown-owner-scope", "unknown owner_scope 'api'"),
        error("work.unknown-affected-scope", "unknown affected_scope 'docs'"),
        error("work.unknown-affected-scope", "unknown affected_scope 'Core'"),
        error("work.date-invalid", "created must be an ISO date"),
        error("work.date-invalid", "updated must be an ISO date")}},
      {"criteria: empty and repeated ids, missing and unknown evidence, pending in completed work",
       [](const GovernedRepo& repo) {
         // Findings are grouped by criterion, not by kind. The empty id is reported first, then
         // its pending state, with a message that ends in a space where the id would stand. The
         // second AC-2 is refused as a repeat, yet its evidence is still looked up, and EV-9 comes
         // before EV-8 as listed. Being waived does not excuse a criterion from naming known
         // evidence.
         json::Value item = work_item("001", "completed");
         set(item, "acceptance_criteria",
             parse_value(R"([{"id": "", "text": "x", "state": "pending", "evidence": []},)"
                         R"( {"id": "AC-2", "text": "x", "state": "satisfied", "evidence": []},)"
                         R"( {"id": "AC-2", "text": "x", "state": "waived", "evidence": ["EV-9", "EV-8"]}])"));
         // This README has no checkbox lines, so it is not compared with the criteria and adds
         // nothing to the list.
         write_item(repo, "completed", "001-item", item, "# x\n");
       },
       {error("work.criterion-id-invalid", "acceptance criterion IDs must be present and unique",
              "work/completed/001-item/work-item.json"),
        error("work.completed-pending-criterion", "completed item has pending criterion ",
              "work/completed/001-item/work-item.json"),
        error("work.satisfied-without-evidence", "criterion AC-2 is satisfied without evidence",
              "work/completed/001-item/work-item.json"),
        error("work.criterion-id-invalid", "acceptance criterion IDs must be present and unique",
              "work/completed/001-item/work-item.json"),
        error("work.unknown-evidence", "criterion AC-2 references unknown evidence 'EV-9'",
              "work/completed/001-item/work-item.json"),
        error("work.unknown-evidence", "criterion AC-2 references unknown evidence 'EV-8'",
              "work/completed/001-item/work-item.json")}},
      {"no marker while the owners file has no preflight policy",
       item_with([](json::Value& item) { item.as_object()->erase("preflight"); }),
       {error("work.preflight-missing",
              "work item requires a preflight marker (enabled via governance/owners.json preflight.enabled)")}},
      {"a marker's content is the schema's business",
       item_with([](json::Value& item) {
         set(item, "preflight",
             parse_value(R"({"created_before_work_started": false, "created_at": "x", "note": ""})"));
       }),
       {error("schema.invalid", "schema preflight/created_before_work_started: true was expected"),
        error("schema.invalid", "schema preflight/note: '' is shorter than 1 character")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so that files and claimed ids from one case cannot affect the next.
    GovernedRepo repo;
    row.arrange(repo);
    EXPECT_EQ(work_item_findings(repo), row.expected);
  }
}

TEST(WorkItemRecord, FieldsMissingIgnoresAnOverrideSchema) {
  GovernedRepo repo;
  // The override requires only a member that neither item has. Item 001 shows that the override is
  // in force, since it fails on zzz although it has the usual members.
  repo.write("schemas/work-item.schema.json", R"({"$schema": "https://json-schema.org/draft/2020-12/schema",)"
                                              R"( "required": ["zzz"]})");
  write_item(repo, "active", "001-item", work_item("001", "active"));
  json::Value item = work_item("002", "active");
  // title is required by the built-in schema and not by the override, so reporting it shows which
  // list is used. Item 002 lacks zzz too but gets no schema finding, because the missing field
  // ends its checks first.
  item.as_object()->erase("title");
  write_item(repo, "active", "002-item", item);
  EXPECT_EQ(work_item_findings(repo),
            (std::vector<Seen>{
                error("schema.invalid", "schema <root>: 'zzz' is a required property"),
                error("work.fields-missing", "missing fields: title", "work/active/002-item/work-item.json")}));
}

TEST(WorkItemRecord, ProvenanceRulesP2AndP3) {
  // A run that passed but whose own provenance is inferred. The first two cases share it, so only
  // the status of the item differs between them.
  const std::string inferred_run =
      R"({"id": "EV-1", "timestamp": "2026-01-02T10:00:00Z", "work_item": "001", "result": "passed",)"
      R"( "provenance": "inferred", "commands": [], "artifacts": [], "environment": {}})";
  // Replaces the criteria with a single AC-1 that is satisfied by EV-1. `provenance` is the
  // criterion's own mark, separate from the marks on the item and on the run.
  auto satisfied = [](json::Value& item, std::string_view provenance) {
    set(item, "acceptance_criteria",
        parse_value(R"([{"id": "AC-1", "text": "x", "state": "satisfied", "evidence": ["EV-1"], "provenance": ")" +
                    std::string(provenance) + R"("}])"));
  };
  // Agrees with the satisfied state of AC-1, so that no checkbox finding mixes with the provenance
  // findings.
  const std::string checked = "- [x] **AC-1** Works\n";
  const std::string completed = "work/completed/001-item/work-item.json";
  {
    SCOPED_TRACE("completed item on inferred evidence");
    GovernedRepo repo;
    repo.write("evidence/runs/EV-1.json", inferred_run);
    json::Value item = work_item("001", "completed");
    // The criterion calls itself concrete, but the run it cites is inferred, and that is enough to
    // make its evidence non-concrete.
    satisfied(item, "concrete");
    write_item(repo, "completed", "001-item", item, checked.c_str());
    EXPECT_EQ(work_item_findings(repo),
              (std::vector<Seen>{error("work.completed-nonconcrete-evidence",
                                       "completed item criterion AC-1 rests on non-concrete evidence; ratchet it to "
                                       "concrete before completing (P2)",
                                       completed)}));
  }
  {
    SCOPED_TRACE("the same item while active");
    GovernedRepo repo;
    repo.write("evidence/runs/EV-1.json", inferred_run);
    // With the same criterion and run, an active item gets the P3 finding in place of the P2 one.
    // Its message speaks of the item as a whole and does not name AC-1.
    json::Value item = work_item("001", "active");
    satisfied(item, "concrete");
    write_item(repo, "active", "001-item", item, checked.c_str());
    EXPECT_EQ(work_item_findings(repo),
              (std::vector<Seen>{error("work.concrete-nonconcrete-evidence",
                                       "concrete item rests on non-concrete evidence; mark it provisional/inferred or "
                                       "ratchet the evidence (P3)")}));
  }
  {
    SCOPED_TRACE("a provisional criterion on concrete evidence, in a provisional completed item");
    GovernedRepo repo;
    // The run holds nothing but an id. That is enough for EV-1 to count as known, and the run's
    // own missing members do not show among the work item findings.
    repo.write("evidence/runs/EV-1.json", R"({"id": "EV-1"})");
    json::Value item = work_item("001", "completed");
    satisfied(item, "provisional");
    set(item, "provenance", "provisional");
    write_item(repo, "completed", "001-item", item, checked.c_str());
    // The finding on the criterion comes before the one on the item. P3 stays silent here, as it
    // speaks only of items that claim to be concrete.
    EXPECT_EQ(
        work_item_findings(repo),
        (std::vector<Seen>{
            error("work.completed-nonconcrete-evidence",
                  "completed item criterion AC-1 rests on non-concrete evidence; ratchet it to concrete before "
                  "completing (P2)",
                  completed),
            error("work.completed-provisional",
                  "item provenance 'provisional' cannot be completed; ratchet to concrete first (P2)", completed)}));
  }
}

TEST(WorkItemReadme, CheckboxesAgainstCriteria) {
  GovernedRepo repo;
  json::Value item = work_item("001", "active");
  set(item, "acceptance_criteria",
      parse_value(R"([{"id": "AC-1", "text": "x", "state": "satisfied", "evidence": []},)"
                  R"( {"id": "AC-2", "text": "x", "state": "pending", "evidence": []},)"
                  R"( {"id": "AC-3", "text": "x", "state": "waived", "evidence": []},)"
                  R"( {"id": "AC-4", "text": "x", "state": "pending", "evidence": []},)"
                  R"( {"id": "AC-5", "text": "x", "state": "satisfied", "evidence": []}])"));
  // The text mixes line endings, list markers and both cases of x, and its last line has no
  // newline, yet each line is read. AC-1 is unchecked at first and checked later, so it ends up
  // agreeing with its satisfied state. AC-3 is waived and checked, which is no mismatch, and AC-4
  // is pending and unchecked.
  write_item(repo, "active", "001-item", item,
             "# Item\r\n- [ ] **AC-1** one\r\n- [x] **AC-2: two**\r\n* [X] **AC-3**\r\n- [ ] **AC-4**\n"
             "- [x] **AC-1** a later line replaces an earlier one\n- [ ]   **AC-5**");
  // The evidence findings for AC-1 and AC-5 both precede the mismatch for AC-2, so the README is
  // compared only after the criteria have been gone through.
  EXPECT_EQ(
      work_item_findings(repo),
      (std::vector<Seen>{
          error("work.satisfied-without-evidence", "criterion AC-1 is satisfied without evidence"),
          error("work.satisfied-without-evidence", "criterion AC-5 is satisfied without evidence"),
          error("work.readme-checkbox-mismatch", "criterion AC-2 is pending but its README checkbox is checked"),
          error("work.readme-checkbox-mismatch", "criterion AC-5 is satisfied but its README checkbox is unchecked")}));

  // Lines that cover only some criteria: each uncovered one is missing.
  write_item(repo, "active", "001-item", item, "- [x] **AC-1**\n- [ ] **AC-2**\n- [x] **AC-3**\n");
  // One checkbox line is enough to make a checkbox necessary for each criterion. The three boxes
  // given agree with their states, which leaves AC-4 and AC-5.
  EXPECT_EQ(work_item_findings(repo),
            (std::vector<Seen>{error("work.satisfied-without-evidence", "criterion AC-1 is satisfied without evidence"),
                               error("work.satisfied-without-evidence", "criterion AC-5 is satisfied without evidence"),
                               error("work.readme-checkbox-missing", "criterion AC-4 has no checkbox in README"),
                               error("work.readme-checkbox-missing", "criterion AC-5 has no checkbox in README")}));

  // A README without checkbox lines is not judged.
  write_item(repo, "active", "001-item", item, "# Item\n\nAC-1 and AC-2 are described here.\n");
  // The two that remain are the evidence findings for AC-1 and AC-5, which do not depend on the
  // README.
  EXPECT_EQ(work_item_findings(repo).size(), 2u);
}

TEST(WorkItemReadme, CheckboxLines) {
  struct Case {
    const char* line;
    // The ids read from the line, with true for a checked box. An empty list means that no
    // checkbox was recognised, which is different from an unchecked one.
    std::vector<std::pair<std::string, bool>> marks;
  };
  // A list marker before the box is optional, and blanks or tabs inside it mean unchecked. Each
  // refused line breaks one thing: no bold, another character in the box, a space after the
  // opening stars, an unclosed box, a box after the id, unclosed bold, or an id without a dash.
  const Case cases[] = {
      {"- [x] **AC-1** text", {{"AC-1", true}}},
      {"* [ ] **AC-2: text**", {{"AC-2", false}}},
      {"[X]**B7-03**", {{"B7-03", true}}},
      {"- [ \t] **AC-1**", {{"AC-1", false}}},
      {"- [x] AC-1", {}},
      {"- [?] **AC-1**", {}},
      {"- [x] ** AC-1**", {}},
      {"- [x **AC-1**", {}},
      {"- **AC-1** [x]", {}},
      {"- [x] **AC-1", {}},
      {"- [x] **AC1**", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(readme_checkbox_marks(c.line), c.marks) << c.line;
}

TEST(WorkItemReadme, CriterionIdInBold) {
  // An id starts with a letter and ends in a dash and digits, and the digits must stop where a
  // word does. So AC-1-2 gives AC-1, since the second dash ends the word, while AC-1a and AC-1_b
  // give nothing, not a shortened AC-1. The id must also stand at the very start: a leading space
  // is not skipped. A null second member marks a text without an id.
  const std::pair<const char*, const char*> cases[] = {
      {"AC-1", "AC-1"}, {"AC-1: text", "AC-1"}, {"AC-1.", "AC-1"},   {"C1-02 x", "C1-02"}, {"AC-1-2", "AC-1"},
      {"x-0", "x-0"},   {"AC-1a", nullptr},     {"AC-1_b", nullptr}, {"AC1", nullptr},     {"1-2", nullptr},
      {"AC-", nullptr}, {"", nullptr},          {" AC-1", nullptr},  {"A C-1", nullptr},   {"AC-x", nullptr},
  };
  for (const auto& [bold, id] : cases) {
    const auto found = criterion_id_in_bold(bold);
    // Split off because a null pointer must not reach the string comparison in the other branch.
    if (id == nullptr) {
      EXPECT_FALSE(found.has_value()) << bold;
    } else {
      // The substitute text turns an unexpected empty result into an ordinary mismatch that shows
      // in the output.
      EXPECT_EQ(found.value_or("(none)"), id) << bold;
    }
  }
}

TEST(WorkItemPreflight, PolicyTable) {
  // `config` is the JSON of the preflight member in the owners file, `id` and `created` belong to
  // the item, and `required` tells whether that item needs a marker.
  struct Case {
    const char* config;
    const char* id;
    const char* created;
    bool required;
  };
  // The marker is required unless the policy says otherwise. A value of the wrong type is ignored:
  // "no" does not switch the policy off, and 5.0 sets no threshold, or id 001 would fall below it.
  // Ids are compared as numbers, so 049 is 49 and stays under 50 while +51 is over it. An id that
  // is no number, or that is too large for 64 bits, does not reach a threshold.
  const Case cases[] = {
      {"{}", "001", "2026-01-01", true},
      {"true", "001", "2026-01-01", true},
      {R"({"enabled": false, "required_from_id": 1})", "999", "2026-01-01", false},
      {R"({"enabled": "no"})", "001", "2026-01-01", true},
      {R"({"enabled": true})", "001", "2026-01-01", true},
      {R"({"required_from_id": 50})", "049", "2026-01-01", false},
      {R"({"required_from_id": 50})", "050", "2026-01-01", true},
      {R"({"required_from_id": 50})", "+51", "2026-01-01", true},
      {R"({"required_from_id": 50})", "x50", "2026-01-01", false},
      {R"({"required_from_id": 50})", "99999999999999999999", "2026-01-01", false},
      {R"({"required_from_id": 0})", "-1", "2026-01-01", false},
      {R"({"required_from_id": -5})", "001", "2026-01-01", true},
      {R"({"required_from_id": 5.0})", "001", "2026-01-01", true},
      {R"({"required_from_id": 18446744073709551615})", "9223372036854775807", "2026-01-01", false},
      {R"({"required_from_date": "2026-03-01"})", "001", "2026-03-01", false},
      {R"({"required_from_date": "2026-03-01"})", "001", "2026-03-02", true},
      {R"({"required_from_date": 20260301})", "001", "2026-01-01", true},
      {R"({"required_from_id": 50, "required_from_date": "2026-03-01"})", "001", "2026-03-02", true},
      {R"({"required_from_id": 50, "required_from_date": "2026-03-01"})", "001", "2026-02-01", false},
  };
  // The id threshold includes its own value and the date does not: 050 meets 50, but an item
  // created on 2026-03-01 is exempt and one of 2026-03-02 is not. With both set, passing either is
  // enough, so id 001 needs a marker when its date is 2026-03-02 and none when it is 2026-02-01.
  for (const Case& c : cases) {
    types::WorkItem item;
    item.id = c.id;
    item.created = c.created;
    EXPECT_EQ(preflight_required(item, parse_value(c.config)), c.required) << c.config << " " << c.id;
  }
}

TEST(WorkItemPreflight, OwnersFileDecides) {
  GovernedRepo repo;
  // One id on each side of the threshold 50, both without a marker, so that only the policy
  // decides which of them is reported.
  for (const char* id : {"049", "050"}) {
    json::Value item = work_item(id, "active");
    item.as_object()->erase("preflight");
    write_item(repo, item);
  }
  // The file is replaced as a whole, so it has to declare the scope core again; otherwise findings
  // about unknown scopes would join the list.
  repo.write("governance/owners.json",
             R"({"scopes": [{"id": "core", "paths": ["*"]}], "preflight": {"required_from_id": 50}})");
  EXPECT_EQ(work_item_findings(repo),
            (std::vector<Seen>{error("work.preflight-missing",
                                     "work item requires a preflight marker (enabled via governance/owners.json "
                                     "preflight.enabled)",
                                     "work/active/050-item/work-item.json")}));
  repo.write("governance/owners.json",
             R"({"scopes": [{"id": "core", "paths": ["*"]}], "preflight": {"enabled": false}})");
  // Switching the policy off clears the finding for 050 too, although its record still has no
  // marker.
  EXPECT_EQ(work_item_findings(repo), std::vector<Seen>{});
  // An unreadable owners file: every scope is unknown and every item needs a marker.
  repo.write("governance/owners.json", "{");
  // Two findings for each of the two items: an unknown scope and the missing marker. So a broken
  // owners file does not switch the policy off.
  EXPECT_EQ(work_item_findings(repo).size(), 4u);
}

TEST(WorkItemRecord, SignedDecimals) {
  // The whole text has to be a number. One sign and leading zeros are accepted, while a second
  // sign, a trailing space or a digit outside ASCII is refused. Both ends of the 64-bit range are
  // accepted, and one step beyond either gives no value instead of wrapping or being cut to the
  // limit.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-7", -7},
      {"0042", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1 ", std::nullopt},
      {"--1", std::nullopt},
      {"١", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_signed_decimal(text), value) << text;
}

TEST(WorkItemRecord, FillsWorkRecordsAndIdsForLaterChecks) {
  GovernedRepo repo;
  write_item(repo, work_item("001", "active"));
  write_item(repo, "active", "12-x", work_item("12", "active"));
  write_item(repo, "blocked", "002-x", work_item("002", "blocked"));
  // This record does not parse, so it leaves neither an id nor an entry in work_records: the lists
  // below have no trace of 003.
  repo.write("work/deferred/003-x/work-item.json", "{");
  const auto loaded = testing::load(repo.root());
  ValidationContext context = load_validation_context(loaded);
  // The owners check has to run first, since its result is an argument of the work item check. The
  // steps are called directly here because the test looks at what they leave in the context, not
  // at the findings.
  check_work_items(context, check_owners(context));
  // Id 12 breaks the three-digit rule and stays out of this set, although its record is kept in
  // the list below. A later check must not take the two collections as equal.
  EXPECT_EQ(context.work_item_ids.ids(), (std::set<std::string, std::less<>>{"001", "002"}));
  std::vector<std::string> ids;
  // `item` can be empty, so it is tested before the id is read; a record without one would show as
  // (none) and fail the comparison. 002 comes last because active is listed before blocked, not
  // because of its number.
  for (const WorkRecord& record : context.work_records) ids.push_back(record.item ? record.item->id : "(none)");
  // Loader order: status by status, then by directory.
  EXPECT_EQ(ids, (std::vector<std::string>{"001", "12", "002"}));
}

}  // namespace
}  // namespace vantorel::validation
