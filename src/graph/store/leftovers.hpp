// What writers left in the tree when they ended before they could remove it:
// a killed build's temporary store or the store a killed "graph.disable" had
// moved aside, beside `zul/` at the root, and the temporary copy of a file
// that a writer killed while it replaced the file left beside it (the
// capability declaration or ".gitattributes", which the store's writers
// replace, and the dashboard, which "dashboard.write" does). Such an entry is
// outside the graph, but git sees it, and once committed it is the
// repository's content; so it is removed by the next request that takes the
// repository's lock once its writer has ended, and "validate" and
// "graph.status" warn while it is there, also while its writer may still run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/source_projection.hpp"
#include "graph/store/first_findings.hpp"
#include "repository/git_directory.hpp"
#include "types/diagnostic.hpp"

namespace vantorel::graph::store {

namespace fs = std::filesystem;

// The warning that names one such leftover; a copy of the dashboard's is
// named by the dashboard's code, as "dashboard leftover '{path}' ...".
inline constexpr std::string_view kStoreLeftoverCode = "graph.store-leftover";
inline constexpr std::string_view kDashboardLeftoverCode = "dashboard.leftover";

// A leftover, and whether its writer may still run (platform::writer_may_run).
struct JudgedLeftover {
  StoreLeftover leftover;
  bool writer_may_run = true;
};

// The leftovers at `root` (as find_store_leftovers decides), each judged, in
// path order. git is asked for the tracked paths only when the tree holds
// an entry named like a leftover.
std::vector<JudgedLeftover> judged_leftovers(const fs::path& root);

// Those whose writer has ended. A running writer's entry is its work in
// progress, which that writer renames or removes itself: never removed.
std::vector<StoreLeftover> ended_writers_leftovers(const fs::path& root);

// Removes each of them: a store's sibling with the regular files of its
// shard directories unlinked on up to `workers` threads first, a copy of a
// replaced file through that file's directory, never entered through a
// link; and the empty staging directories (see
// remove_ended_staging_directories). Best effort: what cannot be removed
// waits for the next request. No link is followed.
void remove_ended_writers_leftovers(const fs::path& root, unsigned workers = 1);

// Removes, at `root`, the empty directories a store writer that has ended
// left under the staging name of a store's sibling (".zul.building-..."),
// having been killed between making and naming it (see
// platform::make_locked_directory). git never sees an empty directory: they
// are removed, never warned of.
void remove_ended_staging_directories(const fs::path& root);

// "store leftover '{path}' of a writer that no longer runs: the next request
// that takes the lock removes it; do not commit it" ("dashboard leftover"
// for a copy of the dashboard, here and below).
std::string store_leftover_message(std::string_view path);
// "store leftover '{path}' may belong to a running writer (process {pid}):
// ...": kept, but never in silence, since git sees it all the same.
std::string running_store_leftover_message(std::string_view path, std::uint32_t process);

// The warning that names an entry named like a leftover of an ended writer
// where git cannot say whether it tracks it (it refuses the repository, does
// not answer in time, or sees none though a ".git" stands above the root);
// the dashboard's code for a copy of the dashboard.
inline constexpr std::string_view kStoreLeftoverUnjudgedCode = "graph.store-leftover-unjudged";
inline constexpr std::string_view kDashboardLeftoverUnjudgedCode = "dashboard.leftover-unjudged";

// "'{path}' is named like a store leftover of a writer that no longer runs,
// but whether git tracks it cannot be told, so it is kept, and counts as the
// repository's content: {git's reason}; {the way out}".
std::string store_leftover_unjudged_message(std::string_view path, const repository::GitUnanswered& why);

// The warning of a store left in place under a declaration that says
// "disabled": what a "graph.disable" killed between declaring and moving
// the store aside leaves (and the next request that takes the lock
// finishes), or what a merge or a hand brought about. Every reader answers
// that state (the store's own verdict), but nothing settles it by itself.
inline constexpr std::string_view kDisableUnfinishedCode = "graph.disable-unfinished";
// Whether the declaration at `root` reads "disabled" (an unreadable one does
// not) while a store directory stands at `zul/`.
bool disabled_over_store(const fs::path& root);
// "governance/zul-capability.json says \"disabled\" while the store zul/ is
// still in place: ...", with the two requests that settle it.
std::string disable_unfinished_message();

// What "validate" and "graph.status" say of the store's state beside their
// verdict: the warning of a disabled declaration over a store, if it holds;
// then one "graph.store-leftover" per leftover, in path order, at its
// repository-relative path, the message telling whether its writer has
// ended or may still run; where git cannot say what it tracks, one
// "graph.store-leftover-unjudged" per entry named like one instead, since
// nothing is then removed nor left out of the graph. As an answer lists
// them (`bounds` the answer's unless a test lowers them): the first ones,
// then the info "diagnostics.not-listed" saying how many more there are,
// those never worded.
std::vector<types::Diagnostic> store_state_warnings(const fs::path& root, FindingBounds bounds = {});
// The same warnings for a caller that lists them among its own: those held,
// and how many more there are (each of them a warning), with no finding
// saying so.
CountedFindings<types::Diagnostic> store_state_findings(const fs::path& root, FindingBounds bounds = {});

}  // namespace vantorel::graph::store
