// The answer of "validate", built from the validation service's diagnostics.
#pragma once

#include <vector>

#include "engine/front.hpp"
#include "types/diagnostic.hpp"
#include "validation/context.hpp"

namespace vantorel::engine {

// A success response whose result is {valid, error_count, warning_count,
// diagnostics} and whose own diagnostics are the same converted list. Infos
// count in neither total; warnings do not make the repository invalid.
// What every whole-repository validation of the engine is given: "validate"
// and the check after a work-item change judge a repository the same way.
validation::ValidationOptions governance_validation_options();

EngineResponse validation_response(const EngineRequest& request, const std::vector<types::Diagnostic>& diagnostics);

}  // namespace vantorel::engine
