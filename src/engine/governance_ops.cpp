// The governance operations: "validate" and "dashboard.write".
#include <cerrno>

#include "engine/governance_ops.hpp"

#include <memory>

#include "engine/deferred_release.hpp"

#include "engine/handlers.hpp"
#include "engine/repository_writes.hpp"
#include "graph/store/codes.hpp"
#include "graph/store/leftovers.hpp"
#include "graph/store/verify.hpp"
#include "mutation/journal.hpp"
#include "mutation/repository_lock.hpp"
#include "platform/fs.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "types/dashboard_path.hpp"
#include "validation/validation.hpp"

namespace vantorel::engine {

namespace fs = std::filesystem;

namespace {

// Validation lies below the store and names the finding it passes over itself.
static_assert(validation::kGraphAbsentCode == graph::store::kGraphAbsentCode);
// The page written here is the file whose leftover copies the store's
// leftovers name.
static_assert(validation::kDashboardPath == types::kDashboardRelativePath);

// The durable graph store's structural verification as validation takes it:
// the store's findings, one to one, in its order, each handed on as it is
// taken (no second list of them); those the store only counted, by their
// number, so that validation's counts and its one notice of what it leaves
// out include them (the store's own notice is no finding of the repository).
std::uint64_t verify_durable_graph_store(const fs::path& root, types::ListBounds bounds,
                                         FunctionRef<void(validation::GraphFinding)> report) {
  graph::store::CountedFindings<graph::store::GraphDiagnostic> found =
      graph::store::verify_durable_graph_counted(root, bounds);
  for (graph::store::GraphDiagnostic& d : found.held)
    report(validation::GraphFinding{std::move(d.code), std::move(d.message)});
  return found.not_listed;
}

// A journal that the next request taking the lock rolls back: a warning, so
// that nobody commits what is about to be undone. While a process holds the
// lock, a journal is that process's running apply (or its own rollback of
// one), not one left unfinished: nothing is said. Otherwise the lock is
// held shared while the journal is read and judged, so no apply begins or
// ends meanwhile. Where it cannot be told whether a process holds the lock,
// the warning "mutation.lock-failed" says so, and that the journal was not
// looked at. Never waits, changes nothing.
std::vector<types::Diagnostic> unfinished_apply_notices(const fs::path& root) {
  std::vector<types::Diagnostic> notices;
  mutation::LockProbe probe = mutation::probe_repository_lock(root);
  if (probe.state == mutation::LockProbe::State::Unknown) {
    notices.push_back(types::Diagnostic::warning(std::string(mutation::kLockFailedCode), std::move(probe.reason)));
    return notices;
  }
  if (probe.state == mutation::LockProbe::State::Held || !probe.place) return notices;
  if (std::optional<std::string> notice = mutation::unfinished_apply_notice(*probe.place))
    notices.push_back(types::Diagnostic::warning(std::string(mutation::kUnfinishedApplyCode), std::move(*notice)));
  return notices;
}

json::Value validation_result(const std::vector<protocol::ProtocolDiagnostic>& diagnostics, std::uint64_t errors,
                              std::uint64_t warnings) {
  json::Array list;
  list.reserve(diagnostics.size());
  for (const protocol::ProtocolDiagnostic& d : diagnostics) list.push_back(d.to_value());
  json::Object result;
  result.append_unique("valid", errors == 0);
  result.append_unique("error_count", errors);
  result.append_unique("warning_count", warnings);
  result.append_unique("diagnostics", std::move(list));
  return json::Value(std::move(result));
}

// Makes sure `dir` is a real directory (created when missing), never a link:
// a link or a file where the directory belongs is refused as "not a directory".
Result<void, platform::OsError> ensure_own_directory(const fs::path& dir) {
  auto meta = platform::symlink_metadata(dir);
  if (!meta) {
    if (meta.error().code != ENOENT) return fail(meta.error());
    if (auto made = platform::create_dir_all(dir); !made) return fail(made.error());
    meta = platform::symlink_metadata(dir);
    if (!meta) return fail(meta.error());
  }
  if (meta->type != platform::FileType::Directory) return fail(platform::OsError{ENOTDIR});
  return {};
}

}  // namespace

validation::StateFindings validate_state_notices(const fs::path& root, types::ListBounds bounds) {
  validation::StateFindings found;
  found.listed = unfinished_apply_notices(root);
  // A graph writer's leftover that the next request taking the lock removes:
  // named, so that nobody commits it meanwhile (committed, it would be the
  // repository's content and enter the graph); and a store left under a
  // declaration that says "disabled". Those the store's list leaves out are
  // counted as the warnings they are.
  graph::store::CountedFindings<types::Diagnostic> store = graph::store::store_state_findings(root, bounds);
  for (types::Diagnostic& notice : store.held) found.listed.push_back(std::move(notice));
  found.warnings_not_listed = store.not_listed;
  return found;
}

validation::ValidationOptions governance_validation_options() {
  validation::ValidationOptions options;
  options.verify_graph = verify_durable_graph_store;
  return options;
}

EngineResponse validation_response(const EngineRequest& request, types::ValidationFindings findings) {
  const std::uint64_t errors = findings.count(types::Severity::Error);
  const std::uint64_t warnings = findings.count(types::Severity::Warning);
  const std::vector<types::Diagnostic> diagnostics = std::move(findings).listed();
  std::vector<protocol::ProtocolDiagnostic> converted;
  converted.reserve(diagnostics.size());
  for (const types::Diagnostic& d : diagnostics) converted.push_back(to_protocol_diagnostic(d));
  EngineResponse response = success_for_request(request, validation_result(converted, errors, warnings));
  response.diagnostics = std::move(converted);
  return response;
}

EngineResponse handle_validate(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  types::ValidationFindings diagnostics;
  // The loaded records are released after the response is written (see
  // deferred_release.hpp): freeing thousands of records one by one takes
  // longer than many of the checks.
  auto context = std::make_shared<repository::RepositoryContext>(
      repository::load_repository(repository::open_repository_handle(*root), repository::ContextUse::Judging));
  validation::ValidationOptions options = governance_validation_options();
  // Only "validate" says what the next request that takes the lock undoes
  // or removes.
  options.state_notices = validate_state_notices;
  diagnostics = validation::validate_repository(*context, std::move(options));
  defer_release(std::move(context));
  return validation_response(request, std::move(diagnostics));
}

namespace {

// Whether the regular file at `target` (no link followed) holds exactly
// `bytes`: read only when its size says it may.
bool holds_exactly(const fs::path& target, std::string_view bytes) {
  auto meta = platform::symlink_metadata(target);
  if (!meta || meta->type != platform::FileType::File || meta->size != bytes.size()) return false;
  auto held = platform::read_file_below(target.parent_path(), {target.filename().native()});
  return held && *held == bytes;
}

EngineResponse write_dashboard(const EngineRequest& request, const fs::path& root) {
  Result<std::string, std::string> text = std::string();
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(root);
    const repository::RepositoryContext context =
        repository::load_repository(handle, repository::ContextUse::Judging);
    text = validation::render_dashboard(context);
  }
  if (!text) return domain_failure_response(request, "dashboard.render", std::move(text).error());

