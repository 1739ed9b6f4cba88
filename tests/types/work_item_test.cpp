/*
 * Checks how JSON becomes a work item and how its parts are written back. A text first goes
 * through parse(), which fails the test if it is not JSON, and then through the converter, whose
 * value or exact error text is compared. Most error cases start from one minimal valid item and
 * add a single faulty part, so the expected text can come from that part alone. The last tests
 * cover the status names and the two ways of writing a record, which must give the same bytes.
 */
#include "types/work_item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::types {
namespace {

// A text that is not JSON is recorded as a failure here, and the test goes on with a default
// Value. ASSERT_TRUE cannot be used, since it returns without a value.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// The error text of converting `text` (parsed first) into a work item; empty on success.
std::string work_item_error(std::string_view text) {
  // The empty string stands for success, so a case that expects "" also fails when the conversion
  // gives an error.
  Result<WorkItem, json::Error> r = work_item_from_value(parse(text));
  return r.ok() ? std::string() : r.error().text();
}

// Holds the seven required members and no others. with() cuts off its first character, so the text
// must begin with the opening brace and have a member right after it.
constexpr std::string_view kMinimal =
    R"({"id":"WI-1","title":"T","status":"active","owner_scope":"core","acceptance_criteria":[],)"
    R"("created":"2024-01-01","updated":"2024-01-02"})";

// The four members the text leaves out must get their defaults: empty lists for the scopes and
// dependencies, "concrete" for the provenance and no value for the preflight.
TEST(WorkItemReader, MinimalObjectTakesDefaults) {
  Result<WorkItem, json::Error> r = work_item_from_value(parse(kMinimal));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->id, "WI-1");
  EXPECT_EQ(r->status, "active");
  EXPECT_TRUE(r->affected_scopes.empty());
  EXPECT_TRUE(r->depends_on.empty());
  EXPECT_EQ(r->provenance, "concrete");
  EXPECT_FALSE(r->preflight.has_value());
  EXPECT_TRUE(r->acceptance_criteria.empty());
}

// The keys come in another order than the fields, and the two unknown ones, "extra" and "more",
// must be passed over with all they nest. One criterion is an object and the other an array, so
// both forms must be accepted within one list.
TEST(WorkItemReader, FullObjectKeepsValuesAndOrder) {
  Result<WorkItem, json::Error> r = work_item_from_value(parse(R"({
    "updated":"u","created":"c","id":"WI-2","title":"Two","status":"Unknown state","owner_scope":"",
    "affected_scopes":["b","a","b"],"depends_on":["WI-1"],"provenance":"imported",
    "preflight":{"note":"n","created_at":"t","created_before_work_started":true},
    "acceptance_criteria":[{"id":"AC-1","text":"x","state":"pending"},
                           ["AC-2","y","satisfied",["EV-1"],"derived"]],
    "extra":{"nested":[1,{"a":null}]}, "more":[[]]})"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, "Unknown state");
  // The reader keeps the status as the text it found. Whether it names a known status is decided
  // separately by parse_work_item_status, so an unknown one is not a conversion error.
  EXPECT_FALSE(parse_work_item_status(r->status).has_value());
  // Order and duplicates are kept: "b","a","b" stays three entries, neither sorted nor made
  // unique.
  EXPECT_EQ(r->affected_scopes, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(r->provenance, "imported");
  ASSERT_TRUE(r->preflight.has_value());
  EXPECT_EQ(*r->preflight, (PreflightMarker{true, "t", "n"}));
  ASSERT_EQ(r->acceptance_criteria.size(), 2u);
  EXPECT_EQ(r->acceptance_criteria[0], (AcceptanceCriterion{"AC-1", "x", "pending", {}, "concrete"}));
  EXPECT_EQ(r->acceptance_criteria[1], (AcceptanceCriterion{"AC-2", "y", "satisfied", {"EV-1"}, "derived"}));
}

// One text with the exact error it must give; the name is printed when the case fails.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string expected;  // empty: converts
};

// The member is a key and its value, without a comma at the end. For example, "preflight":null
// gives {"preflight":null,"id":"WI-1", and then the rest of the minimal item.
std::string with(std::string_view member) {
  // The minimal item with one more member inserted first.
  return "{" + std::string(member) + "," + std::string(kMinimal.substr(1));
}

// The minimal item with the given acceptance criteria.
std::string with_criteria(std::string_view criteria) {
  // The criteria come last in the text and all the other required members are present, so an error
  // can come from the criteria alone.
  return R"({"id":"WI-1","title":"T","status":"active","owner_scope":"core","created":"c","updated":"u",)"
         R"("acceptance_criteria":)" + std::string(criteria) + "}";
}

