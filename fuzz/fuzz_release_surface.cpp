// The release checks' scanners over arbitrary VERSION, RELEASE_LABEL and
// README texts (separated by NUL bytes in the input).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "validation/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  static const repository::RepositoryHandle handle =
      repository::open_repository_handle("/nonexistent/vantorel-fuzz-root");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    const std::size_t nul = input.find('\0');
    part = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  repository::GovernanceRecords records;
  records.texts.emplace(handle.root() / "VERSION", std::string(parts[0]));
  records.texts.emplace(handle.root() / "RELEASE_LABEL", std::string(parts[1]));
  records.texts.emplace(handle.root() / "README.md", std::string(parts[2]));
  const repository::RepositoryContext loaded(handle, repository::GitFacts(), std::move(records), {});
  validation::ValidationContext context = validation::load_validation_context(loaded);
  validation::check_version(context);
  validation::check_release_label(context);
  validation::check_release_surface(context);
  (void)validation::parse_release_label(parts[1]);
  return 0;
}
