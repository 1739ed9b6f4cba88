#!/usr/bin/env bash
# Sets up the machine, builds the engine and walks a new user's first steps on
# the example repository (examples/governed-repo, copied into a fresh git
# repository): one summary line per answer, the full answers kept in files.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
# The build's own output goes to a log; it is shown only when the build fails.
echo "Building the engine (log: build/example/build.log)"
cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=OFF >/dev/null
mkdir -p build/example
if ! cmake --build build/example --target vantorel_engine >build/example/build.log 2>&1; then
  tail -n 40 build/example/build.log
  exit 1
fi
engine="$here/build/example/src/engine/vantorel_engine"

# Both folders are made afresh on every run and kept afterwards for reading.
repo="$here/build/example/repository"
answers="$here/build/example/answers"
rm -rf "$repo" "$answers"
mkdir -p "$repo" "$answers"
cp -R examples/governed-repo/. "$repo/"
git_quiet() { git -C "$repo" -c user.name=example -c user.email=example@example.invalid "$@" >/dev/null; }
git_quiet init -q
git_quiet add -A
git_quiet commit -q -m "Example repository"

# The first value of a member of the answer, as written ("string" or number or
# true/false); the answers are single JSON lines, so grep finds it.
member() {
  grep -o "\"$1\":\(\"[^\"]*\"\|\[[^]]*\]\|[^,}]*\)" "$2" | head -n 1 | sed "s/^\"$1\"://"
}

count=0
# step OPERATION PARAMS MEMBER...: sends one request, keeps the answer in a
# numbered file and prints one line: operation, exit code, the members named
# (with "ok" first), the size of the answer and its file.
step() {
  local operation="$1" params="$2"
  shift 2
  count=$((count + 1))
  local file
  file="$(printf '%02d-%s.json' "$count" "$operation")"
  local request="{\"protocol\":\"vantorel-engine\",\"protocol_version\":1,\"request_id\":\"example-$count\",\"operation\":\"$operation\""
  [ "$operation" = handshake ] || request+=",\"root\":\"$repo\""
  request+=",\"params\":$params}"
  local status=0
  printf '%s' "$request" | "$engine" >"$answers/$file" || status=$?
  local summary="ok=$(member ok "$answers/$file")"
  for name in "$@"; do summary+=" $name=$(member "$name" "$answers/$file")"; done
  printf '%2d %-16s exit %d  %s  (%d bytes, %s)\n' "$count" "$operation" "$status" "$summary" \
    "$(wc -c <"$answers/$file")" "$file"
}

echo
echo "Example repository: $repo"
echo "Full answers:       $answers"
echo
step handshake null status
step validate null valid error_count warning_count
step graph.build null node_count edge_count shard_count
echo "   graph.build wrote: $(git -C "$repo" status --short | sed 's/^?? //' | tr '\n' ' ')"
step graph.status null freshness capability_state
step graph.search '{"text":"count_words"}' returned_nodes truncated id
step graph.context '{"node_id":"file:src/lib.rs"}' returned_nodes returned_edges id
step work.create "{\"title\":\"Count characters\",\"date\":\"$(date -u +%Y-%m-%d)\"}" success rolled_back changed_paths
step validate null valid error_count warning_count

echo "   A mistake: the title of work item 003 edited by hand, the dashboard left as it was."
sed -i 's/"title": "Count characters"/"title": "Count characters and bytes"/' \
  "$repo/work/active/003-count-characters/work-item.json"
step validate null valid error_count code message
echo "   The fix: regenerate the dashboard (\"dashboard.write\"; the message's \`vantorel dashboard\` is that operation)."
step dashboard.write null path
step validate null valid error_count warning_count
