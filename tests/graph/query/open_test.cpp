// The query open's decision over every graph status, and the effective
// status it fills.
#include <gtest/gtest.h>

#include "graph/query/open.hpp"

namespace vantorel::graph::query {
namespace {

using store::CapabilityState;
using store::Freshness;

// Builds store statuses in memory and hands each to open_from_status, first for the statuses it
// refuses and then for those it opens. manifest() holds the recorded fingerprint and schema
// version, status() wraps it with a freshness, a capability state and a one-node graph, and
// open_refusal() reduces a refused open to its error kind. The last test looks for the values set
// in these builders ("recorded", 2 and "n"), so a change to one side needs the same change on the
// other.
store::Manifest manifest(bool partial_coverage) {
  store::Manifest m;
  m.graph_schema_version = 2;
  m.source_projection_fingerprint = "recorded";
  if (partial_coverage) {
    // One failed file is enough for the coverage to count as partial. Without the flag
    // semantic_coverage keeps its default, which the tests expect to be read as Complete.
    SemanticCoverage c = empty_semantic_coverage();
    c.files_failed = 1;
    m.semantic_coverage = c;
  }
  return m;
}

store::StatusWithGraph status(Freshness freshness, CapabilityState state, bool with_manifest = true,
                              bool records = true, bool partial = false) {
  store::StatusWithGraph s;
  s.status.freshness = freshness;
  s.status.capability_state = state;
  // Without the flag the manifest member keeps its default, which stands for a store that has no
  // manifest.
  if (with_manifest) s.status.manifest = manifest(partial);
  s.records_loaded = records;
  // Static, so that the graph outlives every status returned from here, whatever viewing() keeps
  // of it. The graph is set even when records is false, so a refusal in that case comes from the
  // flag and not from an empty graph.
  static const RepositoryGraph one_node = [] {
    RepositoryGraph g;
    GraphNode n;
    n.id = "n";
    g.nodes.emplace("n", n);
    return g;
  }();
  s.graph = store::LoadedGraph::viewing(one_node);
  return s;
}

QueryOpenErrorKind open_refusal(store::StatusWithGraph s, bool allow_stale = false) {
  auto r = open_from_status(std::move(s), allow_stale);
  EXPECT_FALSE(r.ok());
  // After an unexpected success there is no error to read, so a filler kind is returned. A caller
  // that expects Absent still fails, because the check above has already recorded the failure.
  return r.ok() ? QueryOpenErrorKind::Absent : r.error().kind;
}

TEST(QueryOpen, Refusals) {
  // The capability state decides before the freshness does: the same status is also Corrupt, yet
  // the error names the missing capability.
  EXPECT_EQ(open_refusal(status(Freshness::Corrupt, CapabilityState::EnabledMissing, false)),
            QueryOpenErrorKind::CapabilityEnabledButMissing);
  // Allowing stale graphs does not lift this refusal; the cases below that pass true show the same
  // for an unsupported schema and a corrupt store.
  EXPECT_EQ(open_refusal(status(Freshness::Corrupt, CapabilityState::EnabledMissing, false), true),
            QueryOpenErrorKind::CapabilityEnabledButMissing);
  EXPECT_EQ(open_refusal(status(Freshness::Absent, CapabilityState::LegacyAbsent, false)), QueryOpenErrorKind::Absent);
  EXPECT_EQ(open_refusal(status(Freshness::Absent, CapabilityState::ExplicitDisabled, false)),
            QueryOpenErrorKind::Absent);
  EXPECT_EQ(open_refusal(status(Freshness::Unsupported, CapabilityState::LegacyEnabled), true),
            QueryOpenErrorKind::SchemaUnsupported);
  EXPECT_EQ(open_refusal(status(Freshness::Corrupt, CapabilityState::ExplicitEnabled), true),
            QueryOpenErrorKind::Corrupt);
  // Loadable freshness without a manifest, or without the verified records.
  EXPECT_EQ(open_refusal(status(Freshness::Fresh, CapabilityState::ExplicitEnabled, false)),
            QueryOpenErrorKind::Corrupt);
  // The manifest is present here, so the records flag alone causes the refusal.
  EXPECT_EQ(open_refusal(status(Freshness::Fresh, CapabilityState::ExplicitEnabled, true, false)),
            QueryOpenErrorKind::Corrupt);

  // The whole error is compared, because a stale refusal also carries the fingerprint recorded in
  // the manifest.
  auto stale = open_from_status(status(Freshness::Stale, CapabilityState::ExplicitEnabled), false);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), (QueryOpenError{QueryOpenErrorKind::Stale, "recorded"}));
  // Staleness is decided before the manifest is required: this is refused as Stale, where a Fresh
  // status without a manifest is refused as Corrupt.
  auto stale_without_manifest = open_from_status(status(Freshness::Stale, CapabilityState::LegacyEnabled, false), false);
  ASSERT_FALSE(stale_without_manifest.ok());
  EXPECT_EQ(stale_without_manifest.error(), (QueryOpenError{QueryOpenErrorKind::Stale, ""}));
}

TEST(QueryOpen, EffectiveStatus) {
  // Each row gives a freshness and a coverage going in, and the durable freshness and coverage
  // expected out. Partial is not a durable freshness: it splits into Fresh plus partial coverage.
  const struct {
    Freshness freshness;
    bool partial_coverage;
    store::DurableFreshness durable;
    store::GraphCoverageState coverage;
  } cases[] = {
      {Freshness::Fresh, false, store::DurableFreshness::Fresh, store::GraphCoverageState::Complete},
      {Freshness::Partial, true, store::DurableFreshness::Fresh, store::GraphCoverageState::Partial},
      {Freshness::Stale, false, store::DurableFreshness::Stale, store::GraphCoverageState::Complete},
      // The status never calls a stale graph partial; the manifest does.
      {Freshness::Stale, true, store::DurableFreshness::Stale, store::GraphCoverageState::Partial},
  };
  for (const auto& c : cases) {
    // ExplicitDisabled does not stop a loadable graph from opening. The final true is needed by
    // the two stale rows, which would be refused without it.
    auto opened = open_from_status(status(c.freshness, CapabilityState::ExplicitDisabled, true, true,
                                          c.partial_coverage),
                                   true);
    ASSERT_TRUE(opened.ok());
    const QueryGraphMetadata& m = opened->metadata;
    EXPECT_EQ(m.graph_fingerprint, "recorded");
    EXPECT_EQ(m.graph_schema_version, 2u);
    EXPECT_EQ(m.status.basis, store::GraphBasis::Durable);
    EXPECT_EQ(m.status.durable_freshness, c.durable);
    EXPECT_EQ(m.status.coverage, c.coverage);
    // No overlay is involved, so the baseline and effective fingerprints agree and the two
    // counters after them stay at zero.
    EXPECT_EQ(m.status.baseline_fingerprint, "recorded");
    EXPECT_EQ(m.status.effective_fingerprint, "recorded");
    EXPECT_EQ(m.status.changed_path_count, 0u);
    EXPECT_EQ(m.status.overlay_generation, 0u);
    // Must hold before node 0 is read on the next line.
    ASSERT_EQ(opened->graph.node_count(), 1u);
    EXPECT_EQ(opened->graph.node_id(0), "n");
  }
}

}  // namespace
}  // namespace vantorel::graph::query
