// Reads arbitrary bytes as git's answers about a repository's history: the
// additions diff-tree prints (a commit's name, then the names it adds, each
// NUL-ended), the raw commits cat-file prints and a raw tree. Every addition
// is keyed by a name under "evidence/runs/" and names a commit by a full
// object name; every committer time is one the commit's bytes hold; every
// tree entry has a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "repository/git_history.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::repository;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  for (const auto& [path, commit] : parse_first_additions(bytes)) {
    if (path.rfind("evidence/runs/", 0) != 0) std::abort();
    if (!is_object_name(commit) || bytes.find(commit) == std::string_view::npos) std::abort();
  }

  for (std::size_t hash_bytes : {20u, 32u})
    for (const std::string& name : tree_entry_names(bytes, hash_bytes))
      if (name.empty()) std::abort();

  for_each_batch_object(bytes, [&](std::string_view name, std::string_view type, std::string_view object) {
    if (name.empty() || name.find(' ') != std::string_view::npos || bytes.find(name) == std::string_view::npos)
      std::abort();
    if (type != "commit") return;
    const std::optional<std::int64_t> time = committer_time(object);
    if (time && (*time < 0 || object.find(std::to_string(*time)) == std::string_view::npos)) std::abort();
  });
  return 0;
}
