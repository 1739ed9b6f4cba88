// "graph.reconcile-merge": after a merge that left the store's files in
// conflict, regenerate the store from the merged working tree (or remove it
// when the repository does not want one) and stage `zul/`, so the merge can be
// concluded. Anything authoritative still unresolved — a source file or the
// capability declaration — is a person's decision, and refuses the operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/format.hpp"
#include "graph/store/with_warnings.hpp"
#include "repository/context.hpp"
#include "repository/git_directory.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph::store {

struct NothingToReconcile {};

struct Repaired {
  std::vector<std::string> staged_paths;  // as git listed them (parse_unresolved_paths)
  std::optional<Manifest> manifest;       // none when the store was removed
};

using ReconcileOutcome = std::variant<NothingToReconcile, Repaired>;

struct ReconcileError {
  enum class Kind : std::uint8_t {
    AuthoritativeConflict,
    CapabilityConflict,
    GitQueryFailed,
    CapabilityUnreadable,
    RebuildFailed,
    StageFailed,
  };
  Kind kind = Kind::GitQueryFailed;
  std::vector<std::string> paths;       // AuthoritativeConflict
  std::string detail;                   // GitQueryFailed, StageFailed
  CapabilityError capability;           // CapabilityUnreadable
  GraphDiagnostic diagnostic;           // RebuildFailed

  // "graph.reconcile-merge.<kind>".
  std::string_view code() const;
  // The message the response carries.
  std::string text() const;
};

inline constexpr std::string_view kUnresolvedQuery = "graph.reconcile-merge.unresolved";
inline constexpr std::string_view kStageQuery = "graph.reconcile-merge.stage";

// "zul" itself or anything below "zul/".
bool is_zul_path(std::string_view path);
// Exactly "governance/zul-capability.json".
bool is_capability_path(std::string_view path);

// The paths of git's listing: each ended by a NUL, taken as it is (no blank
// trimmed, no backslash read as "/": a name may hold either) but decoded as
// UTF-8 (invalid bytes replaced), in order; a path listed again right after
// itself (once per conflict stage) is kept once.
std::vector<std::string> parse_unresolved_paths(std::string_view stdout_bytes);

// The paths that the index holds in conflict (parse_unresolved_paths of
// git's listing), read without refreshing the index, in the repository of
// `location` (repository::locate_repository of the handle's root; located
// anew without it). Where git gives no answer, the error says why and the
// way out.
Result<std::vector<std::string>, ReconcileError> list_unresolved_paths(const repository::RepositoryHandle& handle);
Result<std::vector<std::string>, ReconcileError> list_unresolved_paths(const repository::RepositoryLocation& location,
                                                                       const repository::RepositoryHandle& handle);

// Makes the index hold below `zul/` exactly the store's files as they are on
// disk (100644, conflict stages resolved) and nothing else, touching no
// other entry. The files are hashed without the repository's filters and the
// index written directly, from an empty work tree of git's own, so no
// program of the repository's runs (not even for the entries git looks at
// again whenever it writes the index).
Result<void, ReconcileError> stage_durable_graph(const repository::RepositoryHandle& handle);
Result<void, ReconcileError> stage_durable_graph(const repository::RepositoryLocation& location,
                                                 const repository::RepositoryHandle& handle);

// The outcome comes with what a rebuild that went on must say, as for a
// build.
Result<WithWarnings<ReconcileOutcome>, ReconcileError> reconcile_merge(const repository::RepositoryHandle& handle,
                                                                       const repository::RepositoryContext& context);

// {"outcome": "nothing_to_reconcile"} or {"outcome": "repaired",
// "staged_paths": [...], "manifest": manifest or null}.
Result<std::string, std::string> reconcile_outcome_compact_text(const ReconcileOutcome& outcome);

}  // namespace vantorel::graph::store
