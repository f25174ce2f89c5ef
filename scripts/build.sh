#!/usr/bin/env bash
# Builds version.dll, the stand-ins, tests and benchmarks into build/, and the
# install folder (what a user copies next to the game executable) into
# build/dist/. Expects scripts/setup.sh to have run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
[ -f "$TARNIVELLE_DEPS/.complete" ] || { echo "build: dependencies missing; run scripts/setup.sh" >&2; exit 1; }
cmake -S "$TARNIVELLE_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$TARNIVELLE_ROOT/cmake/toolchain-i686-mingw.cmake" \
  -DTARNIVELLE_DEPS="$TARNIVELLE_DEPS" >/dev/null
# TARNIVELLE_JOBS limits the compilers run at once (default: one per core).
cmake --build "$build" -j"${TARNIVELLE_JOBS:-$(nproc)}"
rm -rf "$build/dist"
cmake --install "$build" --prefix "$build/dist" >/dev/null
