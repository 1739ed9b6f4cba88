#include "graph/store/status.hpp"

#include <algorithm>

#include "graph/model/source_projection.hpp"
#include "graph/store/codes.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/verified_store.hpp"
#include "platform/fs.hpp"
#include "platform/parallel.hpp"
#include "repository/git_facts.hpp"
#include "repository/walk.hpp"

namespace vantorel::graph::store {

namespace {

bool holds_code(const std::vector<GraphDiagnostic>& list, std::string_view code) {
  return std::any_of(list.begin(), list.end(), [&](const GraphDiagnostic& d) { return d.code == code; });
}

// The manifest as a second read gives it; none when absent or unreadable.
std::optional<Manifest> reread_manifest(const fs::path& root) {
  auto read = read_manifest(root);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// The fingerprint of the source projection of the tree as it is now. One walk
// of the tree serves the search for nested worktrees and the file listing;
// the tracked paths are read only to tell whether a directory named like a
// writer's leftover is one, so git is asked for them only then.
std::string current_source_fingerprint(const repository::RepositoryHandle& handle, unsigned workers) {
  repository::RootWalk walk;
  const repository::GitFacts facts =
      repository::load_git_facts(handle, &walk, repository::TrackedPathsWhen::OnFirstUse);
  return source_projection_fingerprint(project_sources(handle, walk, facts, workers));
}

// A declaration that cannot be read outranks everything: reported as if
// there were none, with the manifest read again when there is a store.
void answer_unreadable_declaration(const fs::path& root, const CapabilityError& error, bool store_present,
                                   GraphStatus& status) {
  status.freshness = Freshness::Corrupt;
  status.capability_state = capability_state_of(std::nullopt, store_present);
  status.manifest = store_present ? reread_manifest(root) : std::nullopt;
  status.diagnostics = {durable_error("graph.capability-malformed", error.text())};
}

// No store, or none any longer: the declaration is read again and answers as
// it reads now. A store found gone may have been moved aside by a disable
// that has declared the graph disabled since the first read; only a
// declaration that still says enabled makes the missing store a fault.
void answer_without_store(const fs::path& root, GraphStatus& status) {
  status = GraphStatus{};
  auto declared = read_capability(root);
  if (!declared) {
    answer_unreadable_declaration(root, declared.error(), false, status);
    return;
  }
  status.capability_state = capability_state_of(*declared, false);
  if (status.capability_state != CapabilityState::EnabledMissing) {
    status.freshness = Freshness::Absent;
    return;
  }
  status.freshness = Freshness::Corrupt;
  status.diagnostics = {durable_error(
      "graph.capability-enabled-but-missing",
      "capability declares zul=enabled but no durable graph exists; run `vantorel graph build` or `vantorel "
      "graph disable`")};
}

}  // namespace

bool has_partial_semantic_coverage(const Manifest& manifest) {
  return manifest.semantic_coverage && semantic_coverage_is_partial(*manifest.semantic_coverage);
}

namespace {

StatusWithGraph compute_status(const repository::RepositoryHandle& handle, bool keep_records, unsigned workers) {
  const fs::path& root = handle.root();
  StatusWithGraph out;
  GraphStatus& status = out.status;

  auto declared = read_capability(root);
  // The freshness check (git, the walk, every source's digest) needs nothing
  // from the store's verification: where there is a store to verify, it
  // runs beside the verification, which has the pool, on a thread of its
  // own. Its answer counts only where the decisions below reach it.
  std::optional<std::string> current;
  VerifiedShards verified;
  LoadedGraph loaded;
  const auto verify = [&] {
    if (!keep_records) {
      VerifiedStore checked = verify_and_load(root, false, workers);
      verified.findings = std::move(checked.findings);
      verified.manifest = std::move(checked.manifest);
      return;
    }
    verified = verify_keeping_lines(root, workers);
    // Put in order here, beside the freshness check, which takes longer.
    if (verified.findings.empty()) loaded = LoadedGraph::of_lines(std::move(verified.records));
  };
  if (declared && workers != 1 && platform::symlink_metadata(manifest_path(root)).ok())
    platform::run_beside(
        [&] {
          // A failure here is left to the call below, made where the answer
          // needs the fingerprint, so that it shows where it always has.
          try {
            current = current_source_fingerprint(handle, workers);
          } catch (...) {
            current.reset();
          }
        },
        verify);
  else
    verify();
  // Verification finds no store also where one went while it was read.
  if (holds_code(verified.findings, kGraphAbsentCode)) {
    answer_without_store(root, status);
    return out;
  }
  if (!declared) {
    answer_unreadable_declaration(root, declared.error(), true, status);
    return out;
  }
  status.capability_state = capability_state_of(*declared, true);
  if (!verified.findings.empty()) {
    status.freshness =
        holds_code(verified.findings, kGraphSchemaUnsupportedCode) ? Freshness::Unsupported : Freshness::Corrupt;
    status.manifest = reread_manifest(root);
    status.diagnostics = std::move(verified.findings);
    return out;
  }
  // The second read decides: a manifest that vanished or changed since the
  // verification pass is not trusted for that pass's records.
  status.manifest = reread_manifest(root);
  if (!status.manifest && store_gone(root)) {
    answer_without_store(root, status);
    return out;
  }
  if (!status.manifest) {
    status.freshness = Freshness::Corrupt;
    status.diagnostics = {durable_error("graph.manifest-missing", "manifest disappeared between structural checks")};
    return out;
  }
  if (!current) current = current_source_fingerprint(handle, workers);
  if (*current != status.manifest->source_projection_fingerprint) {
    status.freshness = Freshness::Stale;
  } else {
    status.freshness = has_partial_semantic_coverage(*status.manifest) ? Freshness::Partial : Freshness::Fresh;
  }
  if (keep_records && verified.manifest && verified.manifest->node_shards == status.manifest->node_shards &&
      verified.manifest->edge_shards == status.manifest->edge_shards) {
    out.graph = std::move(loaded);
    out.records_loaded = true;
  }
  return out;
}

}  // namespace

StatusWithGraph graph_status_with_records(const repository::RepositoryHandle& handle, unsigned workers) {
  return compute_status(handle, true, workers);
}

GraphStatus graph_status(const repository::RepositoryHandle& handle, unsigned workers) {
  return compute_status(handle, false, workers).status;
}

void write(json::Writer& w, const GraphStatus& status) {
  w.begin_object();
  w.key("freshness");
  w.string(json::enum_name(status.freshness));
  w.key("capability_state");
  w.string(json::enum_name(status.capability_state));
  w.key("manifest");
  if (status.manifest)
    write(w, *status.manifest);
  else
    w.null();
  w.key("diagnostics");
  w.begin_array();
  for (const GraphDiagnostic& d : status.diagnostics) {
    w.begin_object();
    w.key("code");
    w.string(d.code);
    w.key("message");
    w.string(d.message);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write(json::Writer& w, const EffectiveGraphStatus& status) {
  w.begin_object();
  w.key("basis");
  w.string(json::enum_name(status.basis));
  w.key("durable_freshness");
  w.string(json::enum_name(status.durable_freshness));
  w.key("coverage");
  w.string(json::enum_name(status.coverage));
  w.key("baseline_fingerprint");
  if (status.baseline_fingerprint)
    w.string(*status.baseline_fingerprint);
  else
    w.null();
  w.key("effective_fingerprint");
  w.string(status.effective_fingerprint);
  w.key("changed_path_count");
  w.u64(status.changed_path_count);
  w.key("overlay_generation");
  w.u64(status.overlay_generation);
  w.end_object();
}

}  // namespace vantorel::graph::store
