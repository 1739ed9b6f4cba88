#include "graph/store/update.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "graph/governance.hpp"
#include "graph/projection.hpp"
#include "graph/store/build.hpp"
#include "graph/store/incremental.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/store/writer.hpp"

namespace vantorel::graph::store {

namespace {

void optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text)
    w.string(*text);
  else
    w.null();
}

bool has_finding(const std::vector<GraphDiagnostic>& findings, std::string_view code) {
  return std::any_of(findings.begin(), findings.end(), [&](const GraphDiagnostic& d) { return d.code == code; });
}

std::uint64_t skipped_files(const SemanticCoverage& c) {
  return c.files_skipped_unsupported_language + c.files_skipped_policy;
}

// The counts and freshness of the manifest an update leaves in place.
void finish_from_manifest(UpdateResult& result, const Manifest& manifest) {
  result.final_node_count = manifest.node_count;
  result.final_edge_count = manifest.edge_count;
  result.freshness = has_partial_semantic_coverage(manifest) ? Freshness::Partial : Freshness::Fresh;
}

// The source projection of the tree as loaded with the context: the walk
// made then serves it, as it serves a build, rather than a second walk (the
// update has changed nothing in the tree since).
SourceProjection current_source_projection(const repository::RepositoryContext& context) {
  const repository::RepositoryHandle& handle = context.repository();
  const repository::RootWalk* walk = context.root_walk();
  if (walk != nullptr && walk->root == handle.root()) return project_sources(handle, *walk);
  return project_sources(handle, context.git());
}

// The governance and physical layers of the current tree, projected on a
// thread of its own while the store is verified: they depend on the tree
// alone, not on the stored records. Joined on destruction; without a thread,
// nothing is projected ahead and the rebuild projects them itself.
class GovernanceAhead {
 public:
  GovernanceAhead() = default;
  GovernanceAhead(const GovernanceAhead&) = delete;
  GovernanceAhead& operator=(const GovernanceAhead&) = delete;
  ~GovernanceAhead() { join(); }

