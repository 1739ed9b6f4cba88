// The answer of "validate", built from the validation service's diagnostics.
#pragma once

#include "engine/front.hpp"
#include "types/held_findings.hpp"
#include "validation/context.hpp"

namespace vantorel::engine {

// What every whole-repository validation of the engine is given: "validate"
// and the check after a work-item change judge a repository the same way.
validation::ValidationOptions governance_validation_options();

// What only "validate" adds to them (as its state_notices): what the next
// request that takes the lock undoes or removes, and a store left under a
// declaration that says "disabled". The check after an apply would find
// that apply's own journal.
validation::StateFindings validate_state_notices(const std::filesystem::path& root, types::ListBounds bounds);

// A success response whose result is {valid, error_count, warning_count,
// diagnostics} and whose own diagnostics are the same converted list: the
// findings held, and the one that says how many more there are (the counts
// count them all). Infos count in neither total; warnings do not make the
// repository invalid.
EngineResponse validation_response(const EngineRequest& request, types::ValidationFindings findings);

}  // namespace vantorel::engine
