// Runs the public JSON Schema test suite (required cases of drafts 2020-12,
// 2019-09, 7, 6 and 4) and expects its verdict on every value. The suite's
// files are kept in the repository (tests/schema/data, with their licence and
// origin), so a draft whose folder is missing or empty fails: a clone without
// them must not pass as if the validator had been checked.
//
// Excluded cases are listed below with the reason. They are cases that need a
// document from outside the schema (which is never fetched, so the schema must
// fail to compile instead) and cases that declare a custom meta-schema or
// vocabulary (which would also have to be fetched).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/validator.hpp"

namespace vantorel::schema {
namespace {

namespace fs = std::filesystem;

// An entry applies only when file and description equal the case's text exactly, so a case renamed
// in the suite's data is no longer excluded and is judged like the rest. The views point at string
// literals, which live as long as the program.
struct Exclusion {
  std::string_view draft;  // empty: every draft
  std::string_view file;
  std::string_view description;  // the case's description
  std::string_view reason;
};

// Either reason is only printed, when an excluded case compiles after all. Both kinds of entry
// make the same demand, that compilation fails.
constexpr std::string_view kRemote = "needs a remote document: the schema must fail to compile";
constexpr std::string_view kVocabulary = "declares a custom meta-schema or vocabulary, which would have to be fetched";

// Cases whose schema must fail to compile (and whose values are not judged).
const Exclusion kExclusions[] = {
    // refRemote.json of every draft
    {"", "refRemote.json", "remote ref", kRemote},
    {"", "refRemote.json", "fragment within remote ref", kRemote},
    {"", "refRemote.json", "ref within remote ref", kRemote},
    {"", "refRemote.json", "base URI change", kRemote},
    {"", "refRemote.json", "base URI change - change folder", kRemote},
    {"", "refRemote.json", "base URI change - change folder in subschema", kRemote},
    {"", "refRemote.json", "root ref in remote ref", kRemote},
    {"", "refRemote.json", "Location-independent identifier in remote ref", kRemote},
    // refRemote.json of draft2020-12 only
    {"draft2020-12", "refRemote.json", "anchor within remote ref", kRemote},
    {"draft2020-12", "refRemote.json", "remote ref with ref to defs", kRemote},
    {"draft2020-12", "refRemote.json", "retrieved nested refs resolve relative to their URI not $id", kRemote},
    {"draft2020-12", "refRemote.json", "remote HTTP ref with different $id", kRemote},
    {"draft2020-12", "refRemote.json", "remote HTTP ref with different URN $id", kRemote},
    {"draft2020-12", "refRemote.json", "remote HTTP ref with nested absolute ref", kRemote},
    {"draft2020-12", "refRemote.json", "$ref to $ref finds detached $anchor", kRemote},
    // refRemote.json of draft2019-09 only
    {"draft2019-09", "refRemote.json", "anchor within remote ref", kRemote},
    {"draft2019-09", "refRemote.json", "remote ref with ref to defs", kRemote},
    {"draft2019-09", "refRemote.json", "retrieved nested refs resolve relative to their URI not $id", kRemote},
    {"draft2019-09", "refRemote.json", "remote HTTP ref with different $id", kRemote},
    {"draft2019-09", "refRemote.json", "remote HTTP ref with different URN $id", kRemote},
    {"draft2019-09", "refRemote.json", "remote HTTP ref with nested absolute ref", kRemote},
    {"draft2019-09", "refRemote.json", "$ref to $ref finds detached $anchor", kRemote},
    // refRemote.json of draft7 only
    {"draft7", "refRemote.json", "remote ref with ref to definitions", kRemote},
    {"draft7", "refRemote.json", "retrieved nested refs resolve relative to their URI not $id", kRemote},
    {"draft7", "refRemote.json", "$ref to $ref finds location-independent $id", kRemote},
    // refRemote.json of draft6 only
    {"draft6", "refRemote.json", "remote ref with ref to definitions", kRemote},
    {"draft6", "refRemote.json", "retrieved nested refs resolve relative to their URI not $id", kRemote},
    {"draft6", "refRemote.json", "$ref to $ref finds location-independent $id", kRemote},
    // other files
    {"draft2020-12", "dynamicRef.json", "strict-tree schema, guards against misspelled properties", kRemote},
    {"draft2020-12", "dynamicRef.json", "tests for implementation dynamic anchor and reference link", kRemote},
    {"draft2020-12", "dynamicRef.json", "$ref and $dynamicAnchor are independent of order - $defs first", kRemote},
    {"draft2020-12", "dynamicRef.json", "$ref and $dynamicAnchor are independent of order - $ref first", kRemote},
    {"draft2020-12", "dynamicRef.json", "$ref to $dynamicRef finds detached $dynamicAnchor", kRemote},
    {"draft2020-12", "vocabulary.json", "schema that uses custom metaschema with with no validation vocabulary",
     kVocabulary},
    {"draft2020-12", "vocabulary.json", "ignore unrecognized optional vocabulary", kVocabulary},
    {"draft2019-09", "vocabulary.json", "schema that uses custom metaschema with with no validation vocabulary",
     kVocabulary},
    {"draft2019-09", "vocabulary.json", "ignore unrecognized optional vocabulary", kVocabulary},
};

// The first matching entry wins. *reason is written only when the result is true, so the caller
// may read it only then. For "draft7" and refRemote.json, "remote ref" is excluded by its entry
// with an empty draft, while "anchor within remote ref" is not, because its entries name
// draft2020-12 and draft2019-09.
bool excluded(std::string_view draft, std::string_view file, std::string_view description, std::string_view* reason) {
  for (const Exclusion& e : kExclusions) {
    if (!e.draft.empty() && e.draft != draft) continue;
    if (e.file != file) continue;
    if (e.description != description) continue;
    *reason = e.reason;
    return true;
  }
  return false;
}

std::optional<std::string> read_file(const fs::path& p) {
  // Binary mode hands the parser the file's bytes without newline translation. An empty file gives
  // an empty string rather than nullopt, so judging it is left to the parse step.
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// cases counts the excluded cases too, while values counts only values that were really judged. A
// value missing from passed goes with a reported failure.
struct Counts {
  int cases = 0;
  int values = 0;
  int passed = 0;
  int excluded_cases = 0;
};

// An ASSERT macro leaves the function with a plain return, so this one has to return void; it ends
// the draft's run, while EXPECT and ADD_FAILURE let the loops go on and report further mismatches.
// draft_dir is both the folder name and the key compared with kExclusions, so the two spellings
// must agree.
void run_draft(const std::string& draft_dir, Draft draft) {
  const fs::path dir = fs::path(VANTOREL_SCHEMA_SUITE_DIR) / "tests" / draft_dir;
  ASSERT_TRUE(fs::is_directory(dir)) << "the JSON Schema test suite is missing at " << dir;
  std::vector<fs::path> files;
  // Subfolders are not entered, which keeps the suite's optional cases out.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  // The iterator's order is unspecified; sorting gives failures the same order on every machine.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "the JSON Schema test suite has no case file at " << dir;

  Counts counts;
  CompileOptions options;
  // A schema that names no draft itself is read under the folder's draft. Without this, a draft 4
  // case lacking "$schema" would be judged by 2020-12 rules.
  options.default_draft = draft;
  for (const fs::path& file : files) {
    std::optional<std::string> text = read_file(file);
    ASSERT_TRUE(text.has_value()) << file;
    auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed.ok()) << file << ": " << parsed.error().text();
    const std::string name = file.filename().string();
    // Members are dereferenced without a check: each file must be an array of cases with
    // "description", "schema" and "tests", and each test needs "description", "data" and "valid".
    for (const json::Value& c : *parsed->as_array()) {
      const std::string description = *c.get("description")->as_string();
      ++counts.cases;
      std::string_view reason;
      bool is_excluded = excluded(draft_dir, name, description, &reason);
      // Excluded cases are compiled as well, since they pass only by failing here. An entry whose
      // schema starts to compile is reported and has to leave the list.
      auto validator = Validator::compile(*c.get("schema"), options);
      if (is_excluded) {
        ++counts.excluded_cases;
        EXPECT_FALSE(validator.ok()) << name << " / " << description << ": excluded (" << reason
                                     << ") but the schema compiled";
        continue;
      }
      if (!validator.ok()) {
        ADD_FAILURE() << name << " / " << description << ": the schema does not compile: " << validator.error();
        continue;
      }
      for (const json::Value& t : *c.get("tests")->as_array()) {
        ++counts.values;
        bool expected = *t.get("valid")->as_bool();
        const json::Value& data = *t.get("data");
        bool valid = validator->is_valid(data);
        // Both entry points must give the same verdict. If a value is expected to be invalid and
        // is_valid says so, but validate returns an empty list, valid is false and
        // violations.empty() is true, so the value still counts as a failure.
        std::vector<Violation> violations = validator->validate(data);
        bool consistent = valid == violations.empty();
        if (valid == expected && consistent) {
          ++counts.passed;
          continue;
        }
        // An empty list has no first element to print, which happens when a value expected to be
        // invalid is accepted.
        std::string first = violations.empty() ? std::string("none")
                                               : violations[0].instance_location + ": " + violations[0].message;
        ADD_FAILURE() << name << " / " << description << " / " << *t.get("description")->as_string()
                      << ": expected " << (expected ? "valid" : "invalid") << ", is_valid says "
                      << (valid ? "valid" : "invalid") << ", " << violations.size() << " violation(s), first: "
                      << first;
      }
    }
  }
  // Files may exist and parse and still hold nothing but excluded cases or empty test lists; such
  // a run must not pass.
  EXPECT_GT(counts.values, 0) << "no value of " << draft_dir << " was judged";
  std::printf("[ suite    ] %s: %d of %d values passed in %d cases (%d cases excluded)\n", draft_dir.c_str(),
              counts.passed, counts.values, counts.cases - counts.excluded_cases, counts.excluded_cases);
  // The properties attach to the test that is running, so run_draft has to be called from a test
  // body. A run ended by an ASSERT records neither.
  testing::Test::RecordProperty("passed", counts.passed);
  testing::Test::RecordProperty("values", counts.values);
}

// One test per draft keeps a fatal failure in one folder from stopping the others.
TEST(JsonSchemaSuite, Draft2020_12) { run_draft("draft2020-12", Draft::Draft2020_12); }
TEST(JsonSchemaSuite, Draft2019_09) { run_draft("draft2019-09", Draft::Draft2019_09); }
TEST(JsonSchemaSuite, Draft7) { run_draft("draft7", Draft::Draft7); }
TEST(JsonSchemaSuite, Draft6) { run_draft("draft6", Draft::Draft6); }
TEST(JsonSchemaSuite, Draft4) { run_draft("draft4", Draft::Draft4); }

}  // namespace
}  // namespace vantorel::schema