  void start(const repository::RepositoryContext& context, const SourceProjection& projection) {
    try {
      thread_ = std::thread([this, &context, &projection]() {
        try {
          graph_ = project_governance(context, projection);
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // The rebuild projects them on the calling thread.
    }
  }

  // The layers projected, once the thread is done; nothing when no thread
  // ran. What the projection threw is thrown here, as it would have been
  // thrown by the rebuild.
  std::optional<RepositoryGraph> take() {
    join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::exchange(graph_, std::nullopt);
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::thread thread_;
  std::optional<RepositoryGraph> graph_;
  std::exception_ptr failure_;
};

UpdateResult no_op_result(const Manifest& manifest, const std::string& fingerprint) {
  const SemanticCoverage empty = empty_semantic_coverage();
  const SemanticCoverage& coverage = manifest.semantic_coverage ? *manifest.semantic_coverage : empty;
  UpdateResult result;
  result.mode = UpdateMode::NoOp;
  result.baseline_fingerprint = fingerprint;
  result.current_fingerprint = fingerprint;
  result.files_unchanged = coverage.files_considered;
  result.semantic_reused = coverage.files_considered;
  result.semantic_skipped = skipped_files(coverage);
  finish_from_manifest(result, manifest);
  return result;
}

}  // namespace

void write(json::Writer& w, const UpdateResult& r) {
  w.begin_object();
  w.key("mode");
  w.string(json::enum_name(r.mode));
  w.key("baseline_fingerprint");
  optional_text(w, r.baseline_fingerprint);
  w.key("current_fingerprint");
  w.string(r.current_fingerprint);
  w.key("files_added");
  w.u64(r.files_added);
  w.key("files_modified");
  w.u64(r.files_modified);
  w.key("files_deleted");
  w.u64(r.files_deleted);
  w.key("files_unchanged");
  w.u64(r.files_unchanged);
  w.key("semantic_reparsed");
  w.u64(r.semantic_reparsed);
  w.key("semantic_reused");
  w.u64(r.semantic_reused);
  w.key("semantic_skipped");
  w.u64(r.semantic_skipped);
  w.key("fallback_reason");
  optional_text(w, r.fallback_reason);
  w.key("final_node_count");
  w.u64(r.final_node_count);
  w.key("final_edge_count");
  w.u64(r.final_edge_count);
  w.key("freshness");
  w.string(json::enum_name(r.freshness));
  w.end_object();
}

Result<std::string, std::string> update_result_compact_text(const UpdateResult& result) {
  json::Writer w(json::Style::Compact);
  write(w, result);
  return std::move(w).finish();
}

GraphDiagnostic schema_unsupported_refusal() {
  return durable_error("graph.schema-unsupported", "durable graph declares a schema version outside " +
                                                       std::string(kSupportedSchemaVersionsText) +
                                                       "; failing closed rather than updating a version this "
                                                       "implementation does not understand");
}

Result<UpdateResult, GraphDiagnostic> full_rebuild_update(const repository::RepositoryContext& context,
                                                          std::optional<std::string> baseline_fingerprint,
                                                          std::string_view reason) {
  const repository::RepositoryHandle& handle = context.repository();
  Listing listing = Listing::AsLoaded;
  if (reason == kReasonGraphAbsent) {
    // A first store gets the same guarantees as "graph.build": git must not
    // ignore it, and ".gitattributes" must keep its bytes exact.
    VANTOREL_TRY(check_not_ignored(handle));
    auto attributes = ensure_gitattributes(handle.root());
    if (!attributes) return fail(std::move(attributes).error());
    if (*attributes) listing = Listing::Fresh;
  }
  RepositoryProjection projection = project_repository(context, listing);
  const SemanticCoverage& c = projection.semantic_coverage;
  UpdateResult result;
  result.mode = UpdateMode::FullFallback;
  result.baseline_fingerprint = std::move(baseline_fingerprint);
  result.current_fingerprint = projection.source_projection_fingerprint;
  result.files_added = c.files_considered;
  result.semantic_reparsed = c.files_complete + c.files_partial + c.files_failed;
  result.semantic_skipped = skipped_files(c);
  result.fallback_reason = std::string(reason);
  auto written =
      write_durable_graph(handle.root(), std::move(projection.graph), projection.source_projection_fingerprint,
                          std::move(projection.semantic_coverage), current_semantic_compatibility());
  if (!written) return fail(std::move(written).error());
  finish_from_manifest(result, *written);
  return result;
}

namespace {

// The incremental update, with the layers `governance` may have projected
// ahead.
Result<UpdateResult, GraphDiagnostic> incremental_update_with(const repository::RepositoryContext& context,
                                                              const SourceProjection& projection,
                                                              const std::string& current_fingerprint,
                                                              const std::string& baseline_fingerprint,
                                                              const Manifest& manifest,
                                                              std::optional<RepositoryGraph> stored,
                                                              GovernanceAhead& governance) {
  const fs::path& root = context.repository().root();
  const SemanticCoverage empty = empty_semantic_coverage();
  const SemanticCoverage& baseline_coverage = manifest.semantic_coverage ? *manifest.semantic_coverage : empty;

  IncrementalRebuild rebuilt;
  if (stored) {
    if (std::optional<RepositoryGraph> projected = governance.take())
      rebuilt = rebuild_graph_from_stored(context, projection, baseline_coverage, std::move(*stored),
                                          std::move(*projected));
    else
      rebuilt = rebuild_graph_from_stored(context, projection, baseline_coverage, std::move(*stored));
    stored.reset();
  } else {
    auto loaded = load_baseline_file_facts(root, manifest);
    if (!loaded) return fail(std::move(loaded).error());
    rebuilt = rebuild_graph_incrementally(context, projection, baseline_coverage.per_file, std::move(*loaded));
  }
  UpdateResult result;
  result.mode = UpdateMode::Incremental;
  result.baseline_fingerprint = baseline_fingerprint;
  result.current_fingerprint = current_fingerprint;
  result.files_added = rebuilt.files_added;
  result.files_modified = rebuilt.files_modified;
  result.files_deleted = rebuilt.files_deleted;
  result.files_unchanged = rebuilt.files_unchanged;
  result.semantic_reparsed = rebuilt.semantic_reparsed;
  result.semantic_reused = rebuilt.semantic_reused;
  result.semantic_skipped = skipped_files(rebuilt.semantic_coverage);
  // The new graph's memory goes while the store is flushed.
  auto written = write_durable_graph(root, std::move(rebuilt.graph), current_fingerprint,
                                     std::move(rebuilt.semantic_coverage), current_semantic_compatibility());
  if (!written) return fail(std::move(written).error());
  finish_from_manifest(result, *written);
  return result;
}

}  // namespace

Result<UpdateResult, GraphDiagnostic> incremental_update(const repository::RepositoryContext& context,
                                                         const SourceProjection& projection,
                                                         const std::string& current_fingerprint,
                                                         const std::string& baseline_fingerprint,
                                                         const Manifest& manifest,
                                                         std::optional<RepositoryGraph> stored) {
  GovernanceAhead none;
  return incremental_update_with(context, projection, current_fingerprint, baseline_fingerprint, manifest,
                                 std::move(stored), none);
}

Result<UpdateResult, GraphDiagnostic> update_graph(const repository::RepositoryContext& context) {
  const repository::RepositoryHandle& handle = context.repository();
  const fs::path& root = handle.root();

  // The tree is projected first (it is only read): when it still matches the
  // recorded fingerprint, the update will be a no-op and the verification
  // pass need not keep the records; otherwise the one pass that verifies
  // every shard keeps its records, so an incremental rebuild reads no shard a
  // second time. The manifest is read and parsed once: the pass verifies the
  // very manifest decided on. The decisions below are taken in their order
  // regardless.
  const SourceProjection projection = current_source_projection(context);
  const std::string current_fingerprint = source_projection_fingerprint(projection);
  auto recorded = read_manifest(root);
  const bool current = recorded && recorded->has_value() &&
                       (*recorded)->source_projection_fingerprint == current_fingerprint;
  // An update that is not a no-op will rebuild from the layers of the tree:
  // they are projected while the store is verified. Declared after the
  // projection it reads, so that its thread is joined before that goes.
  GovernanceAhead governance;
  if (!current) governance.start(context, projection);
  VerifiedStore verified = verify_and_load(root, std::move(recorded), /*keep_records=*/!current);
  if (has_finding(verified.findings, "graph.schema-unsupported")) return fail(schema_unsupported_refusal());
  if (has_finding(verified.findings, "graph.absent"))
    return full_rebuild_update(context, std::nullopt, kReasonGraphAbsent);
  if (!verified.findings.empty() || !verified.manifest)
    return full_rebuild_update(context, std::nullopt, kReasonCorruptBaseline);

  const Manifest manifest = std::move(*verified.manifest);
  const std::string& baseline_fingerprint = manifest.source_projection_fingerprint;

  if (manifest.graph_schema_version == 1) return full_rebuild_update(context, baseline_fingerprint, kReasonSchemaV1);
  if (!manifest.semantic_compatibility)
    return full_rebuild_update(context, baseline_fingerprint, kReasonMetadataAbsent);
  if (!(*manifest.semantic_compatibility == current_semantic_compatibility()))
    return full_rebuild_update(context, baseline_fingerprint, kReasonCompatibilityMismatch);

  if (current_fingerprint == baseline_fingerprint) return no_op_result(manifest, current_fingerprint);

  // The records verified are those of the manifest decided on.
  std::optional<RepositoryGraph> stored;
  if (!current) stored = std::move(verified.graph);
  return incremental_update_with(context, projection, current_fingerprint, baseline_fingerprint, manifest,
                                 std::move(stored), governance);
}

}  // namespace vantorel::graph::store
