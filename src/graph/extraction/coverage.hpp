// What semantic extraction did with each projected file and with a whole
// build: the records written into the durable manifest and read back from it,
// with their JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantorel::graph {

// The language a file is parsed as. The written names ("java_script") and the
// display names used inside symbol ids ("javascript") differ for two variants.
enum class SourceLanguage : std::uint8_t { Rust, Python, JavaScript, Jsx, TypeScript, Tsx, Json, Toml, Yaml, Markdown };

// True for the languages the metadata adapters read (json, toml, yaml, markdown).
bool is_metadata(SourceLanguage language);
// "rust", "python", "javascript", "jsx", "typescript", "tsx", "json", ...
std::string_view language_display_name(SourceLanguage language);
// The written (JSON) name: "rust", ..., "java_script", "type_script", ...
std::string_view language_written_name(SourceLanguage language);

// Why a file was not parsed.
enum class SkipReason : std::uint8_t {
  UnsupportedLanguage,
  OversizedFile,
  BinaryContent,
  MinifiedContent,
  GeneratedContent,
  UnrecognizedMetadataSchema,
};
std::string_view skip_reason_name(SkipReason reason);

// The outcome for one file.
struct FileCoverage {
  enum class State : std::uint8_t { Complete, Partial, Skipped, Failed };

  State state = State::Complete;
  std::string reason;                  // partial and failed: the reason text
  SkipReason skip_reason = SkipReason::UnsupportedLanguage;  // skipped only

  static FileCoverage complete() { return {}; }
  static FileCoverage partial(std::string reason) { return {State::Partial, std::move(reason), {}}; }
  static FileCoverage skipped(SkipReason why) { return {State::Skipped, {}, why}; }
  static FileCoverage failed(std::string reason) { return {State::Failed, std::move(reason), {}}; }

  bool operator==(const FileCoverage& o) const {
    if (state != o.state) return false;
    if (state == State::Skipped) return skip_reason == o.skip_reason;
    if (state == State::Complete) return true;
    return reason == o.reason;
  }
};

// The coverage of one projected file.
struct FileCoverageEntry {
  std::string relative_path;
  std::optional<SourceLanguage> language;  // none: the extension maps to no language
  FileCoverage coverage;
  std::uint64_t nodes_emitted = 0;  // before the graph drops duplicate ids
  std::uint64_t edges_emitted = 0;  // before the graph drops duplicate relations
  std::optional<std::string> source_digest;

  bool operator==(const FileCoverageEntry&) const = default;
};

// The coverage of one build. The counts always agree with `per_file`: they are
// derived from it in one pass (summarize_semantic_coverage) and never set apart.
struct SemanticCoverage {
  std::map<std::string, std::string> adapter_versions;  // adapter key -> version text
  std::uint64_t files_considered = 0;
  std::uint64_t files_complete = 0;
  std::uint64_t files_partial = 0;
  std::uint64_t files_skipped_unsupported_language = 0;
  std::uint64_t files_skipped_policy = 0;
  std::uint64_t files_failed = 0;
  std::map<std::string, std::vector<std::string>> relations_supported;  // adapter key -> relation names
  std::vector<FileCoverageEntry> per_file;  // processing order

  bool operator==(const SemanticCoverage&) const = default;
};

// The counts of a coverage as its per-file list gives them: every file
// considered, each counted by its state, a skipped one by its reason. The
// one place that says what each count counts: a build makes its counts so,
// and a store's manifest is checked against them.
struct FileStateCounts {
  std::uint64_t considered = 0;
  std::uint64_t complete = 0;
  std::uint64_t partial = 0;
  std::uint64_t skipped_unsupported_language = 0;
  std::uint64_t skipped_policy = 0;
  std::uint64_t failed = 0;
};
FileStateCounts count_file_states(const std::vector<FileCoverageEntry>& per_file);

// All counts zero, both catalogs empty, no entries: what stands in for a
// stored graph without coverage. A build over no files is not this value (its
// catalogs are full).
SemanticCoverage empty_semantic_coverage();

// ---- JSON forms ------------------------------------------------------------
// FileCoverage: {"state": ..., "reason": ...}; an entry always writes
// "language" (null when absent) and leaves "source_digest" out when absent.

json::Value to_value(const FileCoverage& c);
json::Value to_value(const FileCoverageEntry& e);
json::Value to_value(const SemanticCoverage& c);
void write(json::Writer& w, const FileCoverage& c);
void write(json::Writer& w, const FileCoverageEntry& e);
void write(json::Writer& w, const SemanticCoverage& c);

// Readers from JSON text; the error is the JSON reader's text with its position.
Result<SemanticCoverage, std::string> read_semantic_coverage(std::string_view text);
Result<FileCoverageEntry, std::string> read_file_coverage_entry(std::string_view text);
Result<FileCoverage, std::string> read_file_coverage(std::string_view text);

}  // namespace vantorel::graph

namespace vantorel::json {

template <>
struct EnumNames<graph::SourceLanguage> {
  static constexpr std::string_view names[] = {"rust", "python", "java_script", "jsx",  "type_script",
                                               "tsx",  "json",   "toml",        "yaml", "markdown"};
};
template <>
struct EnumNames<graph::SkipReason> {
  static constexpr std::string_view names[] = {"unsupported_language", "oversized_file",   "binary_content",
                                               "minified_content",     "generated_content",
                                               "unrecognized_metadata_schema"};
};

// Internally tagged by "state"; also read from an array in the variant's field order.
template <>
struct Reader<graph::FileCoverage> {
  static Status read(Deserializer& d, graph::FileCoverage& out);
};
template <>
struct Reader<graph::FileCoverageEntry> {
  static Status read(Deserializer& d, graph::FileCoverageEntry& out);
};
template <>
struct Reader<graph::SemanticCoverage> {
  static Status read(Deserializer& d, graph::SemanticCoverage& out);
};

}  // namespace vantorel::json
