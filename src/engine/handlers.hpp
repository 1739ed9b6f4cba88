// The operation handlers. Each takes the parsed request and returns its complete response.
#pragma once

#include "engine/front.hpp"

namespace vantorel::engine {

// Declares the operation handlers as free functions of one signature: the parsed request comes in
// by const reference and the finished response goes back by value. The work and query handlers
// check the repository root first and the parameters second, and turn a refusal of either into a
// response before they take the lock or load the graph.
EngineResponse handle_validate(const EngineRequest& request);         // governance_ops.cpp
EngineResponse handle_dashboard_write(const EngineRequest& request);  // governance_ops.cpp
// Serves "work.propose" as well as "work.create": for a proposal the status is always "proposed",
// whatever the parameters say.
EngineResponse handle_work_create(const EngineRequest& request);          // mutation_ops.cpp
// An unknown id, or an item whose status is not "proposed", is refused before any change is
// drafted.
EngineResponse handle_work_amend_proposal(const EngineRequest& request);  // mutation_ops.cpp
EngineResponse handle_graph(const EngineRequest& request);  // graph_ops.cpp
EngineResponse handle_graph_status(const EngineRequest& request);  // store_ops.cpp
EngineResponse handle_graph_build(const EngineRequest& request);  // store_ops.cpp
EngineResponse handle_graph_verify(const EngineRequest& request);  // store_ops.cpp
EngineResponse handle_graph_update(const EngineRequest& request);  // update_ops.cpp
EngineResponse handle_graph_disable(const EngineRequest& request);  // store_ops.cpp
// Like the other query handlers, answers an absent or stale graph with a success that carries
// guidance, so callers must inspect the result too.
EngineResponse handle_graph_resolve(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_search(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_reconcile_merge(const EngineRequest& request);  // update_ops.cpp
EngineResponse handle_graph_context(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_neighbors(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_path(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_dependencies(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_dependents(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_tests(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_governance(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_impact(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_graph_orient(const EngineRequest& request);  // query_ops.cpp
EngineResponse handle_analyze(const EngineRequest& request);  // analysis_ops.cpp
EngineResponse handle_assurance_snapshot(const EngineRequest& request);  // assurance_ops.cpp

}  // namespace vantorel::engine
