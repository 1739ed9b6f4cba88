/*
 * Turns a selector into a node by direct lookup or by filtering one of the index's lists. Ids and
 * work items are looked up by id, while paths, packages, modules and symbols are filtered into a
 * candidate list whose length decides the outcome. A default-constructed outcome is the answer for
 * no match, also when a path fails validation, so callers get a value and no error. The two public
 * entry points share this resolution and differ in how they hand on several candidates.
 */
#include "graph/query/resolve.hpp"

#include <string>
#include <vector>

#include "graph/model/repository_graph.hpp"
#include "graph/model/source_projection.hpp"

namespace vantorel::graph::query {

namespace {

ResolutionOutcome exact_or_not_found(const QueryEngine& engine, std::string_view id) {
  ResolutionOutcome out;
  if (const GraphNode* n = engine.find_node(id)) {
    out.outcome = ResolutionKind::Exact;
    out.fact = FactRef::from_node(*n);
  }
  return out;
}

// The ids of `list` whose node passes `keep`, in list order. The by-kind and
// by-path lists hold only ids that have nodes.
template <class Keep>
std::vector<GraphIndex::DenseId> filter_ids(const GraphIndex& index, std::span<const GraphIndex::DenseId> list,
                                            Keep keep) {
  // Keeps the order of `list`, on which the candidate order and the later cut to the first few
  // depend.
  std::vector<GraphIndex::DenseId> out;
  for (GraphIndex::DenseId d : list) {
    const GraphNode* n = index.node_of(d);
    if (n != nullptr && keep(*n)) out.push_back(d);
  }
  return out;
}

// A criterion the selector leaves unset is skipped; one that is set rejects a node lacking that
// property, such as a node without a source when a path is given. `checked_path` and
// `container_infix` are read only when the selector sets the matching field.
bool symbol_matches(const GraphNode& n, const SymbolSelector& s, const std::string& checked_path,
                    const std::string& container_infix) {
  if (n.label != s.name) return false;
  if (s.path && (!n.source || n.source->path != checked_path)) return false;
  if (s.symbol_kind && n.symbol_kind != s.symbol_kind) return false;
  // Searches the whole id, so the container may be at any level of it. The colons on both sides
  // keep a container `Foo` from matching `:FooBar:`.
  if (s.container && n.id.find(container_infix) == std::string::npos) return false;
  return true;
}

}  // namespace

ResolutionOutcome resolution_from_candidates(const QueryEngine& engine, std::span<const GraphIndex::DenseId> ids) {
  const GraphIndex& index = engine.index();
  ResolutionOutcome out;
  if (ids.empty()) return out;
  // Exact is set together with `fact`, and `resolve_for_orient` relies on that when it
  // dereferences the fact. A lone id without a node gives the default outcome.
  if (ids.size() == 1) {
    if (const GraphNode* n = index.node_of(ids[0])) {
      out.outcome = ResolutionKind::Exact;
      out.fact = FactRef::from_node(*n);
    }
    return out;
  }
  // Decided by the number of ids, before nodes are fetched. The lists from `filter_ids` contain no
  // id without a node, so there each id yields a candidate.
  out.outcome = ResolutionKind::Ambiguous;
  out.candidates.reserve(ids.size());
  for (GraphIndex::DenseId d : ids)
    if (const GraphNode* n = index.node_of(d)) out.candidates.push_back(FactRef::from_node(*n));
  return out;
}

ResolutionOutcome resolve_node_selector(const QueryEngine& engine, const NodeSelector& selector) {
  const GraphIndex& index = engine.index();
  switch (selector.kind) {
    case SelectorKind::NodeId:
      return exact_or_not_found(engine, selector.value);
    case SelectorKind::WorkItemId:
      // Work items are found by a prefixed node id: the value `42` looks up `work:42`.
      return exact_or_not_found(engine, "work:" + selector.value);
    case SelectorKind::RepositoryPath: {
      auto checked = validate_relative_path(selector.value);
      // A path that fails validation ends as no match, like a valid path without a file.
      if (!checked) return {};
      // Only files: a directory or a manifest file is named by its node id.
      auto ids = filter_ids(index, index.by_source_path(*checked),
                            [](const GraphNode& n) { return n.kind == GraphNodeKind::File; });
      return resolution_from_candidates(engine, ids);
    }
    case SelectorKind::Package: {
      // Every manifest is tested, so two that match the same package name make the answer
      // ambiguous.
      auto ids = filter_ids(index, index.by_kind(GraphNodeKind::Manifest), [&](const GraphNode& n) {
        return package_id_matches(n.manifest_kind, n.label, selector.value);
      });
      return resolution_from_candidates(engine, ids);
    }
    case SelectorKind::Module: {
      // Modules are stored as symbol nodes, so the symbol list is narrowed by both label and
      // symbol kind.
      auto ids = filter_ids(index, index.by_kind(GraphNodeKind::Symbol), [&](const GraphNode& n) {
        return n.label == selector.value && n.symbol_kind == SymbolKind::Module;
      });
      return resolution_from_candidates(engine, ids);
    }
    case SelectorKind::Symbol: {
      const SymbolSelector& s = selector.symbol;
      std::string checked_path;
      if (s.path) {
        auto checked = validate_relative_path(*s.path);
        if (!checked) return {};
        checked_path = std::move(checked).value();
      }
      // Built once before the scan, since the predicate runs for every symbol; the container `Foo`
      // becomes `:Foo:`.
      const std::string container_infix = s.container ? ":" + *s.container + ":" : std::string();
      auto ids = filter_ids(index, index.by_kind(GraphNodeKind::Symbol), [&](const GraphNode& n) {
        return symbol_matches(n, s, checked_path, container_infix);
      });
      return resolution_from_candidates(engine, ids);
    }
  }
  // Reached only by a kind that none of the cases names.
  return {};
}

QueryEnvelope<ResolutionOutcome> resolve(const QueryEngine& engine, const NodeSelector& selector,
                                         const QueryBounds& bounds) {
  ResolutionOutcome outcome = resolve_node_selector(engine, selector);
  std::vector<std::string> warnings;
  // The outcome stays Ambiguous after the cut: five candidates with max_nodes 1 leave one
  // candidate, which must not be taken for an exact match.
  if (outcome.outcome == ResolutionKind::Ambiguous && outcome.candidates.size() > bounds.max_nodes) {
    const std::string cap = std::to_string(bounds.max_nodes);
    warnings.push_back("ambiguous candidate list exceeds max_nodes bound (" + cap + "); showing the first " + cap +
                       " in stable order");
    outcome.candidates.resize(static_cast<std::size_t>(bounds.max_nodes));
  }
  // Set before `outcome` is moved into the call, and left at 0 when nothing matched.
  std::uint64_t returned_nodes = 0;
  if (outcome.outcome == ResolutionKind::Exact) returned_nodes = 1;
  if (outcome.outcome == ResolutionKind::Ambiguous) returned_nodes = outcome.candidates.size();
  return build_envelope<ResolutionOutcome>(engine, std::move(outcome), std::move(warnings), false, returned_nodes, 0,
                                           std::nullopt);
}

// The variant holds a FactRef for an exact match alone; an ambiguous or empty outcome is passed on
// whole, so the caller can tell the two apart.
std::variant<FactRef, ResolutionOutcome> resolve_for_orient(const QueryEngine& engine, const NodeSelector& selector) {
  ResolutionOutcome outcome = resolve_node_selector(engine, selector);
  if (outcome.outcome == ResolutionKind::Exact) return std::move(*outcome.fact);
  return outcome;
}

}  // namespace vantorel::graph::query
