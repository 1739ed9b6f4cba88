/*
 * Checks the line-based Markdown scan, which turns front matter, headings, links and tagged code
 * fences into facts below one manifest node. Whole documents go through the dispatch, while the
 * link tokenizer is also called on single lines. A fact's id ends in the zero-based number of its
 * line, except for front matter, so the expected ids depend on the exact line breaks in the sample
 * texts. The scan has no partial outcome in these tests: odd syntax simply gives fewer facts and
 * the file stays complete.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/metadata/markdown_adapter.hpp"
#include "metadata_test_support.hpp"

namespace vantorel::graph::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::coverage_text;
using testing::edge_rows;
using testing::node_rows;
using testing::run;

// Each scan also has its coverage and common shape checked here, so the tests below compare only
// facts. It suits only input that is expected to end as complete.
FileExtraction scan_markdown(std::string_view text, std::string_view path = "README.md") {
  FileExtraction x = run(SourceLanguage::Markdown, path, text);
  EXPECT_EQ(coverage_text(x.coverage), "complete");
  testing::expect_common_shape(x, path);
  return x;
}

// "role:value | label" of every fact after the manifest node.
std::vector<std::string> markdown_facts(const FileExtraction& x, std::string_view path = "README.md") {
  const std::string prefix = "manifest-fact:" + std::string(path) + ":";
  std::vector<std::string> rows;
  // Index 0 is the manifest node, whose id has a different prefix. With no nodes at all the loop
  // does not run and the result is empty.
  for (std::size_t i = 1; i < x.nodes.size(); ++i) {
    EXPECT_TRUE(x.nodes[i].id.starts_with(prefix)) << x.nodes[i].id;
    rows.push_back(x.nodes[i].id.substr(prefix.size()) + " | " + x.nodes[i].label);
  }
  return rows;
}

TEST(MarkdownScan, ShapesOfTheManifestAndEachRole) {
  FileExtraction x = scan_markdown("---\nid: x\n---\n# Title [a](b.md)\n```rust\n```\n");
  EXPECT_THAT(node_rows(x),
              ElementsAre("manifest:README.md | markdown:README.md | package | markdown_document | -",
                          "manifest-fact:README.md:front_matter:present | front matter present | package | - | -",
                          "manifest-fact:README.md:heading:1-3 | Title [a](b.md) | package | - | -",
                          "manifest-fact:README.md:link:b.md-3 | b.md | package | - | -",
                          "manifest-fact:README.md:code_fence:rust-4 | rust | package | - | -"));
  EXPECT_THAT(edge_rows(x),
              ElementsAre("manifest:README.md -> manifest-fact:README.md:front_matter:present | contains | package | -",
                          "manifest:README.md -> manifest-fact:README.md:heading:1-3 | contains | package | -",
                          "manifest:README.md -> manifest-fact:README.md:link:b.md-3 | references | package | -",
                          "manifest:README.md -> manifest-fact:README.md:code_fence:rust-4 | contains | package | -"));
}

TEST(MarkdownScan, LineRules) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> facts;
  };
  const Row rows[] = {
      {"headings", "# Title\n####### seven\n#\n#tag\n  ## Indented  \n###### Six\n",
       {"heading:1-0 | Title", "heading:1-3 | tag", "heading:2-4 | Indented", "heading:6-5 | Six"}},
      {"front matter", "---\nid: x\n---\n## Notes\n", {"front_matter:present | front matter present", "heading:2-3 | Notes"}},
      {"front matter only", "---", {"front_matter:present | front matter present"}},
      {"front matter with CRLF is none", "---\r\n# A\r\n", {"heading:1-1 | A"}},
      {"unclosed front matter hides the rest", "---\n# A\n[x](y)\n", {"front_matter:present | front matter present"}},
      {"front matter closes on a trimmed line", "---\na: 1\n  ---  \n# B\n",
       {"front_matter:present | front matter present", "heading:1-3 | B"}},
      {"fences", "text\n\n\n\n```rust\n# not a heading\n[x](y.md)\n```\n```\n# inside untagged\n```\n~~~\n# after\n",
       {"code_fence:rust-4", "heading:1-12 | after"}},
      {"fence line links are not read", "```sh [a](b.md)\n```\n", {"code_fence:sh [a](b.md)-0 | sh [a](b.md)"}},
      {"links", "\n\n\n\n\n\n\n[guide](docs/guide.md) [i](#intro) ![img]( img/a.png ) [s](s3://bucket/x)\n",
       {"link:docs/guide.md-7 | docs/guide.md", "link:img/a.png-7 | img/a.png"}},
      {"nested brackets and missing paren", "[a [b] c](d.md)\n[x](y.md\n", {}},
      {"title stays in the target", "[a](b.md \"Title\")\n", {"link:b.md \"Title\"-0 | b.md \"Title\""}},
      {"reference links and autolinks", "[a][ref]\n[ref]: x.md\n<http://x>\n", {}},
      {"empty target", "[a]() [b](  )\n", {}},
      {"empty document", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FileExtraction x = scan_markdown(row.text);
    std::vector<std::string> got = markdown_facts(x);
    // Fence rows carry the tag as label; compare id parts only where no label is given.
    std::vector<std::string> want = row.facts;
    // For the wanted row "code_fence:rust-4" the result "code_fence:rust-4 | rust" is cut to its
    // first part. The loop stops at the shorter list and leaves a difference in length to the
    // matcher below.
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
      if (want[i].find(" | ") == std::string::npos) got[i] = got[i].substr(0, got[i].find(" | "));
    }
    EXPECT_THAT(got, ElementsAreArray(want));
  }
}

TEST(MarkdownScan, AtMostFiveHundredFacts) {
  std::string text = "---\nk: v\n---\n";
  // Two links on each of 300 lines make 600, well over the limit. Three front matter lines come
  // first, so the links numbered i stand on line i + 3.
  for (int i = 0; i < 300; ++i) text += "[a](x" + std::to_string(i) + ".md) [b](y" + std::to_string(i) + ".md)\n";
  FileExtraction x = scan_markdown(text);
  ASSERT_EQ(x.nodes.size(), 501u);
  EXPECT_EQ(x.edges.size(), 500u);
  EXPECT_EQ(x.nodes[1].id, "manifest-fact:README.md:front_matter:present");
  // 499 links: the pair on line 252 is cut after its first link.
  EXPECT_EQ(x.nodes[500].id, "manifest-fact:README.md:link:x249.md-252");
}

TEST(MarkdownScan, EveryFileHandedOverIsScanned) {
  MarkdownMetadataAdapter adapter;
  EXPECT_EQ(adapter.version(), "markdown-metadata-adapter-0.1.0");
  EXPECT_TRUE(adapter.accepts("docs/a.md"));
  EXPECT_TRUE(adapter.accepts("a.markdown"));
  // accepts refuses the upper-case extension, yet the scan below still completes, so for Markdown
  // the dispatch does not let accepts decide. The language it was given is enough.
  EXPECT_FALSE(adapter.accepts("NOTES.MD"));
  FileExtraction x = scan_markdown("# Hi\n", "NOTES.MD");
  EXPECT_THAT(markdown_facts(x, "NOTES.MD"), ElementsAre("heading:1-0 | Hi"));
}

TEST(MarkdownScan, LinkTokenizer) {
  EXPECT_THAT(markdown_link_targets("[a](b) [c](d)"), ElementsAre("b", "d"));
  EXPECT_THAT(markdown_link_targets("![i](x.png)"), ElementsAre("x.png"));
  // The parenthesis must follow the closing bracket directly; one space between them and there is
  // no link.
  EXPECT_THAT(markdown_link_targets("[a] (b)"), ElementsAre());
  // A target runs to the first closing parenthesis, so the unclosed first link swallows the start
  // of the second and one target comes out instead of two.
  EXPECT_THAT(markdown_link_targets("[a](b [c](d)"), ElementsAre("b [c](d"));
  // An unclosed link at the end loses only itself; targets found earlier on the line are kept.
  EXPECT_THAT(markdown_link_targets("[a](b) [c](d"), ElementsAre("b"));
  EXPECT_THAT(markdown_link_targets("]( [ ]("), ElementsAre());
  EXPECT_THAT(markdown_link_targets("[a]"), ElementsAre());
}

}  // namespace
}  // namespace vantorel::graph::metadata
