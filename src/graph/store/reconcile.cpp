#include "graph/store/reconcile.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>
#include <utility>

#include "graph/store/build.hpp"
#include "graph/store/store_fs.hpp"
#include "graph/store/writer.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "platform/fs.hpp"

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

// Why a query of the reconciliation has no answer, with the way out.
std::string not_answered_text(const repository::RepositoryHandle& handle, const repository::RepositoryAnswer& told) {
  if (told.outcome == repository::RepositoryAnswer::Outcome::NoRepository)
    return handle.root().string() +
           " is in no git repository (no .git at it nor above it); send the request with the root of the merge's "
           "work tree";
  return told.unanswered.text();
}

// Removes `zul/` when it is there, as "graph.disable" does: a file or a link
// in its place is left alone and fails the repair.
Result<void, GraphDiagnostic> remove_store(const fs::path& root) { return remove_durable_store(root); }

// One query of the staging, run in `working_dir` with `args` as given (the
// work tree located for the root among them); a runner error or a non-zero
// exit fails it with git's words.
Result<std::string, ReconcileError> run_stage_query(const repository::RepositoryHandle& handle,
                                                    const fs::path& working_dir, const std::vector<std::string>& args) {
  auto output = handle.git().run(working_dir, args, kStageQuery);
  if (!output) return fail(error_with_detail(ReconcileError::Kind::StageFailed, output.error().text()));
  if (!output->status.success()) {
    const std::string said = json::utf8_lossy(output->stderr_bytes);
    return fail(error_with_detail(ReconcileError::Kind::StageFailed, std::string(json::trim_unicode(said))));
  }
  return std::move(output->stdout_bytes);
}

// A query of the staging at the root, with the work tree located for it
// (repository::ask_located).
Result<std::string, ReconcileError> run_stage_query(const repository::RepositoryLocation& location,
                                                    const repository::RepositoryHandle& handle,
                                                    std::vector<std::string> args) {
  args.insert(args.begin(), "--work-tree=" + location.work_tree.string());
  return run_stage_query(handle, handle.root(), args);
}

