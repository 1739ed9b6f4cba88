#!/usr/bin/env bash
# Installs what the engine needs to build and test on Debian 12. Safe to run again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libtomlplusplus-dev libssl-dev libpcre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsimdjson-dev
)
# npm comes with the machine's Node.js where there is one; else Debian's.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tree-sitter runtime and grammars, pinned by the lockfile; install
# scripts never run. The build compiles their C sources (the runtime from the
# `tree-sitter` package's vendor/tree-sitter/lib); the package.json override
# holds the grammars' optional peer dependency on that package to the pinned
# version, which is newer than the one they name.
grammars="$here/third_party/grammars"
if ! cmp -s "$grammars/package-lock.json" "$grammars/node_modules/.package-lock.json" 2>/dev/null; then
  (cd "$grammars" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
