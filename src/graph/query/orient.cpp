/*
 * Turns a selector into one combined answer by running the other queries on the resolved node and
 * merging what they return. A selector that does not resolve to one node ends early, with
 * candidates if it was ambiguous. Otherwise the sub-answers fill the lists of the result, a walk
 * over the incident edges adds the surfaces, and the navigation hints are derived from those
 * lists, so they have to come last. Warnings collect along the way and are sorted and made unique
 * before the envelope is built.
 */
#include "graph/query/orient.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "graph/query/context.hpp"
#include "graph/query/relations.hpp"
#include "graph/query/resolve.hpp"
#include "graph/query/tests_query.hpp"

namespace vantorel::graph::query {

namespace {

// Facts of one surface list, each node once.
struct SurfaceList {
  std::vector<FactRef> facts;
  // Views into the graph's nodes, not into `facts`, whose elements move when the vector grows. The
  // nodes must therefore stay in place while the list is filled.
  std::unordered_set<std::string_view> ids;

  void add(const GraphNode& node) {
    if (ids.insert(node.id).second) facts.push_back(FactRef::from_node(node));
  }
};

// Leaves moved-from strings behind in `from`, so its warnings must not be read afterwards.
void take_warnings(std::vector<std::string>& into, std::vector<std::string>& from) {
  for (std::string& w : from) into.push_back(std::move(w));
}

}  // namespace

QueryEnvelope<OrientOutcome> orient(const QueryEngine& engine, const NodeSelector& selector,
                                    const QueryBounds& bounds) {
  auto resolved = resolve_for_orient(engine, selector);
  if (auto* outcome = std::get_if<ResolutionOutcome>(&resolved)) {
    OrientOutcome o;
    std::uint64_t returned_nodes = 0;
    // Only an ambiguous outcome carries candidates, and they count as returned nodes: three
    // candidates give 3. Any other outcome keeps the default kind of OrientOutcome and counts 0.
    if (outcome->outcome == ResolutionKind::Ambiguous) {
      o.outcome = OrientKind::Ambiguous;
      o.candidates = std::move(outcome->candidates);
      returned_nodes = o.candidates.size();
    }
    return build_envelope<OrientOutcome>(engine, std::move(o), {}, false, returned_nodes, 0, std::nullopt);
  }

  OrientResult r;
  r.identity = std::move(std::get<FactRef>(resolved));
  // The id is kept apart from `r`, which is filled below and moved into the outcome at the end.
  const std::string node_id = r.identity.id;
  std::vector<std::string> warnings{std::string(kFixtureNote)};

  // The same pattern serves the sub-queries below: the list is moved out only when there is a
  // result, while the warnings are taken either way, so a refused sub-query still explains its
  // empty list.
  auto context_answer = context(engine, node_id, bounds);
  if (context_answer.result) r.containment = std::move(context_answer.result->containment);
  take_warnings(warnings, context_answer.warnings);

  auto dependencies_answer = dependencies(engine, node_id, false, bounds);
  if (dependencies_answer.result) r.direct_dependencies = std::move(dependencies_answer.result->dependencies);
  take_warnings(warnings, dependencies_answer.warnings);

  auto dependents_answer = dependents(engine, node_id, bounds);
  if (dependents_answer.result) r.direct_dependents = std::move(dependents_answer.result->dependents);
  take_warnings(warnings, dependents_answer.warnings);

  // The tests answer's warnings are not taken: the fixture note is already
  // first, and its no-test note is not orient's.
  auto tests_answer = tests(engine, node_id, bounds);
  if (tests_answer.result) r.relevant_tests = std::move(tests_answer.result->test_targets);

  // Surfaces by the layer of each incident edge, whatever its kind; an
  // endpoint without a node gives none.
  SurfaceList build, package, runtime;
  // Positions ascend, so each surface list follows edge order, with a node placed at its first
  // edge. The three lists keep separate ids: a node reached through a build and a runtime edge
  // appears in both.
  for (std::uint32_t p : engine.incident_edges(node_id)) {
    const GraphEdge& e = engine.edge_at(p);
    SurfaceList* list = e.layer == GraphLayer::Build     ? &build
                        : e.layer == GraphLayer::Runtime ? &runtime
                        : e.layer == GraphLayer::Package ? &package
                                                         : nullptr;
    if (list == nullptr) continue;
    if (const GraphNode* other = engine.find_node(other_endpoint(e, node_id))) list->add(*other);
  }
  // Cuts facts that are already resolved and distinct, so endpoints without a node use up no
  // place: with `max_nodes` 2 and three endpoints, the first without a node, the other two both
  // remain.
  auto first_max_nodes = [&](std::vector<FactRef> facts) {
    if (facts.size() > bounds.max_nodes) facts.resize(static_cast<std::size_t>(bounds.max_nodes));
    return facts;
  };
  r.build_surfaces = first_max_nodes(std::move(build.facts));
  r.package_surfaces = first_max_nodes(std::move(package.facts));
  r.runtime_entrypoints = first_max_nodes(std::move(runtime.facts));

  auto governance_answer = governance(engine, node_id, bounds);
  if (governance_answer.result) r.applicable_governance = std::move(governance_answer.result->facts);
  take_warnings(warnings, governance_answer.warnings);

  // Hints: gathered by reason, then ordered by reason and subject id, repeats
  // of (subject, reason) dropped, cut and ranked by position.
  std::vector<NavigationHint> hints;
  // Rank 0 is a placeholder; the real rank is known only after sorting and cutting.
  auto hint = [&](const FactRef& subject, HintReason reason) { hints.push_back({subject, reason, 0}); };
  auto hint_id = [&](std::string_view id, HintReason reason) {
    if (const GraphNode* n = engine.find_node(id)) hint(FactRef::from_node(*n), reason);
  };
  if (r.identity.source) hint(r.identity, HintReason::TargetSource);
  // Only relations that end at the target name an owner, so whatever the target itself contains is
  // passed over.
  for (const RelationFact& c : r.containment) {
    if (c.to != node_id) continue;
    const GraphNode* owner = engine.find_node(c.from);
    if (owner != nullptr && owner->kind == GraphNodeKind::Manifest)
      hint(FactRef::from_node(*owner), HintReason::OwningManifest);
  }
  // The hint goes to the far end of the relation: `to` for a dependency, `from` for a dependent.
  for (const RelationFact& d : r.direct_dependencies) hint_id(d.to, HintReason::DirectDependency);
  for (const RelationFact& d : r.direct_dependents) hint_id(d.from, HintReason::DirectDependent);
  for (const FactRef& f : r.relevant_tests) hint(f, HintReason::RelevantTest);
  for (const FactRef& f : r.runtime_entrypoints) hint(f, HintReason::RuntimeEntrypoint);
  for (const FactRef& f : r.applicable_governance) hint(f, HintReason::ApplicableGovernance);
  // Reasons compare by enum value, so their declaration order sets the priority. The sort also
  // brings repeats together, which std::unique needs, as it drops only neighbours. A subject
  // listed for two reasons keeps both hints.
  std::stable_sort(hints.begin(), hints.end(), [](const NavigationHint& a, const NavigationHint& b) {
    if (a.reason != b.reason) return a.reason < b.reason;
    return a.subject.id < b.subject.id;
  });
  hints.erase(std::unique(hints.begin(), hints.end(),
                          [](const NavigationHint& a, const NavigationHint& b) {
                            return a.reason == b.reason && a.subject.id == b.subject.id;
                          }),
              hints.end());
  // Cutting after the sort gives up the lowest priorities first. Dependencies b, a, b become a, b
  // with ranks 1 and 2; with `max_nodes` 1 only a is left.
  if (hints.size() > bounds.max_nodes) hints.resize(static_cast<std::size_t>(bounds.max_nodes));
  for (std::size_t i = 0; i < hints.size(); ++i) hints[i].rank = static_cast<std::uint32_t>(i + 1);
  r.navigation_hints = std::move(hints);

  // The sub-answers' warnings include their status warnings; the envelope
  // appends those once more after this sorted list.
  std::sort(warnings.begin(), warnings.end());
  warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());

  // Both counts are read before `r` is moved. Dependencies and dependents count as edges, not
  // nodes, and hints are not counted: two tests and one build surface give 4 nodes with the
  // target, while one containment, three dependency and two dependent relations give 6 edges.
  const std::uint64_t returned_nodes = 1 + r.relevant_tests.size() + r.build_surfaces.size() +
                                       r.package_surfaces.size() + r.runtime_entrypoints.size() +
                                       r.applicable_governance.size();
  const std::uint64_t returned_edges =
      r.containment.size() + r.direct_dependencies.size() + r.direct_dependents.size();
  OrientOutcome o;
  o.outcome = OrientKind::Resolved;
  o.resolved = std::move(r);
  return build_envelope<OrientOutcome>(engine, std::move(o), std::move(warnings), false, returned_nodes,
                                       returned_edges, std::nullopt);
}

}  // namespace vantorel::graph::query
