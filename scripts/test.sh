#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: a normal build, a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzz run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh

jobs="$(nproc)"
# Fuzzing is bounded in total: the budget is shared by every target built.
fuzz_total_seconds="${VANTOREL_FUZZ_TOTAL_SECONDS:-420}"

echo "== normal build"
cmake -S . -B build/ci-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_BENCH=ON >/dev/null
cmake --build build/ci-release -j "$jobs"
ctest --test-dir build/ci-release --output-on-failure -j "$jobs"

echo "== sanitizer build"
cmake -S . -B build/ci-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTOREL_SANITIZE=ON -DVANTOREL_BENCH=OFF >/dev/null
cmake --build build/ci-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/ci-sanitize --output-on-failure -j "$jobs"

echo "== fuzzing (${fuzz_total_seconds}s in all)"
CC=clang CXX=clang++ cmake -S . -B build/ci-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOREL_FUZZ=ON -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=OFF >/dev/null
cmake --build build/ci-fuzz -j "$jobs"
fuzzers=()
for binary in build/ci-fuzz/fuzz/fuzz_*; do
  [ -x "$binary" ] && fuzzers+=("$binary")
done
fuzz_seconds=$(( fuzz_total_seconds / ${#fuzzers[@]} ))
[ "$fuzz_seconds" -ge 10 ] || fuzz_seconds=10
for binary in "${fuzzers[@]}"; do
  target="$(basename "$binary")"
  corpus="build/ci-fuzz/corpus-$target"
  mkdir -p "$corpus"
  if [ -d "fuzz/seeds/$target" ]; then
    cp "fuzz/seeds/$target"/* "$corpus/" 2>/dev/null || true
  else
    find fuzz/seeds -maxdepth 1 -type f -exec cp {} "$corpus/" \;
  fi
  echo "-- $target"
  "$binary" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" 2>&1 | tail -n 15
done
echo "all test stages passed"