// The object ids that hash-object prints, one per line, in the order of its paths.
std::vector<std::string> words_of(const std::string& bytes) {
  std::vector<std::string> words;
  std::istringstream in(bytes);
  for (std::string word; in >> word;) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> split_at_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    if (end > start) parts.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The regular files below `zul/` as repository-relative texts, in byte
// order. A store is written whole by the engine, so it holds nothing else;
// links are never followed nor staged. No `zul/` has no files.
Result<std::vector<std::string>, OsError> store_files_on_disk(const fs::path& root) {
  std::vector<std::string> files;
  auto type = entry_type(zul_dir(root));
  if (!type) {
    if (type.error().code == ENOENT) return files;
    return fail(type.error());
  }
  if (*type != platform::FileType::Directory) return fail(OsError{ENOTDIR});
  std::vector<std::string> pending{std::string(kStoreDirName)};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    auto listing = platform::read_dir(root / dir);
    if (!listing) return fail(listing.error());
    if (listing->error) return fail(*listing->error);
    for (const platform::DirEntry& entry : listing->entries) {
      if (entry.type_error) return fail(*entry.type_error);
      std::string path = dir + "/" + entry.name;
      if (entry.type == platform::FileType::Directory)
        pending.push_back(std::move(path));
      else if (entry.type == platform::FileType::File)
        files.push_back(std::move(path));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Writes `changes` into the index. Writing the index makes git look again at
// every entry whose file may have changed in the second the index was last
// written ("racily clean"), hashing the file through the repository's clean
// filter; no option turns that off. So git runs in an empty directory of its
// own, given as the work tree, with the git directory located for the root:
// no file of the repository is there to look at, and no filter, of the
// attributes of the work tree or of the git directory, has a file to run on.
// The entries are kept as they are; git looks at them again on its next
// refresh in the real work tree.
Result<void, ReconcileError> write_index_entries(const repository::RepositoryLocation& location,
                                                 const repository::RepositoryHandle& handle,
                                                 const std::vector<std::string>& changes) {
  auto empty = platform::create_temp_dir(platform::temp_directory(), "vantorel-index-");
  if (!empty)
    return fail(error_with_detail(ReconcileError::Kind::StageFailed,
                                  "cannot make an empty directory for git to write the index from: " +
                                      empty.error().text()));
  // --replace: a file of the store may take the place of a directory of the
  // index, or the other way round.
  std::vector<std::string> update = {"--git-dir=" + location.git_dir.string(), "--work-tree=" + empty->string(),
                                     "update-index", "--add", "--replace"};
  update.insert(update.end(), changes.begin(), changes.end());
  auto updated = run_stage_query(handle, *empty, update);
  (void)platform::remove_dir_all(*empty);
  if (!updated) return fail(std::move(updated).error());
  return {};
}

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
  std::vector<std::string> paths;
  std::string_view rest = stdout_bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (name.empty()) continue;
    std::string path = json::utf8_lossy(name);
    // git lists a path once per conflict stage, one after the other.
    if (!paths.empty() && paths.back() == path) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

Result<std::vector<std::string>, ReconcileError> list_unresolved_paths(const repository::RepositoryHandle& handle) {
  return list_unresolved_paths(repository::locate_repository(handle.root(), handle.git()), handle);
}

Result<std::vector<std::string>, ReconcileError> list_unresolved_paths(const repository::RepositoryLocation& location,
                                                                       const repository::RepositoryHandle& handle) {
  // The conflict stages as the index holds them. A diff against the work
  // tree would refresh the index first, running the repository's clean
  // filters over every file whose data changed. NUL-ended, the names are
  // the names they are: git would quote by lines one with a '"', a '\\' or
  // a control character.
  repository::RepositoryAnswer told = repository::ask_located(
      location, handle.root(), handle.git(), {"ls-files", "--unmerged", "-z", "--format=%(path)"}, kUnresolvedQuery);
  if (told.outcome != repository::RepositoryAnswer::Outcome::Answered)
    return fail(error_with_detail(ReconcileError::Kind::GitQueryFailed, not_answered_text(handle, told)));
  return parse_unresolved_paths(told.output);
}

Result<void, ReconcileError> stage_durable_graph(const repository::RepositoryHandle& handle) {
  return stage_durable_graph(repository::locate_repository(handle.root(), handle.git()), handle);
}

Result<void, ReconcileError> stage_durable_graph(const repository::RepositoryLocation& location,
                                                 const repository::RepositoryHandle& handle) {
  // The index is written directly: git hashes the store's files as they are,
  // without the repository's filters, and nothing that stages through the
  // work tree (and so through filters and hooks) runs.
  if (!location.found())
    return fail(error_with_detail(ReconcileError::Kind::StageFailed,
                                  location.place == repository::RepositoryPlace::None
                                      ? handle.root().string() + " is in no git repository"
                                      : repository::location_unanswered(location).text()));
  auto indexed = run_stage_query(location, handle, {"ls-files", "--cached", "-z", "--", "zul/"});
  if (!indexed) return fail(std::move(indexed).error());
  std::set<std::string> gone;
  for (std::string& path : split_at_nul(*indexed))
    if (is_zul_path(path)) gone.insert(std::move(path));

  auto files = store_files_on_disk(handle.root());
  if (!files) return fail(error_with_detail(ReconcileError::Kind::StageFailed, files.error().text()));

  // update-index names paths from the top of the work tree.
  const std::string& prefix = location.prefix;
  std::vector<std::string> changes;
  if (!files->empty()) {
    std::vector<std::string> hash = {"hash-object", "--no-filters", "-w", "--"};
    hash.insert(hash.end(), files->begin(), files->end());
    auto hashed = run_stage_query(location, handle, hash);
    if (!hashed) return fail(std::move(hashed).error());
    const std::vector<std::string> ids = words_of(*hashed);
    if (ids.size() != files->size())
      return fail(error_with_detail(ReconcileError::Kind::StageFailed,
                                    "git hashed " + std::to_string(ids.size()) + " of " +
                                        std::to_string(files->size()) + " store files"));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      changes.push_back("--cacheinfo");
      changes.push_back("100644," + ids[i] + "," + prefix + (*files)[i]);
      gone.erase((*files)[i]);
    }
  }
  if (!gone.empty()) {
    changes.push_back("--force-remove");
    changes.push_back("--");
    for (const std::string& path : gone) changes.push_back(prefix + path);
  }
  if (changes.empty()) return {};
  return write_index_entries(location, handle, changes);
}

Result<WithWarnings<ReconcileOutcome>, ReconcileError> reconcile_merge(const repository::RepositoryHandle& handle,
                                                                       const repository::RepositoryContext& context) {
  const repository::RepositoryLocation location = repository::locate_repository(handle.root(), handle.git());
  auto listed = list_unresolved_paths(location, handle);
  if (!listed) return fail(std::move(listed).error());
  std::vector<std::string> unresolved = std::move(listed).value();
  if (unresolved.empty()) return WithWarnings<ReconcileOutcome>{NothingToReconcile{}, {}};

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
  std::vector<GraphDiagnostic> warnings;
  if (!declared->has_value() || **declared == ZulSetting::Disabled) {
    // The repository does not want a store: the merged one goes, and the
    // declaration stays exactly as the merge left it.
    if (auto removed = remove_store(handle.root()); !removed) return fail(rebuild_failed(std::move(removed).error()));
  } else {
    auto built = build_durable_graph(context);
    if (!built) return fail(rebuild_failed(std::move(built).error()));
    repaired.manifest = std::move(built->value);
    warnings = std::move(built->warnings);
  }
  if (auto staged = stage_durable_graph(location, handle); !staged) return fail(std::move(staged).error());
  repaired.staged_paths = std::move(unresolved);
  return WithWarnings<ReconcileOutcome>{std::move(repaired), std::move(warnings)};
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
