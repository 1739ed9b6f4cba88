// The research families' scanners over arbitrary input: a pattern of the
// research dialect, a Markdown document, and research metadata (separated by
// NUL bytes), checked against the documents the metadata names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "json/text.hpp"
#include "repository/handle.hpp"
#include "repository/source_record.hpp"
#include "validation/research.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  static const repository::RepositoryHandle handle =
      repository::open_repository_handle("/nonexistent/vantorel-fuzz-root");
  const auto parts = fuzz::split_at_nul<3>(data, size);
  const std::string_view pattern = parts[0];
  // Loader texts are always valid UTF-8.
  const std::string document = json::utf8_lossy(parts[1]);

  // As in validation, the searches of one input share a budget.
  schema::SearchBudget searches(4'000'000);
  (void)schema::translate_research(pattern);
  if (auto compiled = validation::compile_research_pattern(pattern)) {
    (void)validation::first_research_match(*compiled, document, &searches);
    (void)validation::all_research_matches(*compiled, document, &searches);
    // A budget only ever takes answers away: what a search finds within a
    // small one is what it finds within a larger one.
    schema::SearchBudget small(size * 8);
    schema::SearchBudget large(size * 32);
    auto bounded = compiled->find(document, 0, &small);
    auto roomier = compiled->find(document, 0, &large);
    if (bounded.ok() && roomier.ok() && bounded->has_value() != roomier->has_value()) std::abort();
    if (bounded.ok() && roomier.ok() && bounded->has_value() && (*bounded)->groups != (*roomier)->groups)
      std::abort();
    if (!bounded.ok() && bounded.error().kind != schema::RegexError::Kind::Budget && roomier.ok()) std::abort();
  }
  (void)validation::markdown_section(document, pattern);
  (void)validation::contains_word(document, json::utf8_lossy(pattern), &searches);
  (void)validation::parse_research_number(pattern);
  (void)validation::trim_unicode_whitespace(document);
  for (const schema::Regex* builtin : {&validation::threat_heading_pattern(), &validation::study_heading_pattern(),
                                       &validation::study_table_pattern()})
    (void)validation::all_research_matches(*builtin, document, &searches);

  // The two plain searches must agree with the fence pattern they stand for.
  auto fence = validation::fence_pattern().find(document);
  if (fence.ok()) {
    const std::optional<std::string_view> by_pattern =
        fence->has_value() ? validation::match_group(**fence, document, 1) : std::nullopt;
    if (by_pattern != validation::first_fenced_block(document)) std::abort();
  }

  repository::JsonDocument metadata = repository::parse_json_document(parts[2]);
  if (metadata.ok()) {
    repository::GovernanceRecords records;
    for (const std::string& path : repository::research_metadata_paths(metadata.value()))
      if (path.find('\0') == std::string::npos) records.texts.emplace(handle.root() / path, document);
    records.texts.emplace(handle.root() / "research/figures.md", document);
    records.texts.emplace(handle.root() / "research/findings.md", document);
    validation::check_research_traces(
        records, handle, metadata.value(), handle.root() / "research/metadata.json", "2026-03-01",
        [](types::Diagnostic diagnostic) {
          if (diagnostic.code.empty()) std::abort();
        },
        &searches);
  }
  return 0;
}
