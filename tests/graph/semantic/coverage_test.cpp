// The coverage records: their JSON texts, reading them back, and the build
// summary with its catalogs and derived counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/semantic/catalog.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/semantic/coverage_printing.hpp"
#include "json/writer.hpp"

namespace vantorel::graph {
namespace {

// Writes any record that has a write overload as compact JSON. A failed write marks the test as
// failed but still returns an empty string, since a fatal assertion cannot be used in a function
// that returns a value.
template <class T>
std::string text_of(const T& record) {
  json::Writer w(json::Style::Compact);
  write(w, record);
  auto text = std::move(w).finish();
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// Leaves both emitted counts at their defaults and sets a fixed digest, so tests that need it
// absent have to reset it.
FileCoverageEntry entry(std::string path, std::optional<SourceLanguage> language, FileCoverage coverage) {
  FileCoverageEntry e;
  e.relative_path = std::move(path);
  e.language = language;
  e.coverage = std::move(coverage);
  e.source_digest = "d";
  return e;
}

TEST(FileCoverageJson, StatesAndReasons) {
  // A complete state has no reason key. Partial and failed carry free text, while a skipped reason
  // comes from a fixed set of names, so the same key is read differently depending on the state.
  const std::pair<FileCoverage, const char*> rows[] = {
      {FileCoverage::complete(), R"({"state":"complete"})"},
      {FileCoverage::partial("half"), R"({"state":"partial","reason":"half"})"},
      {FileCoverage::skipped(SkipReason::GeneratedContent), R"({"state":"skipped","reason":"generated_content"})"},
      {FileCoverage::skipped(SkipReason::UnrecognizedMetadataSchema),
       R"({"state":"skipped","reason":"unrecognized_metadata_schema"})"},
      {FileCoverage::failed("adapter panicked while parsing this file"),
       R"({"state":"failed","reason":"adapter panicked while parsing this file"})"},
  };
  for (const auto& [coverage, text] : rows) {
    EXPECT_EQ(text_of(coverage), text);
    // Reading the expected literal, not the text just written, keeps this check independent of the
    // writer.
    auto back = read_file_coverage(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, coverage);
  }
}

TEST(FileCoverageJson, EntryWritesNullLanguageAndOmitsAbsentDigest) {
  // Two optionals with different written forms: an absent language stays as an explicit null, an
  // absent digest leaves no key.
  FileCoverageEntry e = entry("Makefile", std::nullopt, FileCoverage::skipped(SkipReason::UnsupportedLanguage));
  EXPECT_EQ(text_of(e),
            R"({"relative_path":"Makefile","language":null,"coverage":{"state":"skipped","reason":)"
            R"("unsupported_language"},"nodes_emitted":0,"edges_emitted":0,"source_digest":"d"})");
  e.source_digest.reset();
  e.language = SourceLanguage::JavaScript;
  const std::string text = text_of(e);
  EXPECT_EQ(text, R"({"relative_path":"Makefile","language":"java_script","coverage":{"state":"skipped","reason":)"
                  R"("unsupported_language"},"nodes_emitted":0,"edges_emitted":0})");
  auto back = read_file_coverage_entry(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, e);
  // Writing the read entry again must give the same bytes, so absence survives in its proper form.
  EXPECT_EQ(text_of(*back), text);
}

TEST(FileCoverageJson, ReadingAcceptsArraysNullsAndUnknownKeys) {
  // All six places are given. The final null reads as an absent digest, although the writer would
  // omit that key in the object form.
  auto from_array = read_file_coverage_entry(R"(["a.rs","rust",{"state":"complete"},3,4,null])");
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(from_array->nodes_emitted, 3u);
  EXPECT_FALSE(from_array->source_digest.has_value());
  // The language key is missing here, not null, and still reads as absent. Unknown keys are
  // skipped both in the entry and inside its coverage object, where one holds an array.
  auto extra = read_file_coverage_entry(
      R"({"x":1,"relative_path":"a.py","coverage":{"state":"failed","reason":"r","y":[1]},"nodes_emitted":0,)"
      R"("edges_emitted":0})");
  ASSERT_TRUE(extra.ok()) << extra.error();
  EXPECT_FALSE(extra->language.has_value());
  EXPECT_EQ(extra->coverage, FileCoverage::failed("r"));
  // In array form the state comes first and its reason second.
  auto tagged_array = read_file_coverage(R"(["skipped","binary_content"])");
  ASSERT_TRUE(tagged_array.ok()) << tagged_array.error();
  EXPECT_EQ(*tagged_array, FileCoverage::skipped(SkipReason::BinaryContent));
}

TEST(FileCoverageJson, ReadingRefusals) {
  // The state is what selects how the rest is read, so it is required, and a repeated state is
  // refused even when both values agree. A state other than complete also needs its reason.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"reason":"x"})", "missing field `state`"},
      {R"({"state":"partial"})", "missing field `reason`"},
      {R"({"state":"done"})",
       "unknown variant `done`, expected one of `complete`, `partial`, `skipped`, `failed`"},
      {R"({"state":"skipped","reason":"too_big"})",
       "unknown variant `too_big`, expected one of `unsupported_language`, `oversized_file`, `binary_content`, "
       "`minified_content`, `generated_content`, `unrecognized_metadata_schema`"},
      {R"({"state":"complete","state":"complete"})", "duplicate field `state`"},
  };
  for (const auto& [text, message] : rows) {
    auto read = read_file_coverage(text);
    ASSERT_FALSE(read.ok()) << text;
    // Searched for, not compared whole, so text around the message such as a position is not
    // pinned.
    EXPECT_NE(read.error().find(message), std::string::npos) << read.error();
  }
  // Both counts are missing and the first in field order is the one reported. They have no default
  // on reading, even though a new entry starts with zeros.
  auto entry_missing = read_file_coverage_entry(R"({"relative_path":"a","coverage":{"state":"complete"}})");
  ASSERT_FALSE(entry_missing.ok());
  EXPECT_NE(entry_missing.error().find("missing field `nodes_emitted`"), std::string::npos) << entry_missing.error();
  // "javascript" is the display name; the JSON name is "java_script". The two must not be mixed
  // when a record is written by hand.
  auto bad_language = read_file_coverage_entry(
      R"({"relative_path":"a","language":"javascript","coverage":{"state":"complete"},"nodes_emitted":0,)"
      R"("edges_emitted":0})");
  ASSERT_FALSE(bad_language.ok());
  EXPECT_NE(bad_language.error().find("unknown variant `javascript`"), std::string::npos) << bad_language.error();
  // Three elements end before the counts. Just the expected shape is checked, not the reported
  // length.
  auto short_array = read_file_coverage_entry(R"(["a",null,{"state":"complete"}])");
  ASSERT_FALSE(short_array.ok());
  EXPECT_NE(short_array.error().find("struct FileCoverageEntry with 6 elements"), std::string::npos)
      << short_array.error();
}

TEST(SemanticCoverageSummary, CountsCatalogsAndOrder) {
  // One or more files for each outcome, chosen so that the skipped ones split by reason.
  std::vector<FileCoverageEntry> entries = {
      entry("src/main.rs", SourceLanguage::Rust, FileCoverage::complete()),
      entry("data.json", SourceLanguage::Json, FileCoverage::skipped(SkipReason::BinaryContent)),
      entry("README", std::nullopt, FileCoverage::skipped(SkipReason::UnsupportedLanguage)),
      entry("logo.png", std::nullopt, FileCoverage::skipped(SkipReason::UnsupportedLanguage)),
      entry("a.py", SourceLanguage::Python, FileCoverage::partial("p")),
      entry("b.ts", SourceLanguage::TypeScript, FileCoverage::failed("f")),
      entry("c.toml", SourceLanguage::Toml, FileCoverage::skipped(SkipReason::UnrecognizedMetadataSchema)),
  };
  const SemanticCoverage c = summarize_semantic_coverage(entries);
  EXPECT_EQ(c.files_considered, 7u);
  EXPECT_EQ(c.files_complete, 1u);
  EXPECT_EQ(c.files_partial, 1u);
  EXPECT_EQ(c.files_skipped_unsupported_language, 2u);
  // Binary content and the unrecognized schema count as policy skips, whereas the two unsupported
  // files have their own counter. The counters add up to the files considered: 1 + 1 + 2 + 2 + 1 =
  // 7.
  EXPECT_EQ(c.files_skipped_policy, 2u);
  EXPECT_EQ(c.files_failed, 1u);
  // Entries are kept in the order given, here not sorted by path, so a caller that needs sorted
  // output has to sort first.
  EXPECT_EQ(c.per_file, entries);
}

TEST(SemanticCoverageSummary, BuildOverNoFilesHasTheFullCatalogs) {
  // The catalogs describe the adapters, not the files seen, so they are full even for an empty
  // build. A new adapter version or supported relation therefore changes this text. JavaScript and
  // TypeScript share one key.
  const SemanticCoverage c = summarize_semantic_coverage({});
  EXPECT_EQ(text_of(c),
            R"({"adapter_versions":{"javascript_typescript":"javascript-typescript-adapter-0.2.0",)"
            R"("json":"json-metadata-adapter-0.2.0","markdown":"markdown-metadata-adapter-0.1.0",)"
            R"("python":"python-adapter-0.2.0","rust":"rust-adapter-0.2.0","toml":"toml-metadata-adapter-0.2.0",)"
            R"("yaml":"yaml-ci-workflow-adapter-0.1.0"},"files_considered":0,"files_complete":0,"files_partial":0,)"
            R"("files_skipped_unsupported_language":0,"files_skipped_policy":0,"files_failed":0,)"
            R"("relations_supported":{"javascript_typescript":["defines","imports"],"json":["defines","depends_on"],)"
            R"("markdown":["references"],"python":["defines","imports"],"rust":["defines","imports"],)"
            R"("toml":["defines","depends_on","belongs_to_workspace"],"yaml":["defines"]},"per_file":[]})");
  // The empty record has zero counts too but no catalogs, so the two must stay distinguishable.
  EXPECT_NE(c, empty_semantic_coverage());
  EXPECT_EQ(text_of(empty_semantic_coverage()),
            R"({"adapter_versions":{},"files_considered":0,"files_complete":0,"files_partial":0,)"
            R"("files_skipped_unsupported_language":0,"files_skipped_policy":0,"files_failed":0,)"
            R"("relations_supported":{},"per_file":[]})");
}

TEST(SemanticCoverageSummary, RoundTripsThroughJsonAndPrettyText) {
  // One file with a language and one without, so the null form passes through the whole summary as
  // well.
  const SemanticCoverage c = summarize_semantic_coverage(
      {entry("a.rs", SourceLanguage::Rust, FileCoverage::complete()),
       entry("b", std::nullopt, FileCoverage::skipped(SkipReason::UnsupportedLanguage))});
  auto back = read_semantic_coverage(text_of(c));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
  // The reader has to accept the indented form too, and line breaks and spaces must not change
  // what is read.
  json::Writer pretty(json::Style::Pretty);
  write(pretty, c);
  auto pretty_text = std::move(pretty).finish();
  ASSERT_TRUE(pretty_text.ok());
  auto from_pretty = read_semantic_coverage(*pretty_text);
  ASSERT_TRUE(from_pretty.ok()) << from_pretty.error();
  EXPECT_EQ(*from_pretty, c);
  // The route through a JSON value must match the direct writer, nested catalogs and entries
  // included.
  EXPECT_EQ(json::write_compact(to_value(c)), text_of(c));
}

// Display names and written names are separate tables: TypeScript shows as "typescript" but is
// stored as "type_script". Using one for the other gives JSON that the reader refuses.
TEST(SemanticCoverageSummary, LanguageNames) {
  EXPECT_EQ(language_display_name(SourceLanguage::JavaScript), "javascript");
  EXPECT_EQ(language_display_name(SourceLanguage::TypeScript), "typescript");
  EXPECT_EQ(language_display_name(SourceLanguage::Tsx), "tsx");
  EXPECT_EQ(language_written_name(SourceLanguage::TypeScript), "type_script");
  // Markdown counts as metadata and Jsx as source code.
  EXPECT_TRUE(is_metadata(SourceLanguage::Markdown));
  EXPECT_FALSE(is_metadata(SourceLanguage::Jsx));
}

}  // namespace
}  // namespace vantorel::graph
