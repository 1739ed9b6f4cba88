// The record reference (docs/records.md) must stay true of the engine:
// - every JSON example validates against the built-in schema it names, and
//   every built-in schema has an example;
// - every member a built-in schema requires, and every member or switch the
//   checks read without a schema, is named in the page;
// - the examples, written at their paths into one git repository, are a
//   repository that "validate" answers valid, with no error and no warning;
// - a run that gives a member twice is read with the last, as the page says.
//
// The assurance mapping's review snapshot and the dashboard are the engine's
// output for the examples: when an example they cover changes, assemble the
// examples, run "assurance.snapshot" and "dashboard.write" on them, and copy
// the results back into the page.
//
// Marking: a fenced block whose info string is "<format> record <path>" holds
// the whole file at <path>; a JSON record that a built-in schema judges adds
// the schema's name: "json record governance/invariants.json
// invariants.schema.json".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "schema/authority.hpp"
#include "schema/builtin.hpp"
#include "support/engine_runner.hpp"
#include "support/scoped_environment.hpp"

namespace vantorel::docs {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = VANTOREL_SOURCE_DIR;
const fs::path kDocPath = kSourceDir / "docs" / "records.md";

// Members and switches the checks, the graph and planning read that no
// built-in schema requires (owners, audit registry and findings, decisions,
// the capability file, ...). Each must be named in the page.
constexpr std::string_view kReadWithoutSchema[] = {
    // governance/owners.json
    "scopes", "paths", "owner", "roles", "enforce_tracked_path_ownership", "concurrency",
    "enforce_disjoint_active_scopes", "preflight", "enabled", "required_from_id", "required_from_date",
    // audits/registry.json and audits/findings/
    "path", "last_reviewed", "next_review", "contract", "scope", "state",
    // decisions and policies
    "supersedes",
    // optional members read by checks
    "timestamp_basis", "provenance", "default_profile", "coverage", "required_platforms", "cwd", "argv",
    "overlay_path", "overlay_sha256", "review", "snapshot", "review_due_at", "review_interval_days",
    "framework_version_reviewed", "documentation_refs", "claim_basis", "attestation", "gaps",
    // governance/zul-capability.json
    "$schema", "version", "capabilities", "zul",
    // files read by path
    "AGENTS.md", "VERSION", "RELEASE_LABEL", "scripts/VANTOREL_VERSION", "README.md",
    "templates/work-item.README.md", "audits/reports/dashboard.md", "research/metadata.json",
    "governance/zul-capability.json", "schemas/<name>"};

struct RecordExample {
  std::size_t line = 0;  // 1-based line of the opening fence
  std::string format;
  std::string path;
  std::string schema;  // empty when no built-in schema judges the record
  std::string content;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Every fenced block whose info string's second word is "record".
std::vector<RecordExample> record_examples(std::string_view doc) {
  std::vector<RecordExample> out;
  std::size_t pos = 0;
  std::size_t line = 1;
  RecordExample* open = nullptr;
  bool in_other_block = false;
  while (pos < doc.size()) {
    std::size_t end = doc.find('\n', pos);
    if (end == std::string_view::npos) end = doc.size();
    const std::string_view text = doc.substr(pos, end - pos);
    if (text.starts_with("```")) {
      if (open != nullptr) {
        open = nullptr;
      } else if (in_other_block) {
        in_other_block = false;
      } else {
        const std::vector<std::string> info = words_of(text.substr(3));
        if (info.size() >= 3 && info[1] == "record") {
          out.push_back({line, info[0], info[2], info.size() > 3 ? info[3] : std::string(), {}});
          open = &out.back();
        } else {
          in_other_block = true;
        }
      }
    } else if (open != nullptr) {
      open->content.append(text);
      open->content.push_back('\n');
    }
    pos = end + 1;
    ++line;
  }
  return out;
}

// Every text the page names in backticks, and each part of a dotted or
// bracketed name in them (`framework.id` names "framework" and "id").
std::set<std::string, std::less<>> named_in(std::string_view doc) {
  std::set<std::string, std::less<>> out;
  std::size_t pos = 0;
  while ((pos = doc.find('`', pos)) != std::string_view::npos) {
    if (doc.substr(pos, 3) == "```") {  // a fence: skip its line
      pos = doc.find('\n', pos);
      if (pos == std::string_view::npos) break;
      continue;
    }
    const std::size_t close = doc.find('`', pos + 1);
    if (close == std::string_view::npos) break;
    const std::string_view span = doc.substr(pos + 1, close - pos - 1);
    out.emplace(span);
    std::string part;
    for (char c : span) {
      if (c == '.' || c == '[' || c == ']' || c == ' ' || c == ',') {
        if (!part.empty()) out.insert(part);
        part.clear();
      } else {
        part.push_back(c);
      }
    }
    if (!part.empty()) out.insert(part);
    pos = close + 1;
  }
  return out;
}

// Every member name in every "required" list of a schema, at any depth.
void required_members(const json::Value& schema, std::set<std::string>& out) {
  if (const json::Array* array = schema.as_array()) {
    for (const json::Value& element : *array) required_members(element, out);
    return;
  }
  const json::Object* object = schema.as_object();
  if (object == nullptr) return;
  for (const json::Member& member : *object) {
    if (member.key == "required") {
      if (const json::Array* names = member.value.as_array())
        for (const json::Value& name : *names)
          if (const std::string* text = name.as_string()) out.insert(*text);
    } else {
      required_members(member.value, out);
    }
  }
}

// The text with each line break read as a blank, as Markdown reads it.
std::string on_one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

// The texts the page names in backticks, in order.
std::vector<std::string> code_spans(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t open = text.find('`'); open != std::string_view::npos;) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(text.substr(open + 1, close - open - 1));
    open = text.find('`', close + 1);
  }
  return out;
}

