// Check 19's shared ground: resolving the references that research metadata
// writes, the family's diagnostics, and the text scanners and patterns the
// five trace families use. Every document comes from the loader's texts;
// nothing here opens a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.hpp"
#include "json/value.hpp"
#include "repository/governance_loader.hpp"
#include "repository/handle.hpp"
#include "schema/regex.hpp"
#include "types/diagnostic.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

// What every trace family reads and where it reports: the loaded records, the
// handle, the metadata object, the display target of metadata findings and
// where the trace driver sends each finding as it is made.
struct ResearchTrace {
  const repository::GovernanceRecords& records;
  const repository::RepositoryHandle& handle;
  const json::Value& metadata;
  std::filesystem::path metadata_path;
  FunctionRef<void(types::Diagnostic)> report;
  // Every search of the families takes its steps from it.
  schema::SearchBudget& searches;

  // Reports an error whose path is the display path of `path`.
  void error_at(std::string code, std::string message, const std::filesystem::path& path);
  // Reports an error at the metadata file.
  void metadata_error(std::string code, std::string message);
  // The root joined with a repository-relative text as written.
  std::filesystem::path document_path(std::string_view relative) const;
};

// The five families over one metadata object; `today` is "YYYY-MM-DD" (only
// claim freshness reads it). Gives their diagnostics to `report` in family
// order, each as it is made. Their searches share `searches`, or a budget of
// their own when there is none; a search it does not cover counts as one that
// found nothing, so a check it decides reports a problem.
void check_research_traces(const repository::GovernanceRecords& records, const repository::RepositoryHandle& handle,
                           const json::Value& metadata, const std::filesystem::path& metadata_path,
                           std::string_view today, FunctionRef<void(types::Diagnostic)> report,
                           schema::SearchBudget* searches = nullptr);

void check_claim_freshness(ResearchTrace& trace, std::string_view today);  // 1
void check_lifecycle_trace(ResearchTrace& trace);                          // 2
void check_benchmark_trace(ResearchTrace& trace);                          // 3
void check_threat_trace(ResearchTrace& trace);                             // 4
void check_proposed_state_trace(ResearchTrace& trace);                     // 5

// An error built from the handle, its path the display path of `path`.
types::Diagnostic research_error_at(const repository::RepositoryHandle& handle, std::string code, std::string message,
                                    const std::filesystem::path& path);

// The loader's text of root/relative (joined as written), or null.
const std::string* repository_text_of(const repository::GovernanceRecords& records,
                                      const repository::RepositoryHandle& handle, std::string_view relative);

// A reference is found (with its text), missing (empty, or no text loaded for
// it), unread (the load's bound kept its file from being read: present, and
// nothing is said of it) or escapes the repository.
struct ReferenceOutcome {
  enum class Kind : std::uint8_t { Found, Missing, Unread, Escapes };
  Kind kind = Kind::Missing;
  const std::string* text = nullptr;
};
ReferenceOutcome resolve_research_reference(const repository::GovernanceRecords& records,
                                            const repository::RepositoryHandle& handle, std::string_view reference);

// The text of a reference; when there is none, one "research.source-missing"
// or "research.path-escape" error at the metadata has been appended.
const std::string* require_research_source(ResearchTrace& trace, std::string_view reference);
// True when the reference is found or unread; appends only for an escaping
// reference.
bool research_path_exists(ResearchTrace& trace, std::string_view reference);
// The elements of the non-empty array `object[key]`; otherwise appends
// "research.field-invalid" naming the key and returns nothing.
std::vector<const json::Value*> required_metadata_list(ResearchTrace& trace, const json::Value& object,
                                                       std::string_view key);

// A number written in a document: optional sign, then ASCII digits only,
// within signed 64 bits.
std::optional<std::int64_t> parse_research_number(std::string_view text);

// ---- Patterns -------------------------------------------------------------

// Compiles a pattern of the research dialect with the search limits every
// research search runs under; the error says why the dialect refuses it.
Result<schema::Regex, std::string> compile_research_pattern(std::string_view pattern);

// The built-in patterns, compiled once per process on first use.
const schema::Regex& threat_heading_pattern();
const schema::Regex& study_heading_pattern();
const schema::Regex& study_table_pattern();
const schema::Regex& fence_pattern();

// The leftmost match, or nothing. A search that hits its limits, or finds
// `searches` spent, finds nothing: a pathological pattern never passes a
// document.
std::optional<schema::RegexMatch> first_research_match(const schema::Regex& pattern, std::string_view text,
                                                       schema::SearchBudget* searches = nullptr);
// Every non-overlapping match in text order; none at all (no list) when a
// search hits its limits or the budget part-way.
std::optional<std::vector<schema::RegexMatch>> all_research_matches(const schema::Regex& pattern,
                                                                    std::string_view text,
                                                                    schema::SearchBudget* searches = nullptr);
// The text of capture group `group` of a match, when it took part.
std::optional<std::string_view> match_group(const schema::RegexMatch& match, std::string_view text, std::size_t group);

// ---- Markdown scanners ----------------------------------------------------

// The text of the first level-2 section whose heading begins with `title`
// not followed by a word character, from right after the title up to the
// next level-2 heading; nothing when no heading matches.
std::optional<std::string_view> markdown_section(std::string_view text, std::string_view title);
// What lies between the first "```" and the next one (an info string
// included); nothing without such a pair.
std::optional<std::string_view> first_fenced_block(std::string_view text);
// True when `word` occurs in `text` between Unicode word boundaries. A
// search that hits its limits or the budget counts as absent.
bool contains_word(std::string_view text, std::string_view word, schema::SearchBudget* searches = nullptr);

// Unicode White_Space and "alphanumeric or underscore" of one code point.
bool is_unicode_whitespace(std::uint32_t code_point);
bool is_word_code_point(std::uint32_t code_point);
// Removes Unicode white space at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// "T" and digits, the first of them not "0".
bool is_threat_identifier(std::string_view text);

// ---- Claim freshness --------------------------------------------------------

// (year, month, day) of a text passing is_iso_date, else nothing.
std::optional<CivilDate> parse_iso_date(std::string_view text);
// Display paths of the loaded texts directly inside "research/" whose
// extension is exactly ".md", sorted byte-wise.
std::vector<std::string> research_markdown_files(const repository::GovernanceRecords& records,
                                                 const repository::RepositoryHandle& handle);

// Joins texts with a separator.
std::string join_texts(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace vantorel::validation
