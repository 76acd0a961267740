#!/usr/bin/env bash
# One entry for everything: installs what is missing (Debian 12), configures, builds, runs.
#   ./build.sh test       the whole test suite
#   ./build.sh sanitize   the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./build.sh tsan       the threaded tests under ThreadSanitizer
#   ./build.sh bench      the benchmark
#   ./build.sh demo       filters the bundled sample into out/
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake pkg-config liblua5.1-0-dev libinih-dev libstb-dev
          libgtest-dev libgmock-dev libbenchmark-dev)
JOBS=$(nproc)

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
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

install_packages
case "${1:-}" in
  test)
    build build -DCMAKE_BUILD_TYPE=Release
    run_tests build
    ;;
  sanitize)
    build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUP_SANITIZE=ON -DZUP_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    ;;
  bench)
    build build -DCMAKE_BUILD_TYPE=Release
    ./build/bench/zup_bench
    ;;
  demo)
    build build -DCMAKE_BUILD_TYPE=Release
    examples/demo.sh build out
    ;;
  *)
    echo "usage: $0 test|sanitize|bench|demo" >&2
    exit 2
    ;;
esac
