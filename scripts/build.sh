#!/usr/bin/env bash
# Builds version.dll, the stand-ins, tests and benchmarks into build/, and the
# install folder (what a user copies next to the game executable) into
# build/dist/. Expects scripts/setup.sh to have run.
#
# Prints one line when it starts and one when it ends; what CMake and the
# compilers print goes to build.log in the build folder, whose last lines are
# shown when the build fails. With CI=true (or TARNIVELLE_WERROR=ON) a
# warning in the project's own code fails the build.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
[ -f "$TARNIVELLE_DEPS/.complete" ] || { echo "build: dependencies missing; run scripts/setup.sh" >&2; exit 1; }
werror=${TARNIVELLE_WERROR:-OFF}
[ "${CI:-}" != true ] || werror=ON

mkdir -p "$build"
log="$build/build.log"
echo "build: $build (details in $log)"
started=$SECONDS
build_failed() {
  echo "build: failed: $1; the last lines of $log:" >&2
  # The compilers' progress lines say nothing about the failure.
  grep -v '^\[ *[0-9]*%\] \(Building\|Linking\|Built\|Generating\)' "$log" | tail -n 40 | sed 's/^/  | /' >&2
  exit 1
}
{
  echo "build.sh, $(date)"
  echo "== configuring"
} >"$log"
# The compiler cache, when it is there (scripts/setup.sh installs it), unless
# the environment names a launcher of its own: a second build of the same
# sources then takes little more than its links. Precompiled headers are
# cached only with this sloppiness (their .gch is made at build time).
launcher=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}${CMAKE_C_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# Paths inside the source tree are hashed relative to it, and the build
# folder's own path not at all, so a fresh clone elsewhere (as CI makes)
# finds what an earlier clone compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$TARNIVELLE_ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# -Werror changes no object, so a build with it (CI's) and one without share
# their objects. The cache replays a compile's warnings but reports success,
# so the warnings that -Werror would have made fatal are checked in the log
# below instead: a cached object can never let one through.
export CCACHE_IGNOREOPTIONS="${CCACHE_IGNOREOPTIONS:+$CCACHE_IGNOREOPTIONS }-Werror"
cmake -S "$TARNIVELLE_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$TARNIVELLE_ROOT/cmake/toolchain-i686-mingw.cmake" \
  -DTARNIVELLE_DEPS="$TARNIVELLE_DEPS" -DTARNIVELLE_WERROR="$werror" "${launcher[@]}" >>"$log" 2>&1 \
  || build_failed "configuring"
echo "== building" >>"$log"
# TARNIVELLE_JOBS limits the compilers run at once (default: one per core).
cmake --build "$build" -j"${TARNIVELLE_JOBS:-$(nproc)}" >>"$log" 2>&1 || build_failed "compiling"
# The compilers' warnings (GCC's "<file>:<line>:<column>: warning:" and
# those of the compiler itself, "cc1plus: warning:"); the linker's and make's
# are no compiler's and -Werror never made them fatal.
compiler_warnings() {
  grep -E '^([^ :][^:]*:[0-9]+:[0-9]+|<command-line>|cc1|cc1plus|i686-w64-mingw32-[a-z+]+(-posix)?): warning: ' "$log" || true
}
warnings=$(compiler_warnings | wc -l)
if [ "$werror" = ON ] && [ "$warnings" != 0 ]; then
  # Only a compile the cache served can get here: a compile it runs fails
  # at its first warning.
  echo "build: failed: $warnings warnings in the project's own code, which -Werror makes errors:" >&2
  compiler_warnings | head -n 40 | sed 's/^/  | /' >&2
  exit 1
fi
echo "== installing into $build/dist" >>"$log"
rm -rf "$build/dist"
cmake --install "$build" --prefix "$build/dist" >>"$log" 2>&1 || build_failed "installing"
echo "build: done in $((SECONDS - started)) s$([ "$warnings" = 0 ] || echo ", $warnings warnings (see the log)")"
