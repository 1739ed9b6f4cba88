#include "graph/store/update.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "graph/projection/governance.hpp"
#include "graph/projection/projection.hpp"
#include "graph/store/build.hpp"
#include "graph/store/codes.hpp"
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

std::uint64_t skipped_files(const SemanticCoverage& c) {
  return c.files_skipped_unsupported_language + c.files_skipped_policy;
}

// The counts and freshness of the manifest an update leaves in place.
void finish_from_manifest(UpdateResult& result, const Manifest& manifest) {
  result.final_node_count = manifest.node_count;
  result.final_edge_count = manifest.edge_count;
  result.freshness = has_partial_semantic_coverage(manifest) ? Freshness::Partial : Freshness::Fresh;
}

// The source projection of the tree: with `Listing::AsLoaded`, the walk made
// when the context was loaded serves it, as it serves a build, rather than a
// second walk (nothing in the tree has changed since); with `Listing::Fresh`
// (".gitattributes" written since) the tree is walked anew.
SourceProjection current_source_projection(const repository::RepositoryContext& context, Listing listing) {
  const repository::RepositoryHandle& handle = context.repository();
  const repository::RootWalk* walk = listing == Listing::AsLoaded ? context.root_walk() : nullptr;
  if (walk != nullptr && walk->root == handle.root()) return project_sources(handle, *walk, context.git());
  return project_sources(handle, context.git());
}

// What an update needs of the tree, worked out on a thread of its own while
// the calling thread verifies the store: the source projection and its
// fingerprint, then, unless that matches the recorded one (a no-op, which
// needs nothing more), the governance and physical layers the rebuild starts
// from. All depend on the tree alone, not on the stored records. Joined on
// destruction; without a thread, the same is worked out when it is taken.
class TreeAhead {
 public:
  struct Tree {
    SourceProjection projection;
    std::string fingerprint;
    std::optional<RepositoryGraph> governance;  // unless current
  };

  TreeAhead(const repository::RepositoryContext& context, Listing listing,
            std::optional<std::string> recorded_fingerprint)
      : context_(context), listing_(listing), recorded_fingerprint_(std::move(recorded_fingerprint)) {}
  TreeAhead(const TreeAhead&) = delete;
  TreeAhead& operator=(const TreeAhead&) = delete;
  ~TreeAhead() { join(); }

