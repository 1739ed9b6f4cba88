// Reads arbitrary bytes as git's answers about a repository's history: the
// changes diff-tree prints (a commit's name, then each change's raw line
// and its path, each NUL-ended), the answers cat-file prints (raw commits,
// trees, missing objects), a raw tree and a grafts file. Every addition is
// keyed by a name under "evidence/runs/" and names a commit by a full
// object name; every committer time is one whose digits the commit's bytes
// hold; every tree entry lies within the tree's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "repository/git_history.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::repository;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  for (const RunAddition& addition : parse_run_additions(bytes)) {
    if (addition.path.rfind("evidence/runs/", 0) != 0) std::abort();
    if (!is_object_name(addition.commit) || bytes.find(addition.commit) == std::string_view::npos) std::abort();
  }

  for (std::size_t hash_bytes : {20u, 32u}) {
    for_each_tree_entry(bytes, hash_bytes, [&](const TreeEntry& entry) {
      if (entry.id.size() != hash_bytes || entry.name.data() < bytes.data() ||
          entry.id.data() + entry.id.size() > bytes.data() + bytes.size())
        std::abort();
    });
    (void)holds_a_graft(bytes, hash_bytes * 2);
  }

  for_each_batch_answer(bytes, [&](std::string_view name, std::string_view type, std::string_view object) {
    if (name.empty() || bytes.find(name) == std::string_view::npos) std::abort();
    if ((type == "missing" || type == "ambiguous") && !object.empty()) std::abort();
    if (type != "commit") return;
    const CommitterTime time = committer_time(object);
    if (time.kind == CommitterTime::Kind::Read &&
        (time.seconds < 0 || object.find(std::to_string(time.seconds)) == std::string_view::npos))
      std::abort();
  });
  return 0;
}
