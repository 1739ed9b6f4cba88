// The names a killed writer's leftovers are known by, read from arbitrary
// entry names: a writer, or none, never a crash; and a name read as a
// writer's is exactly the one that writer makes from what was read, so that
// no other spelling of the same numbers is ever taken for (and removed as)
// a writer's leftover.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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
  return 0;
}
