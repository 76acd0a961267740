# codecs.sh - the image codec libraries of zup-host.exe for the 32-bit Windows build, sourced
# by build.sh after windows.sh (bash).
#
# libpng, libjpeg-turbo, libtiff, libwebp and giflib are cross-built as static libraries from
# Debian's own source packages (Debian's patches applied), so the Windows host reads and
# writes image files through the same reference libraries as the Linux one; zlib comes ready
# built for the cross compiler from libz-mingw-w64-dev. Only the libraries are built, no
# tools, tests or documents, and only their headers and archives go into $WIN_DEPS. A stamp
# made from this file's text lets a rebuild skip all of it.

WIN_CODECS_SCRIPT=$(realpath "${BASH_SOURCE[0]}")
WIN_ZLIB=/usr/$WIN_TRIPLE/lib/libz.a

# win_codec_build NAME SOURCE TARGET... -- [cmake options...]: configures SOURCE in
# $WIN_SRC/NAME-build and builds the named targets only; the output goes to a log, shown
# when a step fails.
win_codec_build() {
  local name=$1 source=$2 build=$WIN_SRC/$1-build log=$WIN_SRC/$1-build.log targets=()
  shift 2
  while [ "$1" != "--" ]; do targets+=(--target "$1"); shift; done
  shift
  rm -rf "$build"
  { cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
      -DZUP_WIN_DEPS="$WIN_DEPS" -DCMAKE_INSTALL_PREFIX="$WIN_DEPS" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_SHARED_LIBS=OFF -DZLIB_LIBRARY="$WIN_ZLIB" -DZLIB_INCLUDE_DIR="/usr/$WIN_TRIPLE/include" "$@" &&
    cmake --build "$build" -j "$WIN_JOBS" "${targets[@]}"; } >"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; echo "$name: the build failed, see $log" >&2; return 1; }
}

win_build_png() {
  local tree build=$WIN_SRC/libpng-build
  tree=$(win_apt_source libpng1.6)
  win_codec_build libpng "$tree" png_static -- -DPNG_SHARED=OFF -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF
  cp "$build/libpng16.a" "$WIN_DEPS/lib/libpng.a"
  cp "$tree/png.h" "$tree/pngconf.h" "$build/pnglibconf.h" "$WIN_DEPS/include/"
}

win_build_jpeg() {
  local tree build=$WIN_SRC/libjpeg-build
  tree=$(win_apt_source libjpeg-turbo)
  # No SIMD: it needs an assembler, and the accurate decoder gives the same samples without.
  win_codec_build libjpeg "$tree" jpeg-static -- -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF
  cp "$build/libjpeg.a" "$WIN_DEPS/lib/"
  cp "$tree/jpeglib.h" "$tree/jerror.h" "$tree/jmorecfg.h" "$build/jconfig.h" "$WIN_DEPS/include/"
}

# Every codec of Debian's libtiff that needs no further library, with Deflate and JPEG.
win_build_tiff() {
  local tree build=$WIN_SRC/libtiff-build
  tree=$(win_apt_source tiff)
  win_codec_build libtiff "$tree" tiff -- -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dlibdeflate=OFF -Djbig=OFF -Dlerc=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
    -DJPEG_LIBRARY="$WIN_DEPS/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$WIN_DEPS/include"
  cp "$build/libtiff/libtiff.a" "$WIN_DEPS/lib/"
  cp "$tree/libtiff/tiff.h" "$tree/libtiff/tiffio.h" "$tree/libtiff/tiffvers.h" \
    "$build/libtiff/tiffconf.h" "$WIN_DEPS/include/"
}

win_build_webp() {
  local tree build=$WIN_SRC/libwebp-build
  tree=$(win_apt_source libwebp)
  win_codec_build libwebp "$tree" webp libwebpmux -- -DWEBP_BUILD_ANIM_UTILS=OFF \
    -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_LIBWEBPMUX=ON -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
  cp "$build/libwebp.a" "$build/libwebpmux.a" "$WIN_DEPS/lib/"
  mkdir -p "$WIN_DEPS/include/webp"
  cp "$tree"/src/webp/{decode,encode,types,mux,mux_types}.h "$WIN_DEPS/include/webp/"
}

# giflib has only a Unix makefile: a small CMake project of its library sources stands in.
win_build_gif() {
  local tree project=$WIN_SRC/giflib-project
  tree=$(win_apt_source giflib)
  mkdir -p "$project"
  {
    echo "cmake_minimum_required(VERSION 3.13)"
    echo "project(giflib C)"
    echo "add_library(gif STATIC"
    printf '  %s/%s.c\n' "$tree" dgif_lib "$tree" egif_lib "$tree" gifalloc "$tree" gif_err \
      "$tree" gif_font "$tree" gif_hash "$tree" openbsd-reallocarray "$tree" quantize
    echo ")"
  } >"$project/CMakeLists.txt"
  win_codec_build giflib "$project" gif --
  cp "$WIN_SRC/giflib-build/libgif.a" "$WIN_DEPS/lib/"
  cp "$tree/gif_lib.h" "$WIN_DEPS/include/"
}

win_build_codecs() {
  local stamp=$WIN_DEPS/lib/zup-codecs.stamp key
  key=$(sha256sum <"$WIN_CODECS_SCRIPT" | cut -c1-16)
  [ "$(cat "$stamp" 2>/dev/null)" = "$key" ] && return 0
  [ -f "$WIN_ZLIB" ] || { echo "$WIN_ZLIB is missing (package libz-mingw-w64-dev)" >&2; return 1; }
  mkdir -p "$WIN_DEPS/lib" "$WIN_DEPS/include"
  win_build_png
  win_build_jpeg
  win_build_tiff
  win_build_webp
  win_build_gif
  echo "$key" >"$stamp"
}