// The answer of "validate" on `root`.
std::string validate(const fs::path& root) {
  return testing::run_engine(testing::request("validate", "\"root\":\"" + root.string() + "\"")).out;
}

class RecordReference : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = read_text(kDocPath);
    ASSERT_FALSE(doc_.empty()) << kDocPath;
    examples_ = record_examples(doc_);
    ASSERT_FALSE(examples_.empty()) << "docs/records.md has no record example";
  }

  // The examples written at their paths into `tree`, one of them (at
  // `path`) as `content` where given, and committed.
  void assemble(const graph::testing::TempTree& tree, const std::string& path = {},
                const std::string& content = {}) const {
    for (const RecordExample& example : examples_)
      tree.write(example.path, example.path == path ? content : example.content);
    graph::testing::git(tree.root(), "init -q");
    graph::testing::git(tree.root(), "add -A");
    graph::testing::git(tree.root(), "commit -qm 'The record examples'");
  }

  const RecordExample* example_at(std::string_view path) const {
    for (const RecordExample& example : examples_)
      if (example.path == path) return &example;
    return nullptr;
  }

  std::string doc_;
  std::vector<RecordExample> examples_;
};

TEST_F(RecordReference, EveryJsonExampleValidatesAgainstTheSchemaItNames) {
  // An empty root: no override under schemas/ can stand in for a built-in schema.
  graph::testing::TempTree empty;
  const schema::SchemaAuthority authority = schema::schema_authority_new(empty.root());
  std::set<std::string, std::less<>> schemas_shown;
  for (const RecordExample& example : examples_) {
    const std::string where = "docs/records.md:" + std::to_string(example.line) + " (" + example.path + ")";
    if (!example.schema.empty()) {
      EXPECT_EQ(example.format, "json") << where << ": only a JSON record names a schema";
      EXPECT_TRUE(schema::builtin_schema_text(example.schema).has_value())
          << where << ": no built-in schema is named " << example.schema;
      schemas_shown.insert(example.schema);
    }
    if (example.format != "json") continue;
    auto value = json::parse(example.content);
    ASSERT_TRUE(value.ok()) << where << ": not JSON: " << value.error().text();
    if (example.schema.empty() || !schema::builtin_schema_text(example.schema)) continue;
    for (const types::Diagnostic& d :
         schema::schema_validate(authority, *value, example.schema, empty.root() / example.path, empty.root()))
      ADD_FAILURE() << where << ": " << d.code << ": " << d.message;
  }
  for (const schema::BuiltinSchema& builtin : schema::builtin_schemas())
    EXPECT_TRUE(schemas_shown.count(builtin.name)) << "no example validates against " << builtin.name;
}

TEST_F(RecordReference, NamesEveryRequiredMemberAndEverySwitch) {
  const std::set<std::string, std::less<>> named = named_in(doc_);
  for (const schema::BuiltinSchema& builtin : schema::builtin_schemas()) {
    auto parsed = json::parse(builtin.text);
    ASSERT_TRUE(parsed.ok()) << builtin.name;
    std::set<std::string> required;
    required_members(*parsed, required);
    EXPECT_FALSE(required.empty()) << builtin.name;
    for (const std::string& member : required)
      EXPECT_TRUE(named.count(member)) << builtin.name << " requires `" << member
                                       << "`, which docs/records.md does not name";
  }
  for (std::string_view member : kReadWithoutSchema)
    EXPECT_TRUE(named.count(member)) << "docs/records.md does not name `" << member << "`";
}

