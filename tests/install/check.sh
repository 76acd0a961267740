#!/usr/bin/env bash
# Checks the installed form of a build, as someone else's project and a user see it:
#   tests/install/check.sh BUILD_DIR [DEB]
# installs BUILD_DIR into a temporary prefix; compiles each installed header on its own;
# builds the consumer program out of tree through find_package and through pkg-config and
# runs both; runs the installed zup-host from another folder on the installed filter.lua and
# sample, with nothing but its own location to find them; runs the README's Lua example with
# lua5.1 and luajit on the installed module, and on the module that `luarocks make` builds
# from a clean copy of the tree. With DEB it lists the package's contents and, as root,
# installs it, runs the installed zup-host from PATH and the Lua example on the installed
# module, and purges it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:?usage: check.sh BUILD_DIR [DEB]}")
deb=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# What every install holds, below its prefix.
lua_module=lib/$(gcc -print-multiarch)/lua/5.1/zup_Filter.so
files=(bin/zup-host lib/libzup_Filter.so lib/libzup_Filter.so.1 "$lua_module"
       include/zup_Filter/filter/ImageFilter.h include/zup_Filter/filter/RowHelpers.h
       include/zup_Filter/Export.h
       share/zup_Filter/filter.lua share/zup_Filter/sample.png share/doc/zup-filter/copyright
       lib/cmake/zup_Filter/zup_FilterConfig.cmake
       lib/cmake/zup_Filter/zup_FilterConfigVersion.cmake lib/pkgconfig/zup_Filter.pc)

step() { echo "== $*"; }
fail() { echo "check.sh: $*" >&2; exit 1; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in "${files[@]}"; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
soname=$(objdump -p "$prefix/lib/libzup_Filter.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libzup_Filter.so.1 ] || fail "the library's soname is '$soname'"

step "each installed header compiles on its own, after a caller's own global named filter"
(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||') | while read -r header; do
  printf 'void filter(int);\n#include <%s>\n' "$header" |
    c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "$header does not compile on its own"
done

step "consumer through find_package"
cmake -S tests/install -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find_package" >/dev/null
"$work/find_package/consumer"

step "consumer through pkg-config"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs zup_Filter)
# shellcheck disable=SC2086 # the flags are separate words
c++ -std=c++17 tests/install/consumer.cpp -o "$work/pkg-config-consumer" $flags
LD_LIBRARY_PATH="$prefix/lib" "$work/pkg-config-consumer"

# The build tree's zup-host makes the expected image.
sample=examples/images/sample.png
"$build/zup-host" --quiet examples/filter.lua "$sample" "$work/expected.png" Gauss5A

step "installed zup-host, from another folder"
mkdir "$work/elsewhere"
(cd "$work/elsewhere" &&
 "$prefix/bin/zup-host" --quiet filter.lua "$prefix/share/zup_Filter/sample.png" out.png Gauss5A)
cmp "$work/expected.png" "$work/elsewhere/out.png"
message=$(cd "$work/elsewhere" && "$prefix/bin/zup-host" no-such-script.lua 2>&1 >/dev/null) &&
  fail "a missing script ran"
[[ $message == *"$prefix/share/zup_Filter"* ]] || fail "no word of where it looked: $message"
"$prefix/bin/zup-host" --version

# The README's example of the Lua module, soft.lua: Gauss5A as filter.lua applies it above.
sed -n '/^-- soft\.lua:/,/^```/p' README.md | sed '$d' >"$work/soft.lua"
[ -s "$work/soft.lua" ] || fail "no soft.lua in README.md"
# run_lua_example CPATH WHAT: runs soft.lua under both interpreters with package.cpath CPATH
# (empty: the interpreter's own) and compares their results with zup-host's.
run_lua_example() {
  local interpreter
  for interpreter in lua5.1 luajit; do
    rm -f "$work/lua.png"
    LUA_CPATH="$1;;" "$interpreter" "$work/soft.lua" "$sample" "$work/lua.png"
    cmp "$work/expected.png" "$work/lua.png" || fail "$interpreter on $2 differs from zup-host"
  done
}

step "the Lua module in the prefix, under lua5.1 and luajit"
run_lua_example "$prefix/$(dirname "$lua_module")/?.so" "the installed module"

step "luarocks make from a clean copy of the tree"
mkdir "$work/source"
git ls-files -co --exclude-standard | tar -cf - -T - | tar -xf - -C "$work/source"
(cd "$work/source" && luarocks make --tree "$work/rocks" zup_filter-1.0.0-1.rockspec >/dev/null)
run_lua_example "$work/rocks/lib/lua/5.1/?.so" "the rock"

step "zup-host alone finds the plug-in by its soname"
mkdir "$work/alone"
cp "$prefix/bin/zup-host" "$work/alone/"
LD_LIBRARY_PATH="$prefix/lib" "$work/alone/zup-host" --quiet \
  "$prefix/share/zup_Filter/filter.lua" "$sample" "$work/alone/out.png" Gauss5A
cmp "$work/expected.png" "$work/alone/out.png"

[ -n "$deb" ] || exit 0

step "contents of $deb"
dpkg-deb -c "$deb" > "$work/contents"
for file in "${files[@]}"; do
  grep -q " \./usr/$file\( \|$\)" "$work/contents" || fail "the package lacks /usr/$file"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *liblua5.1-0* ]] || fail "the package does not depend on Lua 5.1"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is not installed"
  exit 0
fi
if dpkg-query -W -f='${Status}' zup-filter 2>/dev/null | grep -q 'install ok installed'; then
  echo "zup-filter is installed already: left as it is"
  exit 0
fi
step "dpkg -i, run, dpkg --purge"
trap 'dpkg --purge zup-filter >/dev/null || true; rm -rf "$work"' EXIT
dpkg -i "$deb" >/dev/null
zup-host --version
# A user's own folder, with the sample copied in as anyone would; the log file's folder
# (beside the installed executable) is not theirs to write.
chmod 755 "$work"
mkdir -m 777 "$work/user"
cp /usr/share/zup_Filter/sample.png "$work/user/in.png"
(cd "$work/user" && runuser -u nobody -- zup-host --quiet filter.lua in.png out.png Gauss5A)
cmp "$work/expected.png" "$work/user/out.png"
# As root it may write its log file beside itself, which the purge takes away with it.
(cd "$work/user" && zup-host --quiet filter.lua in.png root.png Gauss5A)
[ -e /usr/bin/ROVero.log ] || fail "a run as root made no /usr/bin/ROVero.log"
run_lua_example "" "the packaged module"
dpkg --purge zup-filter >/dev/null
[ ! -e /usr/bin/zup-host ] || fail "dpkg --purge left /usr/bin/zup-host behind"
[ ! -e /usr/bin/ROVero.log ] || fail "dpkg --purge left /usr/bin/ROVero.log behind"
trap 'rm -rf "$work"' EXIT
echo "the package installs, runs and is removed"
