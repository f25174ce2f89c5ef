# Shared settings for the project's scripts. Sourced, not run.
TARNIVELLE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARNIVELLE_CACHE=${TARNIVELLE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnivelle}
# Bump a version here and the dependencies are rebuilt into a new folder.
TARNIVELLE_DEPS_STAMP="openssl-3.0_sodium-1.0.18_lua-5.4.4_httplib-0.18.7_sol2-3.5_gtest-1.12_bench-1.7_r1"
TARNIVELLE_DEPS="$TARNIVELLE_CACHE/deps/$TARNIVELLE_DEPS_STAMP"
export WINEPREFIX=${WINEPREFIX:-$TARNIVELLE_CACHE/wineprefix-win32}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-version=n,b;mscoree,mshtml=;winemenubuilder.exe=d}
# Wine's server runs natively even where the 32-bit loader is emulated.
[ -x /usr/lib/wine/wineserver64 ] && export WINESERVER=/usr/lib/wine/wineserver64

# Starts Wine's server for a whole run and lets the session's own services
# come up before any of our programs: many first processes starting at once
# can hang while the session is still being made under the emulator.
wine_session() {
  wineserver -p 60 2>/dev/null || true  # one may already be running
  wine cmd /c exit 0 >/dev/null 2>&1 || true
}
