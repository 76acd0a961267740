#!/usr/bin/env bash
# One entry for everything: installs what is missing (Debian 12), configures, builds, runs.
#   ./build.sh test       the whole test suite
#   ./build.sh sanitize   the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./build.sh tsan       the threaded tests under ThreadSanitizer
#   ./build.sh scalar     the engine's and the plug-in's tests on the scalar row path alone
#   ./build.sh bench      the benchmark, then the whole command lines (bench/command_lines.sh)
#                         and the Lua module under LuaJIT beside zup-host (bench/lua_module.sh)
#   ./build.sh demo       filters the bundled sample into out/
#   ./build.sh package    the Debian package build/zup-filter_<version>_<arch>.deb
#   ./build.sh install-check  the installed form: a prefix, its consumers, the package
#   ./build.sh windows    the 32-bit Windows DLL in build-win/, every test run under Wine
#   ./build.sh fuzz [SECONDS]  each fuzz target for SECONDS (default 60) on its corpus
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake pkg-config liblua5.1-0-dev libinih-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang libomp-dev)
# The Debian package: CPack finds its dependencies with dpkg-shlibdeps, which needs file.
PACKAGES+=(file)
# zup-host's image files: the reference codec libraries.
PACKAGES+=(libpng-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev libgif-dev)
# GNU parallel: the README's command that spreads files over machines, tested with this one.
PACKAGES+=(parallel)
# The Lua module: the stock interpreters that load it, busted for its tests, LuaRocks.
PACKAGES+=(lua5.1 luajit lua-busted luarocks)
# libFuzzer and clang's sanitizer runtimes (the fuzz targets, ThreadSanitizer).
PACKAGES+=(libclang-rt-14-dev)
JOBS=$(nproc)

# Runs a command as root: through sudo for a user, as it is for root.
as_root() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# install_packages PACKAGE...: installs those of them that are missing, waiting for another
# apt-get that holds the lock rather than failing.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  as_root apt-get -o DPkg::Lock::Timeout=900 update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=900 \
    --no-install-recommends "${missing[@]}"
}

# build DIR [cmake options...]
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$JOBS" --timeout 600
}

# OpenCV is the benchmark's peer, never a dependency of the library or its tests.
if [ "${1:-}" = bench ]; then PACKAGES+=(libopencv-dev); fi
install_packages "${PACKAGES[@]}"
case "${1:-}" in
  test)
    build build -DCMAKE_BUILD_TYPE=Release
    run_tests build
    ;;
  sanitize)
    build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUP_SANITIZE=ON -DZUP_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    ;;
  scalar)
    # A ZUP_SCALAR build has no vectorised row filter at all: the tables run the scalar one.
    cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DZUP_SCALAR=ON -DZUP_BUILD_BENCH=OFF
    cmake --build build-scalar -j "$JOBS" --target filter_tests plugin_tests zup_Filter
    ./build-scalar/tests/filter/filter_tests
    ./build-scalar/tests/plugin/plugin_tests
    ;;
  tsan)
    # clang with LLVM's OpenMP runtime: its archer tool tells ThreadSanitizer how the
    # parallel region, the worksharing loop and the critical section order the threads
    # (GCC's libgomp is not instrumented, so its critical section would look like no lock).
    archer="$(dirname "$(dirname "$(clang -print-resource-dir)")")/libarcher.so"
    [ -f "$archer" ] || { echo "$archer is missing (package libomp-dev)" >&2; exit 1; }
    cmake -S . -B build-tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUP_TSAN=ON -DZUP_BUILD_BENCH=OFF
    cmake --build build-tsan -j "$JOBS" --target filter_tests plugin_tests foreign_host zup_Filter \
      host_tests zup-host
    export OMP_NUM_THREADS=4 OMP_TOOL_LIBRARIES="$archer" ARCHER_OPTIONS=verbose=1
    export TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=1:allocator_may_return_null=1
    # The engine's tables run on the row workers too.
    ./build-tsan/tests/filter/filter_tests
    # The eight-thread stress test stays out: its comment says why.
    ZUP_BUILD_DIR="$PWD/build-tsan" ./build-tsan/tests/plugin/plugin_tests \
      --gtest_filter=-FilterStress.* 2>&1 |
      tee build-tsan/plugin_tests.log
    ./build-tsan/tests/plugin/foreign_host build-tsan/libzup_Filter.so
    # zup-host's own threads: the streamed pipeline (reader, a thread a filter, writer) and
    # the batch's workers lent to the rows, in process and in the zup-host runs these tests
    # start. A report in a zup-host run may end in an exit status a test expects, so every
    # report also goes to a file of its own, and any such file fails the run.
    rm -f build-tsan/host-tsan.*
    TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$PWD/build-tsan/host-tsan" \
      ./build-tsan/tests/host/host_tests --gtest_filter='FilterFileTest.*'
    if ls build-tsan/host-tsan.* >/dev/null 2>&1; then cat build-tsan/host-tsan.*; exit 1; fi
    # Without archer every report would be a guess: make sure it took part.
    grep -q "Archer detected OpenMP application with TSan" build-tsan/plugin_tests.log
    ;;
  bench)
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZUP_BUILD_BENCH=ON
    cmake --build build-bench -j "$JOBS" --target zup_bench zup-host zup_Filter zup_Filter_module
    ./build-bench/bench/zup_bench
    bench/command_lines.sh build-bench
    bench/lua_module.sh build-bench
    ;;
  demo)
    build build -DCMAKE_BUILD_TYPE=Release
    examples/demo.sh build out
    ;;
  package)
    build build -DCMAKE_BUILD_TYPE=Release
    (cd build && cpack)
    ;;
  install-check)
    build build -DCMAKE_BUILD_TYPE=Release
    (cd build && cpack)
    tests/install/check.sh build build/zup-filter_*.deb
    ;;
  windows)
    # cmake/windows/windows.sh keeps the Windows dependencies and the Wine prefix in build-win/.
    source cmake/windows/windows.sh
    win_install_packages
    win_build_lua
    win_build_gtest
    source cmake/windows/codecs.sh  # the image codec libraries of zup-host.exe
    win_build_codecs
    win_cmake_configure build-win -DCMAKE_BUILD_TYPE=Release -DZUP_BUILD_BENCH=OFF
    cmake --build build-win -j "$JOBS"
    trap win_prefix_stop EXIT
    win_prefix_start
    run_tests build-win
    ;;
  fuzz)
    # Every target of tests/fuzz runs on its seeds (tests/fuzz/corpus/NAME) and what it
    # found before (build-fuzz/corpus/NAME); a crash, leak, sanitizer report or timeout
    # stops the run, its input kept in build-fuzz/findings/.
    seconds=${2:-60}
    cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUP_FUZZ=ON -DZUP_BUILD_BENCH=OFF
    targets=()
    for seeds in tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
    cmake --build build-fuzz -j "$JOBS" --target "${targets[@]/#/fuzz_}"
    mkdir -p build-fuzz/findings
    for target in "${targets[@]}"; do
      mkdir -p "build-fuzz/corpus/$target"
      echo "== fuzz_$target for $seconds s"
      "./build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target-" \
        "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target"
    done
    ;;
  *)
    echo "usage: $0 test|sanitize|tsan|scalar|bench|demo|package|install-check|windows|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
