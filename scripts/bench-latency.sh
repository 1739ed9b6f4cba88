#!/usr/bin/env bash
# Measures what a client waits for: builds the engine in Release with the
# benchmarks and runs the latency benchmark (bench/latency) on a copy of the
# Rust compiler's source tree (Debian's rust-src, installed here when missing)
# and on the generated tree, first on two CPUs (`taskset -c 0,1`, what small
# machines and CI have), then on every CPU (or on LATENCY_WIDE_CPUS, a
# taskset list such as 0-3, on a shared machine). The report is printed and
# kept in build/bench-latency/report.txt; the trees stay in
# build/bench-latency/work for the next run and for latency_stages.
#
# Usage: scripts/bench-latency.sh [--narrow-only|--wide-only] [latency_bench options...]
#   e.g. --large (adds 200,000 files; or VANTOREL_LATENCY_LARGE=1), --rounds 7,
#   --sizes 2000,20000,50000, --real-only
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

widths=(narrow wide)
pass=()
for arg in "$@"; do
  case "$arg" in
    --narrow-only) widths=(narrow) ;;
    --wide-only) widths=(wide) ;;
    *) pass+=("$arg") ;;
  esac
done

if ! compgen -G "/usr/src/rustc-*/compiler" >/dev/null; then
  echo "Installing rust-src (the Rust compiler's source tree, the real repository measured)..."
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends rust-src
fi

build="$here/build/bench-latency"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --target latency_bench latency_stages -j "${BUILD_JOBS:-4}"
bench="$build/bench/latency/latency_bench"
report="$build/report.txt"
work="$build/work"
mkdir -p "$work"
: >"$report"

for width in "${widths[@]}"; do
  if [ "$width" = narrow ]; then
    echo "######## two CPUs: taskset -c 0,1" | tee -a "$report"
    taskset -c 0,1 "$bench" --work "$work" "${pass[@]}" | tee -a "$report"
  elif [ -n "${LATENCY_WIDE_CPUS:-}" ]; then
    echo "######## CPUs ${LATENCY_WIDE_CPUS}: taskset -c ${LATENCY_WIDE_CPUS}" | tee -a "$report"
    taskset -c "$LATENCY_WIDE_CPUS" "$bench" --work "$work" "${pass[@]}" | tee -a "$report"
  else
    echo "######## every CPU ($(nproc))" | tee -a "$report"
    "$bench" --work "$work" "${pass[@]}" | tee -a "$report"
  fi
  echo | tee -a "$report"
done
echo "Report: $report"
