#include "graph/store/reconcile.hpp"

#include <utility>

#include "graph/store/build.hpp"
#include "graph/store/store_fs.hpp"
#include "graph/store/writer.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"

namespace vantorel::graph::store {

namespace {

ReconcileError error_of(ReconcileError::Kind kind) {
  ReconcileError e;
  e.kind = kind;
  return e;
}

ReconcileError error_with_detail(ReconcileError::Kind kind, std::string detail) {
  ReconcileError e = error_of(kind);
  e.detail = std::move(detail);
  return e;
}

ReconcileError rebuild_failed(GraphDiagnostic diagnostic) {
  ReconcileError e = error_of(ReconcileError::Kind::RebuildFailed);
  e.diagnostic = std::move(diagnostic);
  return e;
}

std::string trimmed_text(const std::string& bytes) {
  const std::string decoded = json::utf8_lossy(bytes);
  return std::string(json::trim_unicode(decoded));
}

// Removes `zul/` when it is there, as "graph.disable" does: a file or a link
// in its place is left alone and fails the repair.
Result<void, GraphDiagnostic> remove_store(const fs::path& root) { return remove_durable_store(root); }

}  // namespace

std::string_view ReconcileError::code() const {
  switch (kind) {
    case Kind::AuthoritativeConflict:
      return "graph.reconcile-merge.authoritative-conflict";
    case Kind::CapabilityConflict:
      return "graph.reconcile-merge.capability-conflict";
    case Kind::GitQueryFailed:
      return "graph.reconcile-merge.git-query-failed";
    case Kind::CapabilityUnreadable:
      return "graph.reconcile-merge.capability-unreadable";
    case Kind::RebuildFailed:
      return "graph.reconcile-merge.rebuild-failed";
    case Kind::StageFailed:
      return "graph.reconcile-merge.stage-failed";
  }
  return "graph.reconcile-merge.git-query-failed";
}

std::string ReconcileError::text() const {
  switch (kind) {
    case Kind::AuthoritativeConflict: {
      std::string joined;
      for (const std::string& path : paths) {
        if (!joined.empty()) joined += ", ";
        joined += path;
      }
      return "unresolved authoritative source/configuration conflicts remain: " + joined;
    }
    case Kind::CapabilityConflict:
      return std::string(kCapabilityRelativePath) +
             " is unresolved; resolve the enabled/disabled policy choice before reconciling the derived graph";
    case Kind::GitQueryFailed:
      return "could not enumerate unresolved Git paths: " + detail;
    case Kind::CapabilityUnreadable:
      return "capability declaration is unreadable: " + capability.text();
    case Kind::RebuildFailed:
      return "graph rebuild failed: " + diagnostic.text();
    case Kind::StageFailed:
      return "could not stage zul/**: " + detail;
  }
  return {};
}

bool is_zul_path(std::string_view path) {
  return path == kStoreDirName ||
         (path.size() > kStoreDirName.size() && path.compare(0, kStoreDirName.size(), kStoreDirName) == 0 &&
          path[kStoreDirName.size()] == '/');
}

bool is_capability_path(std::string_view path) { return path == kCapabilityRelativePath; }

std::vector<std::string> parse_unresolved_paths(std::string_view stdout_bytes) {
  const std::string decoded = json::utf8_lossy(stdout_bytes);
  std::vector<std::string> paths;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string_view trimmed = json::trim_unicode(line);
    if (trimmed.empty()) continue;
    std::string path(trimmed);
    for (char& c : path)
      if (c == '\\') c = '/';
    paths.push_back(std::move(path));
  }
  return paths;
}

Result<std::vector<std::string>, ReconcileError> list_unresolved_paths(const repository::RepositoryHandle& handle) {
  auto output = handle.git().run(handle.root(), {"diff", "--name-only", "--diff-filter=U"}, kUnresolvedQuery);
  if (!output) return fail(error_with_detail(ReconcileError::Kind::GitQueryFailed, output.error().text()));
  if (!output->status.success())
    return fail(error_with_detail(ReconcileError::Kind::GitQueryFailed, trimmed_text(output->stderr_bytes)));
  return parse_unresolved_paths(output->stdout_bytes);
}

Result<void, ReconcileError> stage_durable_graph(const repository::RepositoryHandle& handle) {
  auto output = handle.git().run(handle.root(), {"add", "-A", "--", "zul/"}, kStageQuery);
  if (!output) return fail(error_with_detail(ReconcileError::Kind::StageFailed, output.error().text()));
  if (!output->status.success())
    return fail(error_with_detail(ReconcileError::Kind::StageFailed, trimmed_text(output->stderr_bytes)));
  return {};
}

Result<ReconcileOutcome, ReconcileError> reconcile_merge(const repository::RepositoryHandle& handle,
                                                         const repository::RepositoryContext& context) {
  auto listed = list_unresolved_paths(handle);
  if (!listed) return fail(std::move(listed).error());
  std::vector<std::string> unresolved = std::move(listed).value();
  if (unresolved.empty()) return ReconcileOutcome(NothingToReconcile{});

  for (const std::string& path : unresolved)
    if (is_capability_path(path)) return fail(error_of(ReconcileError::Kind::CapabilityConflict));

  ReconcileError authoritative = error_of(ReconcileError::Kind::AuthoritativeConflict);
  for (const std::string& path : unresolved)
    if (!is_zul_path(path)) authoritative.paths.push_back(path);
  if (!authoritative.paths.empty()) return fail(std::move(authoritative));

  auto declared = read_capability(handle.root());
  if (!declared) {
    ReconcileError e = error_of(ReconcileError::Kind::CapabilityUnreadable);
    e.capability = std::move(declared).error();
    return fail(std::move(e));
  }

  Repaired repaired;
  if (!declared->has_value() || **declared == ZulSetting::Disabled) {
    // The repository does not want a store: the merged one goes, and the
    // declaration stays exactly as the merge left it.
    if (auto removed = remove_store(handle.root()); !removed) return fail(rebuild_failed(std::move(removed).error()));
  } else {
    auto built = build_durable_graph(context);
    if (!built) return fail(rebuild_failed(std::move(built).error()));
    repaired.manifest = std::move(built).value();
  }
  if (auto staged = stage_durable_graph(handle); !staged) return fail(std::move(staged).error());
  repaired.staged_paths = std::move(unresolved);
  return ReconcileOutcome(std::move(repaired));
}

Result<std::string, std::string> reconcile_outcome_compact_text(const ReconcileOutcome& outcome) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("outcome");
  if (std::holds_alternative<NothingToReconcile>(outcome)) {
    w.string("nothing_to_reconcile");
  } else {
    const Repaired& repaired = std::get<Repaired>(outcome);
    w.string("repaired");
    w.key("staged_paths");
    w.begin_array();
    for (const std::string& path : repaired.staged_paths) w.string(path);
    w.end_array();
    w.key("manifest");
    if (repaired.manifest)
      write(w, *repaired.manifest);
    else
      w.null();
  }
  w.end_object();
  return std::move(w).finish();
}

}  // namespace vantorel::graph::store
