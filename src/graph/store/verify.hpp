// Structural verification of the durable graph: is the store on disk exactly
// what its manifest says, and is it internally consistent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/store/format.hpp"
#include "graph/store/held_findings.hpp"

namespace vantorel::graph::store {

// The findings, in the order found, as an answer lists them: at most
// types::kMaxListedFindings of them in types::kMaxListedFindingBytes, then
// one "diagnostics.not-listed" saying how many more there are (see
// held_findings.hpp); empty means structurally sound. Never changes
// anything on disk. "graph.absent" alone when there is no store; the
// manifest's own findings alone (manifest_check.hpp) when it disagrees with
// itself, no shard then read.
std::vector<GraphDiagnostic> verify_durable_graph(const std::filesystem::path& root);

// The same findings for a caller that lists them among its own: those held,
// and how many more the pass found (no finding saying so). `bounds` are the
// caller's answer's.
CountedFindings<GraphDiagnostic> verify_durable_graph_counted(const std::filesystem::path& root,
                                                              FindingBounds bounds = {});

// None when a recorded source path is safe ("<root>", or relative without a
// ".." component), else the finding's message.
std::optional<std::string> check_recorded_path(std::string_view path);

}  // namespace vantorel::graph::store
