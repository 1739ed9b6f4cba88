#!/bin/sh
# Assembles a mixed source tree for bench/semantic into a new git repository
# at $1 (outside the checkout; never committed): the Python standard library,
# the JavaScript of the globally installed npm packages, the tree-sitter
# grammar packages' JavaScript and TypeScript, and any Rust crate sources found
# under /usr/share/cargo/registry.
set -euf  # no globbing: the name patterns reach find as they are
dest=${1:?usage: assemble_semantic_bench_tree.sh DEST}
here=$(cd "$(dirname "$0")/.." && pwd)
case "$(cd "$(dirname "$dest")" && pwd)/" in
  "$here"/*) echo "refusing to assemble inside the checkout" >&2; exit 1 ;;
esac
rm -rf "$dest"
mkdir -p "$dest"

copy_tree() {  # copy_tree SOURCE NAME PATTERN...
  src=$1; name=$2; shift 2
  [ -d "$src" ] || return 0
  mkdir -p "$dest/$name"
  expr=""
  for p in "$@"; do expr="$expr -o -name $p"; done
  # shellcheck disable=SC2086
  (cd "$src" && find . -type f \( -false $expr \) -print0 | xargs -0 -r cp --parents -t "$dest/$name")
}

copy_tree /usr/lib/python3.11 python '*.py'
copy_tree /usr/lib/node_modules npm '*.js' '*.mjs' '*.cjs' '*.ts' '*.json' '*.md'
copy_tree "$here/third_party/grammars/node_modules" grammars '*.js' '*.ts' '*.d.ts'
copy_tree /usr/share/cargo/registry crates '*.rs' 'Cargo.toml'
# The generated parsers are megabytes of C and JSON that no adapter reads.
find "$dest/grammars" -name 'grammar.json' -delete 2>/dev/null || true
# The projection leaves dependency folders out; renamed, their sources count.
find "$dest" -depth -type d -name node_modules -execdir mv {} node_packages \;

git -C "$dest" init -q .
GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=b -c user.email=b@b -C "$dest" add -A
GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=b -c user.email=b@b -C "$dest" commit -q -m tree
echo "$(git -C "$dest" ls-files | wc -l) files in $dest"
