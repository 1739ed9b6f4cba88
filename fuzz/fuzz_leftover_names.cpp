// The names a killed writer's leftovers are known by (a store's sibling, a
// temporary copy of the declaration, of ".gitattributes" or of the
// dashboard), read from arbitrary entry names: a writer, or none, never a
// crash; and a name read as a
// writer's is exactly the one that writer makes from what was read, so that
// no other spelling of the same numbers is ever taken for (and removed as)
// a writer's leftover.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/decimal.hpp"
#include "graph/model/source_projection.hpp"
#include "platform/writer_liveness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const repository::GitFacts untracked;

  const std::optional<platform::NamedWriter> sibling = graph::store_sibling_writer(name);
  if (sibling) {
    const std::string made = std::string(name.substr(0, 13)) + std::to_string(sibling->process) + "-" +
                             std::to_string(sibling->named_at_ns);
    if (made != name || sibling->process == 0 || sibling->process >= platform::process_id_limit()) std::abort();
  }
  if (graph::store_leftover_writer(name, platform::FileType::Directory, untracked) != sibling) std::abort();

  const std::optional<platform::NamedWriter> copy = platform::temporary_sibling_writer(name, "zul-capability.json");
  if (copy) {
    const std::string start = ".zul-capability.json.tmp-" + std::to_string(copy->process) + "-" +
                              std::to_string(copy->named_at_ns) + "-";
    if (name.substr(0, start.size()) != start || !parse_plain_decimal(name.substr(start.size()))) std::abort();
    if (copy->process == 0 || copy->process >= platform::process_id_limit()) std::abort();
  }
  const std::string path = "governance/" + std::string(name);
  if (graph::store_leftover_writer(path, platform::FileType::File, untracked) != copy) std::abort();

  // The copies beside the other files writers replace read as that one does,
  // in their own directory only.
  if (name.find('/') != std::string_view::npos) return 0;
  const std::pair<std::string_view, std::string_view> replaced[] = {{"", ".gitattributes"},
                                                                    {"audits/reports", "dashboard.md"}};
  for (const auto& [directory, file] : replaced) {
    const std::optional<platform::NamedWriter> expected = platform::temporary_sibling_writer(name, file);
    const std::string at = directory.empty() ? std::string(name) : std::string(directory) + "/" + std::string(name);
    if (graph::store_leftover_writer(at, platform::FileType::File, untracked) != expected) std::abort();
    const std::optional<graph::ReplacedFile> of = graph::replaced_file_of(at);
    if (of.has_value() != expected.has_value()) std::abort();
    if (of && (of->directory != directory || of->name != file)) std::abort();
  }
  return 0;
}