  auto directory_failure = [&](const platform::OsError& e) {
    return failure_for_request(request, "dashboard.write-failed", "unable to create dashboard directory: " + e.text());
  };
  // The file is written below the real root, and no link on the way (the two
  // directories or the file itself) is followed: the write never lands
  // outside the repository.
  auto real_root = platform::canonicalize(root);
  if (!real_root) return directory_failure(real_root.error());
  fs::path dir = *real_root;
  for (const char* name : {"audits", "reports"}) {
    dir /= name;
    if (auto made = ensure_own_directory(dir); !made) return directory_failure(made.error());
  }
  const fs::path target = dir / "dashboard.md";
  auto write_failure = [&](const platform::OsError& e) {
    return failure_for_request(request, "dashboard.write-failed", "unable to write dashboard: " + e.text());
  };
  if (auto meta = platform::symlink_metadata(target); meta && meta->type == platform::FileType::Symlink)
    return write_failure(platform::OsError{ELOOP});
  // A file that already reads as the page is left as it is: rewritten, it
  // would be another file to a plan that read it, though not a byte changed.
  // Otherwise a temporary sibling renamed over the old file: a failure
  // leaves it whole.
  if (!holds_exactly(target, *text)) {
    if (auto written = platform::write_file_atomic(target, *text); !written) return write_failure(written.error());
  }

  json::Object result;
  result.append_unique("path", std::string(validation::kDashboardPath));
  return success_for_request(request, json::Value(std::move(result)));
}

}  // namespace

EngineResponse handle_dashboard_write(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  // Like every write into the repository: under its lock, held from before
  // the records are read until the page is in place, after an apply that a
  // killed request left unfinished is rolled back; so a plan made meanwhile
  // reads the page either before or after, never while it is replaced.
  auto writes = lock_and_recover(request, *root);
  if (!writes) return std::move(writes).error();
  return with_recovery_and_write_warnings(write_dashboard(request, *root), writes->warnings);
}

}  // namespace vantorel::engine
