// Check 16: the verification contract: its schema, the cross-field rules with
// quoted names, the working-directory rule and unknown placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "support/arrival_order.hpp"
#include "types/finding_bounds.hpp"
#include "validation/record_rules.hpp"
#include "validation/work_item_fixture.hpp"

namespace vantorel::validation {
namespace {

using testing::GovernedRepo;
using testing::parse_value;
using testing::Seen;
using testing::set;

// Relative to the repository root; it is both where the tests write the contract and the path
// expected in findings.
constexpr const char* kContract = "governance/verification.json";

// Fills in the path and severity shared by the expected findings here, leaving code and message to
// vary.
Seen contract_error(std::string code, std::string message) {
  return {std::move(code), kContract, std::move(message), "error"};
}

// The valid baseline that rows change one aspect of. It holds both kinds of step (argv and
// builtin), a complete profile with platforms and a host profile without. The id "build" occurs in
// both profiles, and "--root={root}" embeds a placeholder inside a longer element; neither may
// give a finding.
json::Value contract() {
  return parse_value(
      R"({"$schema": "https://example.invalid/verification.schema.json", "version": 1, "default_profile": "ci",)"
      R"( "execution_policy": {"local_primary": true, "hosted_ci_default": false, "hosted_cd_default": false},)"
      R"( "profiles": {"ci": {"description": "Local checks", "coverage": "complete", "required_platforms": ["linux"],)"
      R"( "steps": [{"id": "build", "argv": ["{python}", "-m", "build", "--root={root}"], "cwd": "tools",)"
      R"( "required": true, "platforms": ["linux", "windows"], "timeout_seconds": 600, "capability": "build"},)"
      R"( {"id": "spec", "builtin": "spec_freshness"}]},)"
      R"( "quick": {"description": "Fast", "coverage": "host", "steps": [{"id": "build", "argv": ["{vantorel}"]}]}}})");
}

// Returns a reference into the given contract, so a change through it alters that contract. Both
// lookups are dereferenced unchecked: call it while "profiles" is still an object that has this
// name.
json::Value& profile(json::Value& value, const char* name) {
  return *value.as_object()->find("profiles")->as_object()->find(name);
}

// Runs this one check on a fresh load, so findings of other checks cannot mix in.
std::vector<Seen> verification_findings(const GovernedRepo& repo) {
  return testing::findings_of(repo, [](ValidationContext& context) { check_verification_contract(context); });
}

struct ContractRow {
  std::string name;
  // Edits a fresh valid contract in place before it is written to disk.
  std::function<void(json::Value&)> change;
  // The complete list in arrival order, with schema findings ahead of those of the cross-field
  // rules.
  std::vector<Seen> expected;
};

TEST(VerificationContract, RulesAndSchema) {
  // Some rows hide a rule. Steps without an id count as having the id "", so the second of them is
  // a duplicate, while a step that is not an object is passed over. An empty required_platforms
  // breaks the schema and also counts as undeclared. "{}" is a placeholder with an empty name, but
  // "{root}/x" and "x{y}" are not whole placeholders. When profiles is an array, the cross-field
  // rules stay silent: neither its "/tmp" cwd nor the unmatched default profile "ci" is reported.
  const std::vector<ContractRow> rows = {
      {"valid contract", [](json::Value&) {}, {}},
      {"default profile not declared",
       [](json::Value& v) { set(v, "default_profile", "n\"ightly"); },
       {contract_error("verification.default-profile-missing",
                       "default_profile \"n\\\"ightly\" does not name a declared verification profile")}},
      {"non-string default profile is the schema's",
       [](json::Value& v) { set(v, "default_profile", 3); },
       {contract_error("schema.invalid", "schema default_profile: 3 is not of type 'string'")}},
      {"complete coverage with no platforms",
       [](json::Value& v) { set(profile(v, "ci"), "required_platforms", json::Array()); },
       {contract_error("schema.invalid", "schema profiles/ci/required_platforms: [] has less than 1 item"),
        contract_error(
            "verification.complete-coverage-missing-required-platforms",
            "profile \"ci\" declares coverage 'complete' but does not declare required_platforms; a complete "
            "profile must state which platforms are required for the contract to be honestly satisfied")}},
      {"host coverage needs none",
       [](json::Value& v) {
         // Erased rather than emptied, because an empty list would still break the schema's
         // minimum of one item.
         profile(v, "ci").as_object()->erase("required_platforms");
         set(profile(v, "ci"), "coverage", "host");
       },
       {}},
      {"duplicate step ids within a profile; other profiles are separate",
       [](json::Value& v) {
         set(profile(v, "ci"), "steps",
             parse_value(R"([{"id": "build", "argv": ["a"]}, {"id": "build", "argv": ["b"]}, {"argv": ["c"]},)"
                         R"( {"argv": ["d"]}, "not a step"])"));
       },
       {contract_error("schema.invalid", "schema profiles/ci/steps/2: 'id' is a required property"),
        contract_error("schema.invalid", "schema profiles/ci/steps/3: 'id' is a required property"),
        contract_error("schema.invalid", "schema profiles/ci/steps/4: 'not a step' is not of type 'object'"),
        contract_error(
            "schema.invalid",
            "schema profiles/ci/steps/4: 'not a step' is not valid under any of the schemas listed in the 'oneOf' "
            "keyword"),
        contract_error("verification.step-duplicate", "profile \"ci\" contains duplicate step id \"build\""),
        contract_error("verification.step-duplicate", "profile \"ci\" contains duplicate step id \"\"")}},
      {"working directories leaving the repository",
       [](json::Value& v) {
         set(profile(v, "ci"), "steps",
             parse_value(
                 R"([{"id": "a", "argv": ["x"], "cwd": "../x"}, {"id": "b", "argv": ["x"], "cwd": "C:\\x"},)"
                 R"( {"id": "c", "argv": ["x"], "cwd": "tools/../docs"}, {"id": "d", "argv": ["x"], "cwd": 5}])"));
       },
       {contract_error("schema.invalid", "schema profiles/ci/steps/3/cwd: 5 is not of type 'string'"),
        contract_error("verification.cwd-escape",
                       "profile \"ci\" step \"a\" cwd must stay inside the repository: \"../x\""),
        contract_error("verification.cwd-escape",
                       "profile \"ci\" step \"b\" cwd must stay inside the repository: \"C:\\\\x\"")}},
      {"unknown placeholders only as whole elements",
       [](json::Value& v) {
         set(profile(v, "ci"), "steps",
             parse_value(R"([{"id": "a", "argv": ["{python}", "{node}", "{}", "{root}/x", "x{y}", 5, "{vantorel}",)"
                         R"( "{root}", "{\t}"]}])"));
       },
       {contract_error("schema.invalid", "schema profiles/ci/steps/0/argv/5: 5 is not of type 'string'"),
        contract_error("verification.placeholder-unknown",
                       "profile \"ci\" step \"a\" uses unknown placeholder \"{node}\""),
        contract_error("verification.placeholder-unknown", "profile \"ci\" step \"a\" uses unknown placeholder \"{}\""),
        contract_error("verification.placeholder-unknown",
                       "profile \"ci\" step \"a\" uses unknown placeholder \"{\\t}\"")}},
      {"a step with both argv and builtin",
       [](json::Value& v) {
         set(profile(v, "quick"), "steps", parse_value(R"([{"id": "b", "argv": ["x"], "builtin": "spec_freshness"}])"));
       },
       {contract_error(
           "schema.invalid",
           "schema profiles/quick/steps/0: {'id':'b','argv':['x'],'builtin':'spec_freshness'} is not valid under "
           "any of the schemas listed in the 'oneOf' keyword")}},
      {"profiles as an array: schema only",
       [](json::Value& v) { set(v, "profiles", parse_value(R"([{"steps": [{"cwd": "/tmp"}]}])")); },
       {contract_error("schema.invalid", "schema profiles: [{'steps':[{'cwd':'/tmp'}]}] is not of type 'object'")}},
      {"a profile that is not an object is passed over",
       [](json::Value& v) {
         set(profile(v, "quick"), "steps", "none");
         set(v, "extra", 1);
       },
       {contract_error("schema.invalid",
                       "schema <root>: Additional properties are not allowed ('extra' was unexpected)"),
        contract_error("schema.invalid", "schema profiles/quick/steps: 'none' is not of type 'array'")}},
  };
  for (const ContractRow& row : rows) {
    // Puts the row's name into a failure, since the compared findings do not carry it.
    SCOPED_TRACE(row.name);
    // A new repository for every row keeps one row's contract from reaching the next.
    GovernedRepo repo;
    json::Value value = contract();
    row.change(value);
    repo.write(kContract, json::write_pretty(value));
    EXPECT_EQ(verification_findings(repo), row.expected);
  }
}

// A profile's name of 64 KiB (the schema allows it) quoted by the findings
// below it: each field and message is cut where it quotes the name, with the
// count of bytes the whole text would have.
TEST(VerificationContract, ALongProfileNameIsCutInEveryFinding) {
  GovernedRepo repo;
  json::Value value = contract();
  const std::string name(64 * 1024, 'p');
  // Adds a third profile beside ci and quick. Its first step lacks an id and also has neither argv
  // nor builtin, which gives two findings at one location; the second has a cwd of the wrong type.
  value.as_object()->find("profiles")->as_object()->append_unique(
      name, parse_value(R"({"description": "d", "steps": [{}, {"id": "x", "argv": ["a"], "cwd": 5}]})"));
  repo.write(kContract, json::write_pretty(value));
  // Loads and checks by hand because findings_of returns tuples without the diagnostic's field,
  // which this test compares.
  const auto loaded = testing::load(repo.root());
  ValidationContext context = load_validation_context(loaded);
  check_verification_contract(context);

  using Shown = std::pair<std::string, std::string>;  // field, message
  std::vector<Shown> shown;
  for (const types::Diagnostic& d : vantorel::testing::in_arrival_order(context.diagnostics))
    shown.emplace_back(d.field.value_or(""), d.message);
  std::vector<Shown> expected;
  // The part of each location after the profile's name, paired with the schema's reason.
  for (const auto& [at, reason] : std::vector<std::pair<std::string, std::string>>{
           {"/steps/0", "'id' is a required property"},
           {"/steps/0", "{} is not valid under any of the schemas listed in the 'oneOf' keyword"},
           {"/steps/1/cwd", "5 is not of type 'string'"}}) {
    const std::string location = "profiles/" + name + at;
    // Field and message are cut separately, each from its own full text and at its own limit, so
    // their cut counts differ.
    expected.emplace_back(types::cut_text(location, types::kMaxMemberBytes),
                          types::cut_text("schema " + location + ": " + reason, types::kMaxMessageBytes));
  }
  // Both lists are sorted because arrival order is not under test here, and the cut texts need not
  // sort in the order they are written above.
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  // Stops the test before the first element is read from an empty list.
  ASSERT_FALSE(shown.empty());
  // The marker is added on top of the kept bytes. For "/steps/0" the full location is 9 + 65536 +
  // 8 = 65553 bytes; with 61457 cut, 4096 stay. The size also fits "/steps/1/cwd", whose count has
  // as many digits.
  EXPECT_EQ(shown[0].first.size(), types::kMaxMemberBytes + std::string("\u2026(61457 bytes cut)").size());
}

// Absent, the optional contract gives nothing; there, it is judged, and one
// that cannot be (not JSON, not UTF-8) gives exactly one error saying why.
TEST(VerificationContract, AbsentUnreadableOrNotJson) {
  GovernedRepo repo;
  // No contract has been written yet, so this is the absent case.
  EXPECT_EQ(verification_findings(repo), std::vector<Seen>{});
  // The byte 0xff cannot occur in UTF-8; the second text is JSON but for its trailing comma.
  for (const char* text : {"\xff\xfe{", "{\"version\": 1,}"}) {
    SCOPED_TRACE(text);
    repo.write(kContract, text);
    const auto findings = verification_findings(repo);
    // Must be an ASSERT, as the lines below read the first finding.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(std::get<0>(findings[0]), "verification.json-invalid");
    EXPECT_TRUE(std::get<2>(findings[0]).starts_with("verification contract is not valid JSON: "))
        << std::get<2>(findings[0]);
    // Requires some reason after the prefix without fixing its wording.
    EXPECT_GT(std::get<2>(findings[0]).size(), std::string("verification contract is not valid JSON: ").size());
  }
}

TEST(VerificationContract, WorkingDirectories) {
  GovernedRepo repo;
  repo.mkdir("tools");
  // Two links that look harmless as text: "out" leads to a directory outside, and "tools/up" to
  // the repository's parent.
  repo.link("out", repo.outside());
  repo.link("tools/up", repo.root() / "..");
  const auto loaded = testing::load(repo.root());
  const ValidationContext context = load_validation_context(loaded);
  // The path need not exist, an empty text means the root, and a backslash separates as a slash
  // does. Going up is fine while the path stays at or below the root: "a/b/../../c" goes to depth
  // 2, back to 0, then to 1. "tools/up/repo" leaves through the link and comes back into the root
  // directory.
  for (const char* inside : {".", "tools", "tools/../docs", "./tools", "tools//x", "missing/dir", "", "tools\\x",
                             "a/b/../../c", "tools/up/repo"})
    EXPECT_TRUE(cwd_within_repository(context, inside)) << inside;
  // Refused are paths that climb above the root ("tools/../../x" goes to depth 1, 0, then -1),
  // absolute paths, drive and share forms, even the drive-relative "C:x", and paths whose links
  // resolve outside although their text stays inside.
  for (const char* outside : {"..", "../x", "tools/../../x", "a/../..", "/tmp", "\\x", "C:\\x", "C:x",
                              "c:", "\\\\server\\share", "//server/share", "x\\..\\..", "out", "out/x", "tools/up"})
    EXPECT_FALSE(cwd_within_repository(context, outside)) << outside;
}

TEST(VerificationContract, QuotedForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"ci", "\"ci\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u{80}\\u{9f}\xc2\xa0\""},
      {"\xe2\x80\x8b\xe2\x80\x8f\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae",
       "\"\\u{200b}\\u{200f}\\u{2028}\\u{2029}\\u{202a}\\u{202e}\""},
      {"\xe2\x81\xa0\xe2\x81\xa4\xef\xbb\xbf", "\"\\u{2060}\\u{2064}\\u{feff}\""},
      {"it's \xc3\xa9 \xf0\x9f\x98\x80", "\"it's \xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quoted_form(text), quoted) << text;
}

}  // namespace
}  // namespace vantorel::validation
