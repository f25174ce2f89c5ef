#!/usr/bin/env bash
# The portable core built natively for this machine with clang: its unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz
# targets (scripts/fuzz.sh runs them) and the native benchmarks.
#
#   scripts/native.sh build   configure and build (the default)
#   scripts/native.sh test    build, then run the unit tests
#   scripts/native.sh bench   build, then run the benchmarks and print their ratios
#
# The folder is $TARNIVELLE_NATIVE_BUILD, by default build-native/ in the
# source tree. Needs what scripts/setup.sh installs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_NATIVE_BUILD:-$TARNIVELLE_ROOT/build-native}
action=${1:-build}

command -v clang++ >/dev/null || { echo "native: clang++ is missing; run scripts/setup.sh" >&2; exit 1; }
cmake -S "$TARNIVELLE_ROOT/native" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${TARNIVELLE_JOBS:-$(nproc)}" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log" >&2; exit 1; }

case $action in
  build) ;;
  test) ctest --test-dir "$build" --output-on-failure ;;
  bench)
    "$build/bench_native"
    "$build/bench_native_publish" ;;
  *) echo "native: unknown action '$action' (build, test or bench)" >&2; exit 2 ;;
esac
