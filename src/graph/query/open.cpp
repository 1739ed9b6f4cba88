#include "graph/query/open.hpp"

#include "repository/handle.hpp"

namespace vantorel::graph::query {

Result<OpenedQueryGraph, QueryOpenError> open_from_status(store::StatusWithGraph&& computed, bool allow_stale) {
  return open_from_status(computed, allow_stale);
}

Result<OpenedQueryGraph, QueryOpenError> open_from_status(store::StatusWithGraph& computed, bool allow_stale) {
  using store::Freshness;
  store::GraphStatus& status = computed.status;
  // A declared-but-missing graph is reported as corrupt by the status; the
  // caller must see the declaration's own failure instead.
  if (status.capability_state == store::CapabilityState::EnabledMissing)
    return fail(QueryOpenError{QueryOpenErrorKind::CapabilityEnabledButMissing, {}});
  switch (status.freshness) {
    case Freshness::Absent:
      return fail(QueryOpenError{QueryOpenErrorKind::Absent, {}});
    case Freshness::Unsupported:
      return fail(QueryOpenError{QueryOpenErrorKind::SchemaUnsupported, {}});
    case Freshness::Corrupt:
      return fail(QueryOpenError{QueryOpenErrorKind::Corrupt, {}});
    case Freshness::Stale:
      if (!allow_stale)
        return fail(QueryOpenError{QueryOpenErrorKind::Stale,
                                   status.manifest ? status.manifest->source_projection_fingerprint : std::string()});
      break;
    case Freshness::Fresh:
    case Freshness::WorkingOverlay:
    case Freshness::Partial:
      break;
  }
  // Without a manifest, or without the verified records (the store changed
  // between the verification pass and the manifest's second read), nothing
  // trustworthy can be answered.
  if (!status.manifest || !computed.records_loaded) return fail(QueryOpenError{QueryOpenErrorKind::Corrupt, {}});

  const store::Manifest& manifest = *status.manifest;
  OpenedQueryGraph opened;
  opened.graph = std::move(computed.graph);
  QueryGraphMetadata& meta = opened.metadata;
  meta.graph_fingerprint = manifest.source_projection_fingerprint;
  meta.graph_schema_version = manifest.graph_schema_version;
  meta.status.basis = store::GraphBasis::Durable;
  meta.status.durable_freshness =
      status.freshness == Freshness::Stale ? store::DurableFreshness::Stale : store::DurableFreshness::Fresh;
  // A stale graph is never reported partial by the status, yet its coverage
  // may well be: the manifest decides.
  meta.status.coverage = status.freshness == Freshness::Partial || store::has_partial_semantic_coverage(manifest)
                             ? store::GraphCoverageState::Partial
                             : store::GraphCoverageState::Complete;
  meta.status.baseline_fingerprint = manifest.source_projection_fingerprint;
  meta.status.effective_fingerprint = manifest.source_projection_fingerprint;
  meta.status.changed_path_count = 0;
  meta.status.overlay_generation = 0;
  return opened;
}

Result<OpenedQueryGraph, QueryOpenError> load_query_graph(const std::filesystem::path& root, bool allow_stale) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  return open_from_status(store::graph_status_with_records(handle), allow_stale);
}

}  // namespace vantorel::graph::query