TEST_F(RecordReference, TheExamplesTogetherAreAValidRepository) {
  graph::testing::TempTree tree;
  std::set<std::string> paths;
  for (const RecordExample& example : examples_)
    EXPECT_TRUE(paths.insert(example.path).second)
        << "docs/records.md:" << example.line << ": a second example of " << example.path;
  assemble(tree);

  const std::string root = tree.root().string();
  const testing::EngineRun run =
      testing::run_engine(testing::request("validate", "\"root\":" + std::string("\"") + root + "\""));
  auto answer = json::parse(run.out);
  ASSERT_TRUE(answer.ok()) << run.out << run.err;
  const json::Value* result = answer->get("result");
  ASSERT_NE(result, nullptr) << run.out;
  const json::Value* valid = result->get("valid");
  EXPECT_TRUE(valid != nullptr && valid->as_bool() != nullptr && *valid->as_bool())
      << "the examples of docs/records.md are not a valid repository (after changing an example, take the "
         "assurance mapping's snapshot and the dashboard again from this repository): "
      << run.out;
  const json::Value* errors = result->get("error_count");
  const json::Value* warnings = result->get("warning_count");
  ASSERT_TRUE(errors != nullptr && errors->as_number() != nullptr);
  ASSERT_TRUE(warnings != nullptr && warnings->as_number() != nullptr);
  EXPECT_EQ(errors->as_number()->as_i64(), 0) << run.out;
  EXPECT_EQ(warnings->as_number()->as_i64(), 0) << run.out;
}

// The page's words on a member given twice in an evidence run: each text
// in backticks is a member given first, "…" for the run's own members, and
// the same member given last.
constexpr std::string_view kTheLastCounts =
    "A run that gives a member twice is read with the last of the two, as the JSON reader keeps it: "
    "`\"timestamp_basis\": \"git-recording\", …, \"timestamp_basis\": null` switches the comparison with the "
    "recording off, and `\"timestamp_basis\": null, …, \"timestamp_basis\": \"git-recording\"` switches it on.";

TEST_F(RecordReference, ARunThatGivesAMemberTwiceIsReadWithTheLast) {
  ASSERT_NE(on_one_line(doc_).find(kTheLastCounts), std::string::npos)
      << "docs/records.md no longer says which of a member given twice counts";
  const std::vector<std::string> quoted = code_spans(kTheLastCounts);
  ASSERT_EQ(quoted.size(), 2u);
  const RecordExample* run = example_at("evidence/runs/EV-001.json");
  ASSERT_NE(run, nullptr);
  const std::size_t open = run->content.find('{');
  const std::size_t close = run->content.find_last_not_of(" \n", run->content.rfind('}') - 1) + 1;
  ASSERT_NE(open, std::string::npos);

  // The example's run, stamped 10:15, recorded at 09:00: late wherever it
  // is compared with its recording.
  const testing::ScopedEnvironment recorded(
      {{"GIT_COMMITTER_DATE", "2026-11-20T09:00:00Z"}, {"GIT_AUTHOR_DATE", "2026-11-20T09:00:00Z"}});
  struct Case {
    std::string members;  // the first, ", …, ", the last
    std::string error;    // the code the last draws; none where the run is valid
  };
  const Case cases[] = {
      {quoted[0], ""},                                    // switched off: not compared
      {quoted[1], "evidence.timestamp-after-recording"},  // switched on: compared, and late
      {R"("id": "EV-009", …, "id": "EV-001")", ""},       // the id the file name bears, last
      {R"("id": "EV-001", …, "id": "EV-009")", "evidence.id-filename-mismatch"},
  };
  for (const Case& c : cases) {
    constexpr std::string_view kBetween = ", …, ";
    const std::size_t between = c.members.find(kBetween);
    ASSERT_NE(between, std::string::npos) << c.members;
    std::string content = run->content;
    content.insert(close, ", " + c.members.substr(between + kBetween.size()));
    content.insert(open + 1, c.members.substr(0, between) + ",");
    graph::testing::TempTree tree;
    assemble(tree, run->path, content);
    const std::string answer = validate(tree.root());
    if (c.error.empty()) {
      EXPECT_NE(answer.find("\"valid\":true"), std::string::npos) << c.members << "\n" << content << answer;
    } else {
      EXPECT_NE(answer.find("\"valid\":false"), std::string::npos) << c.members << "\n" << content << answer;
      EXPECT_NE(answer.find("\"code\":\"" + c.error + "\""), std::string::npos) << c.members << "\n" << answer;
    }
  }
}

}  // namespace
}  // namespace vantorel::docs
