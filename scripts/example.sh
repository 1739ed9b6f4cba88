#!/usr/bin/env bash
# Sets up the machine, builds the engine and runs it on an example request.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=OFF >/dev/null
cmake --build build/example --target vantorel_engine
engine="$here/build/example/src/engine/vantorel_engine"

request='{"protocol":"vantorel-engine","protocol_version":1,"request_id":"example-1","operation":"handshake"}'
echo "request:  $request"
printf '%s' "$request" | "$engine" && status=0 || status=$?
echo "exit code: $status"
