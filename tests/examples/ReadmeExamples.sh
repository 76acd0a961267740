#!/usr/bin/env bash
# Runs the README's examples as written: its command lines of zup-host and of the native
# build, with the script and the program they name taken from the README's code blocks, in a
# scratch folder laid out like the top of the tree.
#   ReadmeExamples.sh SOURCE_DIR BUILD_DIR [--no-native]
# --no-native leaves out the native program and the Lua module's interpreters (a sanitizer
# build's library needs more flags than the README's plain command gives, and its module the
# sanitizer's runtime preloaded).
set -euo pipefail
source=$1
build=$2
native=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$source/examples" "$source/Enhancements" "$work/"
ln -s "$build" "$work/build"
cd "$work"

# Writes FILE from the README's fenced code block whose first line names it.
extract() {
  awk -v file="$1" '
    /^```/ { if (open) { if (taken) exit; open = 0 } else { open = 1; first = 1 } next }
    open && first { first = 0; taken = index($0, "-- " file ":") == 1 || index($0, "// " file " -") == 1 }
    open && taken { print }' "$source/README.md" >"$1"
  [ -s "$1" ] || { echo "no code block for $1 in README.md" >&2; exit 1; }
}
extract edges.lua
extract soft.lua
[ "$native" = --no-native ] || extract smooth.cpp

pattern='^    (build/zup-host (examples/|edges\.lua|--help)|parallel -S : |g\+\+ |\./smooth|LUA_CPATH=[^ ]+ (lua5\.1|luajit) soft\.lua)'
[ "$native" != --no-native ] || pattern='^    (build/zup-host (examples/|edges\.lua|--help)|parallel -S : )'
count=0
while IFS= read -r line; do
  if ! bash -c "$line" >command.out 2>&1; then
    echo "README example failed:$line" >&2
    cat command.out >&2
    exit 1
  fi
  count=$((count + 1))
done < <(grep -E "$pattern" "$source/README.md")
[ "$count" -gt 0 ] || { echo "no examples found in README.md" >&2; exit 1; }
echo "$count README examples ran"
