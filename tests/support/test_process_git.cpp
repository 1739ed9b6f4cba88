// Every test process runs its gits, the engine's and the fixtures', with no
// global or system configuration of the machine's: a developer's own
// settings (core.autocrlf, an include, a deprecated setting git warns of)
// would change what the engine meets. Set once, before any test, and the
// same for every test; a test that needs another configuration sets it for
// its own scope (support/scoped_environment.hpp).
#include <cstdlib>

namespace {

const bool kQuietGitConfiguration = [] {
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  return true;
}();

}  // namespace
