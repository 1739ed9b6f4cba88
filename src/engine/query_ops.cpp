// The eleven query operations. Every one runs the same road: root check,
// parameters, the query gate over the durable graph, the query engine, and
// the envelope written straight into the response text; what was loaded is
// released after the response is written.
#include "engine/query_ops.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "engine/deferred_release.hpp"
#include "engine/handlers.hpp"
#include "graph/query/context.hpp"
#include "graph/query/engine.hpp"
#include "graph/query/impact.hpp"
#include "graph/query/open.hpp"
#include "graph/query/orient.hpp"
#include "graph/query/path.hpp"
#include "graph/query/relations.hpp"
#include "graph/query/resolve.hpp"
#include "graph/query/search.hpp"
#include "graph/query/tests_query.hpp"
#include "graph/store/codes.hpp"
#include "graph/store/status.hpp"
#include "platform/heap.hpp"
#include "repository/handle.hpp"

namespace vantorel::engine {

namespace {

using graph::query::OpenedQueryGraph;
using graph::query::QueryEngine;
using graph::query::QueryOpenError;
using graph::query::QueryOpenErrorKind;

// The graph could not be queried: guidance (absent, stale) or a failure.
EngineResponse gate_response(const EngineRequest& request, const QueryOpenError& error) {
  switch (error.kind) {
    case QueryOpenErrorKind::Absent: {
      json::Object result;
      result.append_unique("graph_absent", true);
      result.append_unique("guidance", "run `vantorel graph build` first");
      return success_for_request(request, json::Value(std::move(result)));
    }
    case QueryOpenErrorKind::Stale: {
      json::Object result;
      result.append_unique("stale", true);
      result.append_unique("graph_fingerprint", error.stale_fingerprint);
      result.append_unique("guidance",
                           "pass bounds.allow_stale=true to query it anyway, or run `vantorel graph update`");
      return success_for_request(request, json::Value(std::move(result)));
    }
    case QueryOpenErrorKind::SchemaUnsupported:
      return failure_for_request(request, std::string(graph::store::kGraphSchemaUnsupportedCode),
                                 "durable graph schema version is unsupported by this build");
    case QueryOpenErrorKind::Corrupt:
      break;
    case QueryOpenErrorKind::CapabilityEnabledButMissing:
      return failure_for_request(request, "graph.capability-enabled-but-missing",
                                 "capability declares zul=enabled but no durable graph exists; run `vantorel graph "
                                 "build` or `vantorel graph disable`");
  }
  return failure_for_request(request, "graph.corrupt", "durable graph failed structural validation");
}

// What one query loads: the status with the verified records, then the
// opened graph and the engine's index over it. The engine borrows the opened
// graph, which lives beside it here.
struct LoadedQuery {
  graph::store::StatusWithGraph computed;
  std::optional<OpenedQueryGraph> opened;
  std::optional<QueryEngine> engine;
};

template <class R>
EngineResponse query_success_response(const EngineRequest& request, const graph::query::QueryEnvelope<R>& envelope) {
  return success_with_text(request, graph::query::envelope_text(envelope));
}

// Root check, parameters, gate; then `answer` on the engine. Parameters fail
// before the store is touched. What the query loaded is released only after
// the response is written (see deferred_release.hpp), whether or not the
// gate let the query run: freeing it takes longer than answering.
template <class P, class Answer>
EngineResponse run_query(const EngineRequest& request, Answer answer) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  auto params = read_query_params<P>(request.params);
  if (!params) return failure_for_request(request, "query.invalid-parameters", params.error().message);
  auto loaded = std::make_shared<LoadedQuery>();
  loaded->computed = graph::store::graph_status_with_records(repository::open_repository_handle(*root));
  auto opened = graph::query::open_from_status(loaded->computed, params->bounds.allow_stale);
  if (!opened) {
    EngineResponse response = gate_response(request, opened.error());
    defer_release(std::move(loaded));
    return response;
  }
  loaded->opened.emplace(std::move(opened).value());
  // The answer repeats only the metadata taken from the manifest: the rest
  // of it (a coverage entry per file) goes before the index takes memory.
  loaded->computed.status.manifest.reset();
  platform::return_free_pages();
  loaded->engine.emplace(loaded->opened->graph, std::move(loaded->opened->metadata));
  EngineResponse response = answer(*loaded->engine, *params);
  defer_release(std::move(loaded));
  return response;
}

}  // namespace

EngineResponse handle_graph_neighbors(const EngineRequest& request) {
  return run_query<NeighborsParams>(request, [&](const QueryEngine& engine, const NeighborsParams& p) {
    return query_success_response(request, engine.neighbors(p.node_id, p.direction, p.bounds));
  });
}

EngineResponse handle_graph_resolve(const EngineRequest& request) {
  return run_query<ResolveParams>(request, [&](const QueryEngine& engine, const ResolveParams& p) {
    return query_success_response(request, graph::query::resolve(engine, p.selector, p.bounds));
  });
}
EngineResponse handle_graph_search(const EngineRequest& request) {
  return run_query<SearchParams>(request, [&](const QueryEngine& engine, const SearchParams& p) {
    return query_success_response(request, graph::query::search(engine, p.text, p.bounds));
  });
}
EngineResponse handle_graph_context(const EngineRequest& request) {
  return run_query<NodeParams>(request, [&](const QueryEngine& engine, const NodeParams& p) {
    return query_success_response(request, graph::query::context(engine, p.node_id, p.bounds));
  });
}
EngineResponse handle_graph_path(const EngineRequest& request) {
  return run_query<PathParams>(request, [&](const QueryEngine& engine, const PathParams& p) {
    return query_success_response(request, graph::query::path(engine, p.from, p.to, p.bounds));
  });
}
EngineResponse handle_graph_dependencies(const EngineRequest& request) {
  return run_query<DependenciesParams>(request, [&](const QueryEngine& engine, const DependenciesParams& p) {
    return query_success_response(request, graph::query::dependencies(engine, p.node_id, p.transitive, p.bounds));
  });
}
EngineResponse handle_graph_dependents(const EngineRequest& request) {
  return run_query<NodeParams>(request, [&](const QueryEngine& engine, const NodeParams& p) {
    return query_success_response(request, graph::query::dependents(engine, p.node_id, p.bounds));
  });
}
EngineResponse handle_graph_tests(const EngineRequest& request) {
  return run_query<NodeParams>(request, [&](const QueryEngine& engine, const NodeParams& p) {
    return query_success_response(request, graph::query::tests(engine, p.node_id, p.bounds));
  });
}
EngineResponse handle_graph_governance(const EngineRequest& request) {
  return run_query<NodeParams>(request, [&](const QueryEngine& engine, const NodeParams& p) {
    return query_success_response(request, graph::query::governance(engine, p.node_id, p.bounds));
  });
}
EngineResponse handle_graph_impact(const EngineRequest& request) {
  return run_query<NodeParams>(request, [&](const QueryEngine& engine, const NodeParams& p) {
    return query_success_response(request, graph::query::impact(engine, p.node_id, p.bounds));
  });
}
EngineResponse handle_graph_orient(const EngineRequest& request) {
  return run_query<OrientParams>(request, [&](const QueryEngine& engine, const OrientParams& p) {
    return query_success_response(request, graph::query::orient(engine, p.selector, p.bounds));
  });
}

}  // namespace vantorel::engine
