#!/usr/bin/env bash
# Rewrites the answers printed in docs/protocol.md with the engine's own: every request of the reference
# runs against a copy of examples/governed-repo, in document order, as the check docs_reference_test runs
# them, and the answer block after it is replaced. An answer of more than 40 lines is written whole to
# docs/answers/ and shown in docs/protocol.md by its head; files no example links any more are removed.
# Review `git status docs` and `git diff docs` before committing.
# Usage: scripts/regenerate-reference.sh [build directory, default build/rel]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${1:-build/rel}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target docs_reference_test vantorel_engine
VANTOREL_REGENERATE_REFERENCE=1 "$build/tests/docs/docs_reference_test" --gtest_brief=1
git --no-pager diff --stat -- docs
git status --short -- docs
