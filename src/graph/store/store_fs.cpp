#include "graph/store/store_fs.hpp"

#include <utility>
#include <vector>

#include "platform/directory.hpp"
#include "platform/parallel.hpp"

namespace vantorel::graph::store {

namespace {

// The regular files directly inside the named subdirectories of `dir`:
// each subdirectory opened (into `opened`) without following a link, and
// the names of its regular files with the index of their directory. What
// cannot be opened or listed is left out.
std::vector<std::pair<std::size_t, std::string>> regular_files_below(
    const fs::path& dir, std::initializer_list<std::string_view> subdirectories,
    std::vector<platform::Directory>& opened) {
  std::vector<std::pair<std::size_t, std::string>> files;
  auto top = platform::Directory::open(dir, platform::FinalLink::Refuse);
  if (!top) return files;
  for (std::string_view subdirectory : subdirectories) {
    auto sub = top->open_child(subdirectory);
    if (!sub) continue;
    auto listing = sub->list();
    if (!listing) continue;
    for (platform::DirEntry& entry : listing->entries)
      if (entry.type == platform::FileType::File)  // anything else is left for remove_tree
        files.emplace_back(opened.size(), std::move(entry.name));
    opened.push_back(std::move(sub).value());
  }
  return files;
}

}  // namespace

void release_cached_files_below(const fs::path& dir, std::initializer_list<std::string_view> subdirectories) {
  std::vector<platform::Directory> opened;
  for (const auto& [parent, name] : regular_files_below(dir, subdirectories, opened))
    opened[parent].release_cached_pages(name);
}

void unlink_files_below(const fs::path& dir, std::initializer_list<std::string_view> subdirectories,
                        unsigned workers) {
  std::vector<platform::Directory> opened;
  const std::vector<std::pair<std::size_t, std::string>> files = regular_files_below(dir, subdirectories, opened);
  platform::parallel_for(files.size(), workers,
                         [&](std::size_t i) { (void)opened[files[i].first].remove_child(files[i].second); });
}

Result<platform::FileType, OsError> entry_type(const fs::path& path) {
  auto meta = platform::symlink_metadata(path);
  if (!meta) return fail(meta.error());
  return meta->type;
}

}  // namespace vantorel::graph::store
