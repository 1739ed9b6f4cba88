#!/usr/bin/env bash
# Sets up the machine, builds the engine and runs it on an example request.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=OFF >/dev/null
cmake --build build/example --target vantorel_engine
engine="$here/build/example/src/engine/vantorel_engine"

run() {
  echo "request:  $1"
  printf '%s' "$1" | "$engine" && status=0 || status=$?
  echo "exit code: $status"
  echo
}

run '{"protocol":"vantorel-engine","protocol_version":1,"request_id":"example-1","operation":"handshake"}'

# A small governed repository, made a git repository in a temporary folder.
repo="$(mktemp -d)"
trap 'rm -rf "$repo"' EXIT
cp -R examples/governed-repo/. "$repo/"
git -C "$repo" init -q
git -C "$repo" -c user.name=example -c user.email=example@example.invalid add -A
git -C "$repo" -c user.name=example -c user.email=example@example.invalid commit -qm "Example repository"
run "{\"protocol\":\"vantorel-engine\",\"protocol_version\":1,\"request_id\":\"example-2\",\"operation\":\"graph\",\"root\":\"$repo\"}"
run "{\"protocol\":\"vantorel-engine\",\"protocol_version\":1,\"request_id\":\"example-3\",\"operation\":\"validate\",\"root\":\"$repo\"}"
run "{\"protocol\":\"vantorel-engine\",\"protocol_version\":1,\"request_id\":\"example-4\",\"operation\":\"graph.build\",\"root\":\"$repo\"}"
run "{\"protocol\":\"vantorel-engine\",\"protocol_version\":1,\"request_id\":\"example-5\",\"operation\":\"graph.status\",\"root\":\"$repo\"}"
