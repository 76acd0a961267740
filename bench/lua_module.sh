#!/usr/bin/env bash
# The Lua module under LuaJIT beside zup-host: Filter of a 4096 x 4096 random colour image
# with Gauss11, per call, in a LuaJIT script (build/lua/zup_Filter.so) and in a zup-host script
# (the plug-in), each the best of as many calls as bench/command_lines.sh makes, timed by
# lua-socket's wall clock, in three rounds that take turns, so that a slow spell of a shared
# machine falls on a round of each; then the one over the other (OMP_NUM_THREADS is honoured).
#   bench/lua_module.sh [BUILD_DIR]
# lua-socket is installed when it is missing; the tests never need it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
host="$build/zup-host"
[ -x "$host" ] && [ -f "$build/lua/zup_Filter.so" ] || { echo "build first (./build.sh test)" >&2; exit 1; }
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
cat >filters.lua <<'LUA'
if not Filter then
  local zf = require "zup_Filter"
  LoadBitmap, Filter = zf.load, zf.Filter
end
local socket = require("socket")
local bitmap = assert(LoadBitmap(arg[1]))
local kernel = tonumber(arg[2])
local best, spent, calls = math.huge, 0, 0
while calls < 9 or (spent < 1.5 and calls < 150) do
  local t0 = socket.gettime()
  local result = assert(Filter(bitmap, kernel))
  local t = socket.gettime() - t0
  best, spent, calls = math.min(best, t), spent + t, calls + 1
  result:Delete()
end
print(string.format("%.2f", best * 1e3))
LUA
{ printf 'P6\n4096 4096\n255\n'; head -c $((4096 * 4096 * 3)) /dev/urandom; } >random.ppm
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
jit='' plugin=''
for round in 1 2 3; do
  jit=$(best "$jit" "$(LUA_CPATH="$build/lua/?.so;;" luajit filters.lua random.ppm 32)")
  plugin=$(best "$plugin" "$("$host" --quiet filters.lua random.ppm 32)")
done
echo "Filter per call, 4096 x 4096 random colour image, Gauss11," \
  "${OMP_NUM_THREADS:-$(nproc)} threads (best of three rounds of up to 150 calls, ms):"
echo "  LuaJIT with the module $jit, zup-host $plugin:" \
  "LuaJIT / zup-host = $(awk -v a="$jit" -v b="$plugin" 'BEGIN { printf "%.2f", a / b }')"
