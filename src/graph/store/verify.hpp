// Structural verification of the durable graph: is the store on disk exactly
// what its manifest says, and is it internally consistent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/store/first_findings.hpp"
#include "graph/store/format.hpp"

namespace vantorel::graph::store {

// The findings of the store, in the order found, for a caller that lists
// them among its own ("validate"): the first ones, as many as `bounds` (the
// caller's answer's) hold, and how many more the pass found (no finding
// saying so). Empty means structurally sound. Never changes anything on
// disk. "graph.absent" alone when there is no store; the manifest's own
// findings alone (manifest_check.hpp) when it disagrees with itself, no
// shard then read. See verified_store.hpp for the pass that also keeps the
// records.
CountedFindings<GraphDiagnostic> verify_durable_graph_counted(const std::filesystem::path& root,
                                                              FindingBounds bounds = {});

// None when a recorded source path is safe ("<root>", or relative without a
// ".." component), else the finding's message.
std::optional<std::string> check_recorded_path(std::string_view path);

}  // namespace vantorel::graph::store
