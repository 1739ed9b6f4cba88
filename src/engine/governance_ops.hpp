// The answer of "validate", built from the validation service's diagnostics.
#pragma once

#include <vector>

#include "engine/front.hpp"
#include "types/diagnostic.hpp"

namespace vantorel::engine {

// A success response whose result is {valid, error_count, warning_count,
// diagnostics} and whose own diagnostics are the same converted list. Infos
// count in neither total; warnings do not make the repository invalid.
EngineResponse validation_response(const EngineRequest& request, const std::vector<types::Diagnostic>& diagnostics);

}  // namespace vantorel::engine
