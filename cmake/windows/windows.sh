# windows.sh - the 32-bit Windows build's pieces, sourced by build.sh (bash).
#
# Everything lives in the build tree ($WIN_BUILD, build-win/ by default):
#   $WIN_BUILD/apt/    a private deb-src list and its package lists: apt-get source reads
#                      Debian's source packages without changing the machine's apt setup
#   $WIN_BUILD/src/    the unpacked source packages and their builds
#   $WIN_BUILD/deps/   the prefix of the Windows dependencies: include/, lib/ (import and
#                      static libraries, CMake packages), bin/ (lua51.dll)
#   $WIN_BUILD/wine/   the Wine prefix that runs the tests; no other prefix is touched
#
# A cross build of another project part uses the same pieces:
#   win_install_packages; win_build_lua; win_build_gtest
#   win_cmake_configure "$WIN_BUILD" [cmake options...]
#   win_prefix_start; ...run things with wine...; win_prefix_stop

WIN_BUILD=${WIN_BUILD:-$PWD/build-win}
WIN_TRIPLE=i686-w64-mingw32
WIN_CC=$WIN_TRIPLE-gcc-posix
WIN_CXX=$WIN_TRIPLE-g++-posix
WIN_DEPS=$WIN_BUILD/deps
WIN_SRC=$WIN_BUILD/src
WIN_APT=$WIN_BUILD/apt
WIN_TOOLCHAIN=$PWD/cmake/windows/$WIN_TRIPLE.cmake
WIN_JOBS=${WIN_JOBS:-$(nproc)}

# Wine: a 32-bit prefix of the build tree's own, no messages, no windows. DLLs of the
# dependency prefix are found through WINEPATH (Wine maps the Linux root to Z:).
export WINEPREFIX=$WIN_BUILD/wine WINEARCH=win32 WINEDEBUG=-all
export WINEPATH="Z:${WIN_DEPS//\//\\}\\bin"
unset DISPLAY WAYLAND_DISPLAY

# libz-mingw-w64-dev: zlib for the image codecs of zup-host.exe; dpkg-dev unpacks sources.
WIN_PACKAGES=(g++-mingw-w64-i686-posix wine wine32:i386 libz-mingw-w64-dev dpkg-dev)

# With install_packages and as_root of build.sh: the cross compiler and Wine, whose 32-bit
# half needs the i386 architecture.
win_install_packages() {
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
  install_packages "${WIN_PACKAGES[@]}"
}

# apt-get with the private deb-src list: its own lists and cache, the machine's untouched.
win_apt() {
  mkdir -p "$WIN_APT/parts" "$WIN_APT/lists/partial" "$WIN_APT/cache/archives/partial"
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian $suite main" >"$WIN_APT/sources.list"
  apt-get -o Dir::Etc::SourceList="$WIN_APT/sources.list" \
    -o Dir::Etc::SourceParts="$WIN_APT/parts" -o Dir::State::Lists="$WIN_APT/lists" \
    -o Dir::Cache="$WIN_APT/cache" -o APT::Sandbox::User=root "$@"
}

# win_apt_source PACKAGE: unpacks Debian's source package (its patches applied) under
# $WIN_SRC/PACKAGE/ once and prints the folder of the unpacked tree.
win_apt_source() {
  local package=$1 dir=$WIN_SRC/$1
  if ! compgen -G "$dir/*/debian" >/dev/null; then
    [ -f "$WIN_APT/lists/updated" ] || { win_apt -q update >&2 && touch "$WIN_APT/lists/updated"; }
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && win_apt -q source "$package" >&2)
  fi
  local tree
  for tree in "$dir"/*/; do [ -d "$tree/debian" ] && { echo "${tree%/}"; return 0; }; done
  echo "no unpacked source of $package in $dir" >&2
  return 1
}

# lua51.dll the way Lua's own makefile builds it for mingw (no SSE2, as hosts' Lua DLLs are),
# with its import library, headers and lua.hpp in the dependency prefix.
win_build_lua() {
  [ -f "$WIN_DEPS/bin/lua51.dll" ] && return 0
  local tree
  tree=$(win_apt_source lua5.1)
  # -static-libgcc: the compiler's runtime goes inside, so the DLL needs only the system's.
  make -C "$tree/src" clean >/dev/null 2>&1
  make -C "$tree/src" -j "$WIN_JOBS" CC="$WIN_CC" "LUA_A=lua51.dll" "LUA_T=lua.exe" \
    "AR=$WIN_CC -shared -static-libgcc -Wl,--out-implib,liblua51.dll.a -o" \
    "RANLIB=$WIN_TRIPLE-strip --strip-unneeded" \
    "MYCFLAGS=-DLUA_BUILD_AS_DLL" "MYLIBS=" "MYLDFLAGS=-s -static-libgcc" lua.exe \
    >"$WIN_SRC/lua5.1.log" 2>&1 || { cat "$WIN_SRC/lua5.1.log" >&2; return 1; }
  mkdir -p "$WIN_DEPS/bin" "$WIN_DEPS/lib" "$WIN_DEPS/include/lua5.1"
  cp "$tree/src/lua.exe" "$WIN_DEPS/bin/"
  cp "$tree/src/liblua51.dll.a" "$WIN_DEPS/lib/"
  cp "$tree"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h} "$tree/etc/lua.hpp" "$WIN_DEPS/include/lua5.1/"
  cp "$tree/src/lua51.dll" "$WIN_DEPS/bin/"  # last: its presence says the rest is there
}

# win_cmake_dep SOURCE BUILD [cmake options...]: a CMake project built with the toolchain
# and installed into the dependency prefix.
win_cmake_dep() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" -DZUP_WIN_DEPS="$WIN_DEPS" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$WIN_DEPS" "$@" >/dev/null
  cmake --build "$build" -j "$WIN_JOBS" >/dev/null
  cmake --install "$build" >/dev/null
}

# GoogleTest and GoogleMock from the machine's source copy, as static libraries.
win_build_gtest() {
  [ -f "$WIN_DEPS/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  win_cmake_dep /usr/src/googletest "$WIN_SRC/googletest-build" -DBUILD_GMOCK=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-static
}

# win_cmake_configure BUILD [cmake options...]: configures this project's cross build.
win_cmake_configure() {
  local build=$1
  shift
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" -DZUP_WIN_DEPS="$WIN_DEPS" "$@"
}

# The prefix's server is kept running while the tests start many short programs; the
# prefix is made once, with the 24-hour clock as the locale's time format (Wine's English
# default would give "15:24:04 PM" even when the 24-hour clock is forced).
# The server's outputs go nowhere: it outlives the command, and a pipe that it held open
# would never end.
win_prefix_start() {
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/.zup-ready" ]; then
    wineserver -p </dev/null >/dev/null 2>&1
    (cd "$WINEPREFIX" && wineboot -i) </dev/null >/dev/null 2>&1
    local key='HKCU\Control Panel\International'
    wine reg add "$key" /v sTimeFormat /t REG_SZ /d HH:mm:ss /f </dev/null >/dev/null 2>&1
    wine reg add "$key" /v iTime /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1
    win_prefix_stop  # the registry reaches its files when the server ends
    touch "$WINEPREFIX/.zup-ready"
  fi
  # A server that an earlier command left running for the prefix serves on (wineserver -p
  # fails then, with status 2); the program below fails if there is none.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # The first program of a server starts the prefix's services, which keep its outputs:
  # started here, they hold none of a test's pipes open.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
}

# Stops the prefix's server and waits until it and every program of the prefix are gone.
win_prefix_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