// The texts are compared whole, so a change of wording in the reader breaks these rows. A wrong
// type is reported as soon as its key is met: {"title":1,"id":2} names the 1, though "title" is
// the later field and other required members are missing. When several fields are missing, the one
// declared first is named.
TEST(WorkItemReader, ErrorTexts) {
  // The closing bracket is left off so that the last two cases can end it in their own way: "]"
  // gives 11 elements and converts, ",1]" gives 12 and is too long.
  const std::string eleven =
      R"(["WI","T","active","core",[],[],"concrete",null,[],"c","u")";
  const std::vector<ErrorCase> cases = {
      {"title and created missing", R"({"id":"a","status":"s","owner_scope":"o","acceptance_criteria":[],"updated":"u"})",
       "missing field `title`"},
      {"updated missing", R"({"id":"a","title":"t","status":"s","owner_scope":"o","acceptance_criteria":[],"created":"c"})",
       "missing field `updated`"},
      {"criteria missing", R"({"id":"a","title":"t","status":"s","owner_scope":"o","created":"c","updated":"u"})",
       "missing field `acceptance_criteria`"},
      {"preflight null", with(R"("preflight":null)"), ""},
      {"preflight empty object", with(R"("preflight":{})"), "missing field `created_before_work_started`"},
      {"preflight flag not boolean",
       with(R"("preflight":{"created_before_work_started":"yes","created_at":"t","note":"n"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {"preflight short array", with(R"("preflight":[true,"t"])"),
       "invalid length 2, expected struct PreflightMarker with 3 elements"},
      {"preflight long array", with(R"("preflight":[true,"t","n","x"])"),
       "invalid length 4, expected fewer elements in array"},
      {"preflight number", with(R"("preflight":3)"), "invalid type: integer `3`, expected struct PreflightMarker"},
      {"affected scopes null", with(R"("affected_scopes":null)"), "invalid type: null, expected a sequence"},
      {"depends_on element not a string", with(R"("depends_on":["a",7])"),
       "invalid type: integer `7`, expected a string"},
      {"provenance null", with(R"("provenance":null)"), "invalid type: null, expected a string"},
      {"first wrong type in key order", R"({"title":1,"id":2})", "invalid type: integer `1`, expected a string"},
      {"criterion short array", with_criteria(R"([["a","b"]])"),
       "invalid length 2, expected struct AcceptanceCriterion with 5 elements"},
      {"criterion long array",
       with_criteria(R"([["a","b","c",[],"p","z"]])"),
       "invalid length 6, expected fewer elements in array"},
      {"criterion not a record",
       with_criteria(R"([5])"),
       "invalid type: integer `5`, expected struct AcceptanceCriterion"},
      {"criterion missing state",
       with_criteria(R"([{"id":"a","text":"b"}])"),
       "missing field `state`"},
      {"not a record", R"("WI-1")", "invalid type: string \"WI-1\", expected struct WorkItem"},
      {"null", "null", "invalid type: null, expected struct WorkItem"},
      // Array form: the number is the index of the first required field that
      // has no element; defaulted fields 4 to 7 are passed over.
      {"array empty", "[]", "invalid length 0, expected struct WorkItem with 11 elements"},
      {"array of 3", R"(["WI","T","active"])", "invalid length 3, expected struct WorkItem with 11 elements"},
      {"array of 4", R"(["WI","T","active","core"])", "invalid length 8, expected struct WorkItem with 11 elements"},
      {"array of 8", R"(["WI","T","active","core",[],[],"concrete",null])",
       "invalid length 8, expected struct WorkItem with 11 elements"},
      {"array of 9", R"(["WI","T","active","core",[],[],"concrete",null,[]])",
       "invalid length 9, expected struct WorkItem with 11 elements"},
      {"array of 10", R"(["WI","T","active","core",[],[],"concrete",null,[],"c"])",
       "invalid length 10, expected struct WorkItem with 11 elements"},
      {"array of 11", eleven + "]", ""},
      {"array of 12", eleven + ",1]", "invalid length 12, expected fewer elements in array"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(work_item_error(c.text), c.expected) << c.name << ": " << c.text;
}

// The state, at index 2, is the last required element of a criterion, so three elements are
// enough, and the evidence and provenance take their defaults. The array of two in ErrorTexts is
// one short and fails.
TEST(WorkItemReader, CriterionArrayOfThreeTakesDefaults) {
  Result<AcceptanceCriterion, json::Error> r = json::from_value<AcceptanceCriterion>(parse(R"(["a","b","c"])"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (AcceptanceCriterion{"a", "b", "c", {}, "concrete"}));
}

TEST(WorkItemStatusNames, ParseIsExactAndRoundTrips) {
  // The round trip would still hold if two statuses had their names swapped in both directions, so
  // two names are also compared with fixed texts below.
  for (WorkItemStatus s : kWorkItemStatuses) EXPECT_EQ(parse_work_item_status(work_item_status_name(s)), s);
  EXPECT_EQ(work_item_status_name(WorkItemStatus::Proposed), "proposed");
  EXPECT_EQ(work_item_status_name(WorkItemStatus::Completed), "completed");
  // Case and surrounding spaces count: nothing is trimmed or folded before the comparison.
  for (const char* text : {"Active", " active", "active ", "", "done"})
    EXPECT_FALSE(parse_work_item_status(text).has_value()) << "'" << text << "'";
}

// Each record is written by way of to_value and directly by a Writer, and both must give the same
// text.
TEST(WorkItemWrittenForms, EveryKeyInDeclarationOrder) {
  // The input has its keys in reverse and leaves out two members. The output must still have the
  // declared order and show the defaults, so it cannot be an echo of what was read.
  AcceptanceCriterion read = *json::from_value<AcceptanceCriterion>(parse(R"({"state":"pending","text":"x","id":"AC-1"})"));
  const std::string criterion = R"({"id":"AC-1","text":"x","state":"pending","evidence":[],"provenance":"concrete"})";
  EXPECT_EQ(json::write_compact(to_value(read)), criterion);
  json::Writer w;
  write(w, read);
  EXPECT_EQ(*std::move(w).finish(), criterion);

  // The false flag must be written out too, not left away as a default.
  PreflightMarker marker{false, "2024-01-01", "before"};
  const std::string preflight = R"({"created_before_work_started":false,"created_at":"2024-01-01","note":"before"})";
  EXPECT_EQ(json::write_compact(to_value(marker)), preflight);
  // finish() is called on the first writer as an rvalue, which gives it up, so the marker gets a
  // writer of its own.
  json::Writer w2;
  write(w2, marker);
  EXPECT_EQ(*std::move(w2).finish(), preflight);
}

}  // namespace
}  // namespace vantorel::types
