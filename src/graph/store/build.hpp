// The "graph.build" and "graph.disable" roads, and the semantic compatibility
// record of the running engine that every build records.
#pragma once

#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "graph/store/format.hpp"
#include "graph/store/with_warnings.hpp"
#include "repository/context.hpp"

namespace vantorel::graph::store {

// Graph schema major, pipeline version, adapter versions and resource-policy
// version of this engine.
SemanticCompatibility current_semantic_compatibility();

// Checks that git does not ignore the store, keeps ".gitattributes", then
// projects the repository and writes the store. The first failure is
// returned before anything later runs. The manifest written comes with what
// a build that went on must say: the ignore check that git did not answer
// ("graph.ignore-unchecked").
Result<WithWarnings<Manifest>, GraphDiagnostic> build_durable_graph(const repository::RepositoryContext& context);

// Removes the store and declares the capability disabled.
Result<void, GraphDiagnostic> disable_durable_graph(const std::filesystem::path& root);

}  // namespace vantorel::graph::store
