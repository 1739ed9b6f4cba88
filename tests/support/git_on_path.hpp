// The git the engine would run, found as the engine's runner finds it, so
// that what a test makes with git and what it asks the engine are the work
// of the same program.
#pragma once

#include <string>

#include "platform/process.hpp"

namespace vantorel::testing {

// The path of the git the engine's runner would start (relative entries of
// PATH, the empty one among them, skipped as it skips them). Empty where
// there is none: the engine would run no git either.
inline std::string git_on_path() {
  auto found = platform::find_program("git");
  return found ? std::move(found).value() : std::string();
}

}  // namespace vantorel::testing
