#!/usr/bin/env bash
# The Lua module under LuaJIT beside zup-host: Filter of a 4096 x 4096 random colour image
# with Gauss11, per call, in a LuaJIT script (build/lua/zup_Filter.so) and in a zup-host script
# (the plug-in), each the best of as many calls as bench/command_lines.sh makes, timed by
# lua-socket's wall clock, in three rounds that take turns, so that a slow spell of a shared
# machine falls on a round of each; then the one over the other (OMP_NUM_THREADS is honoured).
#   bench/lua_module.sh [BUILD_DIR]
# lua-socket is installed when it is missing; the tests never need it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
host="$build/zup-host"
if [ ! -x "$host" ] || [ ! -f "$build/lua/zup_Filter.so" ]; then
  echo "build first (./build.sh test)" >&2
  exit 1
fi
if ! dpkg -s lua-socket >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends lua-socket
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The same script for both: under LuaJIT the module stands in for zup-host's globals.
calls=$root/bench/filter_calls.lua
{ printf 'P6\n4096 4096\n255\n'; head -c $((4096 * 4096 * 3)) /dev/urandom; } >random.ppm
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
jit='' plugin=''
for _ in 1 2 3; do
  jit=$(best "$jit" "$(LUA_CPATH="$build/lua/?.so;;" luajit "$calls" random.ppm 32)")
  plugin=$(best "$plugin" "$("$host" --quiet "$calls" random.ppm 32)")
done
echo "Filter per call, 4096 x 4096 random colour image, Gauss11," \
  "${OMP_NUM_THREADS:-$(nproc)} threads (best of three rounds of up to 150 calls, ms):"
echo "  LuaJIT with the module $jit, zup-host $plugin:" \
  "LuaJIT / zup-host = $(awk -v a="$jit" -v b="$plugin" 'BEGIN { printf "%.2f", a / b }')"
