// What store writers left beside `zul/` at the root when they ended before
// they could remove it: a killed build's temporary store, or the store a
// killed "graph.disable" had moved aside. Such a directory is outside the
// graph, but git sees it, and once committed it is the repository's content;
// so it is removed by the next request that takes the repository's lock, and
// "validate" and "graph.status" warn while it is there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::graph::store {

namespace fs = std::filesystem;

// The warning that names one such leftover.
inline constexpr std::string_view kStoreLeftoverCode = "graph.store-leftover";

// The names at `root` of the leftovers (as find_store_leftovers decides)
// whose writer no longer runs, in name order. A running writer's directory
// is its work in progress, which that writer renames or removes itself:
// neither listed nor removed. git is asked for the tracked paths (in the
// repository that repository::locate_repository finds for the root) only when
// the root holds a directory named like a leftover.
std::vector<std::string> ended_writers_leftovers(const fs::path& root);

// Removes each of them, the regular files of its shard directories on up to
// `workers` threads first, and the temporary siblings of the declaration
// that writers no longer running left, when git can say that it tracks none
// of those. Best effort: what cannot be removed waits for the next request.
// No link is followed.
void remove_ended_writers_leftovers(const fs::path& root, unsigned workers = 1);

// "store leftover '{name}' of a writer that no longer runs: the next request
// that takes the lock removes it; do not commit it".
std::string store_leftover_message(std::string_view name);

}  // namespace vantorel::graph::store
