// The work-record scanners over arbitrary bytes (parts separated by NUL
// bytes): README checkbox lines, bold criterion ids, evidence timestamps,
// quoted forms, step working directories and the owners' preflight policy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "validation/record_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  static const repository::RepositoryContext loaded(
      repository::open_repository_handle("/nonexistent/vantorel-fuzz-root"), repository::GitFacts(),
      repository::GovernanceRecords(), {});
  const auto parts = fuzz::split_at_nul<4>(data, size);
  // README texts reach the scanner only as valid UTF-8.
  const std::string readme = json::utf8_lossy(parts[0]);
  (void)validation::readme_checkbox_marks(readme);
  (void)validation::criterion_id_in_bold(parts[0]);
  (void)validation::parse_timestamp(parts[1]);
  (void)validation::parse_signed_decimal(parts[1]);
  (void)validation::quoted_form(parts[2]);
  const validation::ValidationContext context = validation::load_validation_context(loaded);
  (void)validation::cwd_within_repository(context, parts[2]);
  if (auto config = json::parse(parts[3])) {
    types::WorkItem item;
    item.id = std::string(parts[1]);
    item.created = std::string(parts[2]);
    (void)validation::preflight_required(item, *config);
  }
  (void)validation::normalize_line_endings(parts[3]);
  return 0;
}
