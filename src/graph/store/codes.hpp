// The codes of the store's findings that callers branch on, not only report:
// the one place each is spelled, so that the finding and the test for it
// cannot drift apart.
#pragma once

#include <string_view>

namespace vantorel::graph::store {

// No manifest under `zul/`: the repository has no store (not a fault).
inline constexpr std::string_view kGraphAbsentCode = "graph.absent";
// A manifest whose schema version this engine does not read.
inline constexpr std::string_view kGraphSchemaUnsupportedCode = "graph.schema-unsupported";

}  // namespace vantorel::graph::store
