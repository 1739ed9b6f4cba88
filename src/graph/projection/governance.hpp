// The governance layer of the graph: the repository's root node, work items
// with their criteria, evidence, dependencies, scopes and contracts, evidence
// runs, decisions and policies, the owners registry's scopes and roles,
// invariants, frozen surfaces and audit findings, all drawn from the records
// the loader already holds in memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/physical.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/model/source_projection.hpp"
#include "json/value.hpp"
#include "repository/context.hpp"
#include "repository/governance_loader.hpp"
#include "types/record_ref.hpp"

namespace vantorel::graph {

// The id and label of the repository's root node.
inline constexpr std::string_view kRepositoryNodeId = "repository";
inline constexpr std::string_view kRepositoryNodeLabel = "Vantorel repository";

// Node ids; the inserted texts are used exactly as found.
std::string work_node_id(std::string_view work_item_id);                                   // "work:{}"
std::string criterion_node_id(std::string_view work_item_id, std::string_view criterion);  // "criterion:{}:{}"
std::string evidence_node_id(std::string_view evidence_id);                                // "evidence:{}"
std::string scope_node_id(std::string_view scope);                                         // "scope:{}"
std::string role_node_id(std::string_view role);                                           // "role:{}"
std::string contract_node_id(std::string_view contract_id);                                // "contract:{}"
// The kind's JSON name, a colon and the record id ("decision:ADR-1").
std::string record_node_id(types::RecordKind kind, std::string_view record_id);
std::string invariant_node_id(std::string_view invariant_id);             // "invariant:{}"
std::string frozen_node_id(std::size_t position, std::string_view glob);  // "frozen:{}:{}"
std::string finding_node_id(std::string_view finding_id);                 // "finding:{}"

// The superseded ids a "supersedes" value names: a string gives itself, an
// array its string elements in order; anything else (or no value) none.
std::vector<std::string> superseded_ids(const json::Value* value);

// True when `work_item_path` equals `contract_directory` or lies below it,
// comparing whole components exactly as written.
bool contract_applies_to(const std::filesystem::path& work_item_path, const std::filesystem::path& contract_directory);

// Adds the root node and the governance layer of `records` to `graph` (nodes
// first insertion wins, relations in insertion order) and returns the frozen
// surfaces it found, in registry order, for the physical layer.
FrozenSurfaceList add_governance_layer(RepositoryGraph& graph, const repository::GovernanceRecords& records);

// A new graph holding the governance layer of the context's records and then
// the physical layer of `sources`. Relations are not yet in canonical order.
RepositoryGraph project_governance(const repository::RepositoryContext& context, const SourceProjection& sources);

}  // namespace vantorel::graph
