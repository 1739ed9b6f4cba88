// The release checks' scanners over arbitrary VERSION, RELEASE_LABEL and
// README texts (separated by NUL bytes in the input).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "validation/checks.hpp"

// Runs three release checks over a repository context assembled in memory from the input. Nothing
// compares their results, so a run fails only by crashing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  // Opened once per process and reused by later inputs; its root prefixes the keys below.
  static const repository::RepositoryHandle handle =
      repository::open_repository_handle("/nonexistent/vantorel-fuzz-root");
  // The input "1.0\0beta" gives "1.0", "beta" and an empty README, which is still recorded as a
  // text.
  const auto parts = fuzz::split_at_nul<3>(data, size);
  repository::GovernanceRecords records;
  records.texts.emplace(handle.root() / "VERSION", std::string(parts[0]));
  records.texts.emplace(handle.root() / "RELEASE_LABEL", std::string(parts[1]));
  records.texts.emplace(handle.root() / "README.md", std::string(parts[2]));
  // The records are moved here, so they must be filled before.
  const repository::RepositoryContext loaded(handle, repository::GitFacts(), std::move(records), {});
  validation::ValidationContext context = validation::load_validation_context(loaded);
  validation::check_version(context);
  validation::check_release_label(context);
  validation::check_release_surface(context);
  (void)validation::parse_release_label(parts[1]);
  return 0;
}
