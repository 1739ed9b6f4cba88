#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: a normal build, a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzz run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh

jobs="$(nproc)"
# Each stage's start is stamped, so a CI log tells what each one took.
stage() { echo "== $1 ($(date -u +%T))"; }
# Fuzzing is bounded in total: the budget is shared by every target built.
fuzz_total_seconds="${VANTOREL_FUZZ_TOTAL_SECONDS:-300}"
# CI machines may have little free disk: the builds carry no more debug
# information than a sanitizer report needs (line tables), and with
# VANTOREL_DISCARD_BUILDS=1 each stage's build folder goes once it has passed.
discard_builds="${VANTOREL_DISCARD_BUILDS:-0}"
discard() {
  if [ "$discard_builds" = 1 ]; then rm -rf "$1"; fi
}

stage "normal build"
cmake -S . -B build/ci-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVANTOREL_BENCH=ON >/dev/null
cmake --build build/ci-release -j "$jobs"
stage "normal build: tests"
ctest --test-dir build/ci-release --output-on-failure --no-tests=error -j "$jobs"
discard build/ci-release

# The sanitizer build is clang's, and carries the fuzz targets too: the
# libraries are instrumented once, for the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer and for libFuzzer's coverage alike, so no stage
# builds them a third time. (The normal build is g++'s, so both compilers
# build every line.)
stage "sanitizer build (with the fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build/ci-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" -DVANTOREL_SANITIZE=ON -DVANTOREL_FUZZ=ON \
  -DVANTOREL_BENCH=OFF >/dev/null
cmake --build build/ci-sanitize -j "$jobs"
stage "sanitizer build: tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/ci-sanitize --output-on-failure --no-tests=error -j "$jobs"

stage "fuzzing (${fuzz_total_seconds}s in all)"
fuzzers=()
for binary in build/ci-sanitize/fuzz/fuzz_*; do
  [ -x "$binary" ] && fuzzers+=("$binary")
done
fuzz_seconds=$(( fuzz_total_seconds / ${#fuzzers[@]} ))
[ "$fuzz_seconds" -ge 10 ] || fuzz_seconds=10
# Each fuzzer starts from the seeds of its own folder, fuzz/seeds/<target>/,
# and from no other: a target built without seeds of its own stops the stage,
# so a new target comes with its seeds.
unseeded=()
for binary in "${fuzzers[@]}"; do
  target="$(basename "$binary")"
  compgen -G "fuzz/seeds/$target/*" >/dev/null || unseeded+=("$target")
done
if [ "${#unseeded[@]}" -gt 0 ]; then
  echo "fuzz targets without seeds in fuzz/seeds/<target>/: ${unseeded[*]}" >&2
  exit 1
fi
for binary in "${fuzzers[@]}"; do
  target="$(basename "$binary")"
  corpus="build/ci-sanitize/corpus-$target"
  mkdir -p "$corpus"
  cp "fuzz/seeds/$target"/* "$corpus/"
done
# A fuzzer runs on one CPU: they run one per CPU at a time, each for its own
# share of the budget, so the budget stays the total of fuzzing done and the
# stage takes that total divided by the CPUs. Each one's report is printed
# whole when it ends; the stage fails when any fuzzer found a fault.
run_fuzzer() {
  local binary="$1" target report status
  target="$(basename "$binary")"
  report="build/ci-sanitize/report-$target.txt"
  "$binary" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "build/ci-sanitize/corpus-$target" >"$report.log" 2>&1 && status=0 || status=$?
  { echo "-- $target (exit $status)"; tail -n 15 "$report.log"; } >"$report"
  cat "$report"
  return "$status"
}
export -f run_fuzzer
export fuzz_seconds
printf '%s\n' "${fuzzers[@]}" | xargs -P "$jobs" -I{} bash -c 'run_fuzzer "$1"' _ {}
discard build/ci-sanitize
stage "all test stages passed"
