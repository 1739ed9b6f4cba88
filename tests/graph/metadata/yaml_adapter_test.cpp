/*
 * Checks how CI workflow files are turned into a manifest node, job nodes and step facts. Most
 * tests pass a short text through scan, which demands complete coverage and the common graph
 * shape, and then compare ids, labels or edges. The expectations show line-based reading rather
 * than full YAML parsing: indentation, dashes and key spelling decide what is seen, and several
 * rows pin results that a YAML parser would not give. The remaining tests cover the path filter
 * and the two small text helpers on which the line rules rest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/metadata/yaml_adapter.hpp"
#include "metadata_test_support.hpp"

namespace vantorel::graph::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::coverage_text;
using testing::edge_rows;
using testing::node_rows;
using testing::run;

constexpr const char* kCi = ".github/workflows/ci.yml";

// Suits only paths the adapter accepts, since any other is skipped and fails the coverage check.
// The checks do not stop the test, so the result is returned even after one fails.
FileExtraction scan(std::string_view text, std::string_view path = kCi) {
  FileExtraction x = run(SourceLanguage::Yaml, path, text);
  EXPECT_EQ(coverage_text(x.coverage), "complete");
  testing::expect_common_shape(x, path);
  return x;
}

// "value | label" of every fact node after the manifest, with the id checked.
std::vector<std::string> facts(const FileExtraction& x, std::string_view path = kCi) {
  std::vector<std::string> rows;
  // Starts at 1 because node 0 is the manifest. With no nodes at all the loop does not run and the
  // list is empty.
  for (std::size_t i = 1; i < x.nodes.size(); ++i) rows.push_back(x.nodes[i].id + " | " + x.nodes[i].label);
  return rows;
}

// A step has no node of its own. Its facts hang from the job and carry the step number in their
// ids, so the run line and the working directory of the second step both end in build-2. The step
// name, the trigger and runs-on leave no fact.
TEST(YamlWorkflow, TheTenLineWorkflow) {
  FileExtraction x = scan(
      "name: CI\n"
      "on: [push]\n"
      "jobs:\n"
      "  build:\n"
      "    runs-on: ubuntu-latest\n"
      "    steps:\n"
      "      - uses: ./.github/actions/setup\n"
      "      - name: Test\n"
      "        run: cargo test --all\n"
      "        working-directory: crates\n");
  const std::string m = "manifest:.github/workflows/ci.yml";
  const std::string f = "manifest-fact:.github/workflows/ci.yml:";
  EXPECT_THAT(node_rows(x), ElementsAre(m + " | workflow:CI | build | ci_workflow | -",
                                        f + "job:build | build | build | - | -",
                                        f + "uses_action:build-1 | ./.github/actions/setup | build | - | -",
                                        f + "runs_script:build-2 | cargo test --all | build | - | -",
                                        f + "working_directory:build-2 | crates | build | - | -"));
  // Only the job is linked to the manifest; the step facts are linked to the job, which is why
  // their edges start from its id.
  EXPECT_THAT(edge_rows(x), ElementsAre(m + " -> " + f + "job:build | contains | build | -",
                                        f + "job:build -> " + f + "uses_action:build-1 | contains | build | -",
                                        f + "job:build -> " + f + "runs_script:build-2 | contains | build | -",
                                        f + "job:build -> " + f + "working_directory:build-2 | contains | build | -"));
}

// Each row isolates one rule of the line reader, including those where it departs from YAML.
// Changing a rule changes fact ids, because the step number is part of them.
TEST(YamlWorkflow, LineRules) {
  const std::string f = "manifest-fact:.github/workflows/ci.yml:";
  struct Row {
    const char* name;
    std::string text;
    std::string label;
    std::vector<std::string> facts;
  };
  const std::string long_run(200, 'x');
  // The step number goes up at each dash line, whether or not it yields a fact. In the needs row
  // "- b" is step 1, so the uses line gets a-2; in the spelling row three dash lines without a
  // usable key come first, so run gets a-4. A uses line directly under the job, before any dash,
  // gets 0. A line inside a block scalar is read like any other, so "run: inner" becomes a second
  // fact of step 1. A "#" cuts the line even inside quotes.
  const Row rows[] = {
      {"no name", "jobs:\n  a:\n", "workflow:.github/workflows/ci.yml", {f + "job:a | a"}},
      {"empty name then a name", "name:\nname: Second\nname: Third\n", "workflow:Second", {}},
      {"name line keeps the jobs block open", "jobs:\nname: N\n  a:\n", "workflow:N", {f + "job:a | a"}},
      {"another top-level key closes it", "jobs:\non: push\n  a:\n", "workflow:.github/workflows/ci.yml", {}},
      {"comment cut inside quotes", "jobs:\n  a:\n    - run: echo '#1'\n", "workflow:.github/workflows/ci.yml",
       {f + "job:a | a", f + "runs_script:a-1 | echo '"}},
      {"run label cut at 160 characters", "jobs:\n  a:\n    - run: " + long_run + "\n",
       "workflow:.github/workflows/ci.yml", {f + "job:a | a", f + "runs_script:a-1 | " + std::string(160, 'x')}},
      {"tab-led jobs line is top level", "\tjobs:\n  a:\n", "workflow:.github/workflows/ci.yml", {f + "job:a | a"}},
      {"block scalar label", "jobs:\n  a:\n    - run: |\n        make\n        run: inner\n",
       "workflow:.github/workflows/ci.yml", {f + "job:a | a", f + "runs_script:a-1 | |", f + "runs_script:a-1 | inner"}},
      {"reusable workflow gets step 0", "jobs:\n  call:\n    uses: org/repo/.github/workflows/x.yml@v1\n",
       "workflow:.github/workflows/ci.yml", {f + "job:call | call", f + "uses_action:call-0 | org/repo/.github/workflows/x.yml@v1"}},
      {"every dash line advances the step", "jobs:\n  a:\n    needs:\n      - b\n    steps:\n      - uses: x\n",
       "workflow:.github/workflows/ci.yml", {f + "job:a | a", f + "uses_action:a-2 | x"}},
      {"jobs at indent four are not seen", "jobs:\n    a:\n      - run: x\n", "workflow:.github/workflows/ci.yml", {}},
      {"key spelling is exact", "jobs:\n  a:\n    - uses : x\n    - usesx: y\n    - runs-on: z\n    - run:\n",
       "workflow:.github/workflows/ci.yml", {f + "job:a | a", f + "runs_script:a-4 | "}},
      {"trailing colons and CRLF", "name: W\r\njobs:\r\n  b::\r\n    - uses: v\r\n", "workflow:W",
       {f + "job:b | b", f + "uses_action:b-1 | v"}},
      {"later top-level blocks stay with the last job", "jobs:\n  a:\nenv:\n  - run: late\n",
       "workflow:.github/workflows/ci.yml", {f + "job:a | a", f + "runs_script:a-1 | late"}},
      {"first key of a line wins", "jobs:\n  a:\n    - uses: u\n", "workflow:.github/workflows/ci.yml",
       {f + "job:a | a", f + "uses_action:a-1 | u"}},
      {"empty file", "", "workflow:.github/workflows/ci.yml", {}},
  };
  for (const Row& row : rows) {
    // Names the row in every failure below, including those raised inside scan, which does not
    // know about rows.
    SCOPED_TRACE(row.name);
    FileExtraction x = scan(row.text);
    // Holds for the empty file too: a manifest node is still made, labelled with the path.
    EXPECT_EQ(x.nodes.front().label, row.label);
    EXPECT_THAT(facts(x), ElementsAreArray(row.facts));
  }
}

// Each of the 170 characters takes two bytes. The cut after 160 characters leaves 320 bytes; a cut
// by bytes would leave 160 and could split a character elsewhere.
TEST(YamlWorkflow, RunLabelsCountCharactersNotBytes) {
  std::string run_value;
  for (int i = 0; i < 170; ++i) run_value += "\xc3\xa9";  // é
  FileExtraction x = scan("jobs:\n  a:\n    - run: " + run_value + "\n");
  // The manifest, the job and the run fact.
  ASSERT_EQ(x.nodes.size(), 3u);
  EXPECT_EQ(x.nodes[2].label.size(), 320u);
}

TEST(YamlWorkflow, AcceptsOnlyTheRootWorkflowDirectory) {
  YamlCiWorkflowAdapter adapter;
  EXPECT_EQ(adapter.version(), "yaml-ci-workflow-adapter-0.1.0");
  // Folders below the workflow directory are accepted, as are both spellings of the extension.
  for (const char* path : {".github/workflows/ci.yml", ".github/workflows/sub/a.yaml"})
    EXPECT_TRUE(adapter.accepts(path)) << path;
  // Refused for an upper-case name, a workflow directory that is not at the root, a file outside
  // it, another extension, and an ordinary YAML file.
  for (const char* path : {".github/workflows/CI.YML", "ci/.github/workflows/a.yml", ".github/ci.yml",
                           ".github/workflows/a.json", "docker-compose.yml"}) {
    EXPECT_FALSE(adapter.accepts(path)) << path;
    // A refused path is reported as skipped, not partial, even though its text could be read.
    EXPECT_EQ(coverage_text(run(SourceLanguage::Yaml, path, "name: x\n").coverage),
              "skipped: unrecognized_metadata_schema");
  }
}

TEST(YamlWorkflow, KeyValueAndIndentHelpers) {
  // An empty string and no value mean different things: "uses:" is a match with nothing after it,
  // while nullopt means that the line has another key. The colon must follow the key directly,
  // which keeps "runs-on" from matching "run".
  EXPECT_EQ(workflow_key_value("uses: a/b@v1", "uses"), "a/b@v1");
  EXPECT_EQ(workflow_key_value("uses:", "uses"), "");
  EXPECT_EQ(workflow_key_value("uses : x", "uses"), std::nullopt);
  EXPECT_EQ(workflow_key_value("usesx: y", "uses"), std::nullopt);
  EXPECT_EQ(workflow_key_value("runs-on: x", "run"), std::nullopt);
  EXPECT_EQ(workflow_key_value("uses", "uses"), std::nullopt);
  // Only spaces count, and the first tab ends the count. A line led by a tab therefore has indent
  // 0, which is why the tab-led jobs line above is treated as top level.
  EXPECT_EQ(leading_space_count("  \tx"), 2u);
  EXPECT_EQ(leading_space_count("\t  x"), 0u);
}

}  // namespace
}  // namespace vantorel::graph::metadata