  void start() {
    try {
      thread_ = std::thread([this]() {
        try {
          work_out();
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // Worked out in take(), on the calling thread.
    }
  }

  // The tree; what working it out threw is thrown here, as it would have
  // been thrown on the calling thread.
  Tree take() {
    if (thread_.joinable()) {
      join();
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    } else {
      work_out();
    }
    return std::move(tree_);
  }

 private:
  void work_out() {
    tree_.projection = current_source_projection(context_, listing_);
    tree_.fingerprint = source_projection_fingerprint(tree_.projection);
    if (recorded_fingerprint_ != tree_.fingerprint) tree_.governance = project_governance(context_, tree_.projection);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  const repository::RepositoryContext& context_;
  const Listing listing_;
  const std::optional<std::string> recorded_fingerprint_;
  std::thread thread_;
  Tree tree_;
  std::exception_ptr failure_;
};

// The manifest's coverage, or the empty one (`empty` holds it then).
const SemanticCoverage& baseline_coverage_of(const Manifest& manifest, SemanticCoverage& empty) {
  if (manifest.semantic_coverage) return *manifest.semantic_coverage;
  empty = empty_semantic_coverage();
  return empty;
}

UpdateResult no_op_result(const Manifest& manifest, const std::string& fingerprint) {
  SemanticCoverage empty;
  const SemanticCoverage& coverage = baseline_coverage_of(manifest, empty);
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
  return durable_error(std::string(kGraphSchemaUnsupportedCode), "durable graph declares a schema version outside " +
                                                       std::string(kSupportedSchemaVersionsText) +
                                                       "; failing closed rather than updating a version this "
                                                       "implementation does not understand");
}

namespace {

// A complete projection written as the new store, the tree listed as
// `listing` says.
Result<UpdateResult, GraphDiagnostic> rebuild_in_full(const repository::RepositoryContext& context,
                                                      std::optional<std::string> baseline_fingerprint,
                                                      std::string_view reason, Listing listing) {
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
      write_durable_graph(context.repository().root(), std::move(projection.graph),
                          projection.source_projection_fingerprint, std::move(projection.semantic_coverage),
                          current_semantic_compatibility());
  if (!written) return fail(std::move(written).error());
  finish_from_manifest(result, *written);
  return result;
}

// Appends the store's ".gitattributes" lines where they are missing, as a
// build does before it projects: an update then projects the very tree a
// build of it would, and writes the same store. The listing a projection
// must take: fresh when the file was written.
Result<Listing, GraphDiagnostic> ensure_store_attributes(const repository::RepositoryContext& context) {
  auto written = ensure_gitattributes(context.repository().root());
  if (!written) return fail(std::move(written).error());
  return *written ? Listing::Fresh : Listing::AsLoaded;
}

}  // namespace

Result<WithWarnings<UpdateResult>, GraphDiagnostic> full_rebuild_update(
    const repository::RepositoryContext& context, std::optional<std::string> baseline_fingerprint,
    std::string_view reason) {
  std::vector<GraphDiagnostic> warnings;
  // A first store gets the same guarantees as "graph.build": git must not
  // ignore it (checked before anything is written), and ".gitattributes"
  // must keep its bytes exact.
  if (reason == kReasonGraphAbsent) {
    auto unignored = check_not_ignored(context.repository());
    if (!unignored) return fail(std::move(unignored).error());
    if (*unignored) warnings.push_back(std::move(**unignored));
  }
  auto listing = ensure_store_attributes(context);
  if (!listing) return fail(std::move(listing).error());
  auto rebuilt = rebuild_in_full(context, std::move(baseline_fingerprint), reason, *listing);
  if (!rebuilt) return fail(std::move(rebuilt).error());
  return WithWarnings<UpdateResult>{std::move(rebuilt).value(), std::move(warnings)};
}

namespace {

// The store written for an incremental rebuild, and the update's answer.
Result<UpdateResult, GraphDiagnostic> write_incremental(const repository::RepositoryContext& context,
                                                        const std::string& current_fingerprint,
                                                        const std::string& baseline_fingerprint,
                                                        IncrementalRebuild&& rebuilt) {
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
  auto written = write_durable_graph(context.repository().root(), std::move(rebuilt.graph),
                                     std::move(rebuilt.kept_lines), current_fingerprint,
                                     std::move(rebuilt.semantic_coverage), current_semantic_compatibility());
  if (!written) return fail(std::move(written).error());
  finish_from_manifest(result, *written);
  return result;
}

// The answer of a road of an update that has nothing to say beside its result.
Result<WithWarnings<UpdateResult>, GraphDiagnostic> with_nothing_to_say(Result<UpdateResult, GraphDiagnostic> done) {
  if (!done) return fail(std::move(done).error());
  return WithWarnings<UpdateResult>{std::move(done).value(), {}};
}

}  // namespace

Result<WithWarnings<UpdateResult>, GraphDiagnostic> update_graph(const repository::RepositoryContext& context) {
  const repository::RepositoryHandle& handle = context.repository();
  const fs::path& root = handle.root();

  // The manifest is read and parsed once: the pass verifies the very
  // manifest decided on. The pass (every shard read and checked once, its
  // records kept by shard for an incremental rebuild) runs while the tree is
  // projected on another thread; whether the records are needed is known
  // only once the projection's fingerprint is, so they are used or let go
  // only then. The decisions below are taken in their order regardless.
  auto recorded = read_manifest(root);
  const bool stored = recorded && recorded->has_value();
  // The decisions verification would give at once for these two, taken
  // before anything is written: a schema version this engine does not know
  // is refused, and without a store the road is a first store's.
  if (stored && !is_supported_schema_version((*recorded)->graph_schema_version))
    return fail(schema_unsupported_refusal());
  if (recorded && !stored) return full_rebuild_update(context, std::nullopt, kReasonGraphAbsent);

  // Every other road, the no-op included, judges and rebuilds the tree with
  // the store's ".gitattributes" lines in place, as a build would.
  auto listing = ensure_store_attributes(context);
  if (!listing) return fail(std::move(listing).error());
  std::optional<std::string> recorded_fingerprint;
  if (stored) recorded_fingerprint = (*recorded)->source_projection_fingerprint;
  TreeAhead ahead(context, *listing, recorded_fingerprint);
  ahead.start();
  VerifiedShards verified = verify_keeping_shards(root, std::move(recorded));
  TreeAhead::Tree tree = ahead.take();
  const SourceProjection& projection = tree.projection;
  const std::string& current_fingerprint = tree.fingerprint;
  // Whatever does not rebuild from the records lets them go first.
  auto full_rebuild = [&](std::optional<std::string> baseline, std::string_view reason) {
    release_shard_records(std::move(verified.records));
    return with_nothing_to_say(rebuild_in_full(context, std::move(baseline), reason, *listing));
  };
  if (!verified.findings.empty() || !verified.manifest) return full_rebuild(std::nullopt, kReasonCorruptBaseline);

  const Manifest manifest = std::move(*verified.manifest);
  const std::string& baseline_fingerprint = manifest.source_projection_fingerprint;

  if (manifest.graph_schema_version == 1) return full_rebuild(baseline_fingerprint, kReasonSchemaV1);
  if (!manifest.semantic_compatibility) return full_rebuild(baseline_fingerprint, kReasonMetadataAbsent);
  if (!(*manifest.semantic_compatibility == current_semantic_compatibility()))
    return full_rebuild(baseline_fingerprint, kReasonCompatibilityMismatch);

  if (current_fingerprint == baseline_fingerprint) {
    release_shard_records(std::move(verified.records));
    return WithWarnings<UpdateResult>{no_op_result(manifest, current_fingerprint), {}};
  }

  // The records verified are those of the manifest decided on.
  SemanticCoverage empty;
  IncrementalRebuild rebuilt = rebuild_incrementally(context, projection, baseline_coverage_of(manifest, empty),
                                                     std::move(verified.records), std::move(tree.governance));
  return with_nothing_to_say(write_incremental(context, current_fingerprint, baseline_fingerprint, std::move(rebuilt)));
}

}  // namespace vantorel::graph::store
