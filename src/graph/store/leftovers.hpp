// What writers of the graph left in the tree when they ended before they
// could remove it: a killed build's temporary store or the store a killed
// "graph.disable" had moved aside, beside `zul/` at the root, and the
// temporary copy of the capability declaration that a writer killed while it
// replaced the declaration left beside it. Such an entry is outside the graph,
// but git sees it, and once committed it is the repository's content; so it
// is removed by the next request that takes the repository's lock, and
// "validate" and "graph.status" warn while it is there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/source_projection.hpp"
#include "repository/git_directory.hpp"
#include "types/diagnostic.hpp"

namespace vantorel::graph::store {

namespace fs = std::filesystem;

// The warning that names one such leftover.
inline constexpr std::string_view kStoreLeftoverCode = "graph.store-leftover";

// The leftovers at `root` (as find_store_leftovers decides) whose writer has
// ended (platform::writer_may_run), in path order. A running writer's entry
// is its work in progress, which that writer renames or removes itself:
// neither listed nor removed. git is asked for the tracked paths only when
// the tree holds an entry named like a leftover.
std::vector<StoreLeftover> ended_writers_leftovers(const fs::path& root);

// Removes each of them: a store's sibling with the regular files of its
// shard directories unlinked on up to `workers` threads first, a copy of
// the declaration through the declaration's directory, never entered
// through a link. Best effort: what cannot be removed waits for the next
// request. No link is followed.
void remove_ended_writers_leftovers(const fs::path& root, unsigned workers = 1);

// "store leftover '{path}' of a writer that no longer runs: the next request
// that takes the lock removes it; do not commit it".
std::string store_leftover_message(std::string_view path);

// The warning that names an entry named like a leftover of an ended writer
// where git cannot say whether it tracks it (it refuses the repository, does
// not answer in time, or sees none though a ".git" stands above the root).
inline constexpr std::string_view kStoreLeftoverUnjudgedCode = "graph.store-leftover-unjudged";

// "'{path}' is named like a store leftover of a writer that no longer runs,
// but whether git tracks it cannot be told, so it is kept, and counts as the
// repository's content: {git's reason}; {the way out}".
std::string store_leftover_unjudged_message(std::string_view path, const repository::GitUnanswered& why);

// The warnings of "validate" and "graph.status": one "graph.store-leftover"
// per leftover of an ended writer, in path order, at its
// repository-relative path; where git cannot say what it tracks, one
// "graph.store-leftover-unjudged" per entry named like one instead, since
// nothing is then removed nor left out of the graph.
std::vector<types::Diagnostic> store_leftover_warnings(const fs::path& root);

}  // namespace vantorel::graph::store
