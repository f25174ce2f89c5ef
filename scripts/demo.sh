#!/usr/bin/env bash
# The main job: sets up the machine, builds version.dll, its install folder
# and the stand-in game, then runs the game under Wine with our version.dll
# and prints the log and the exit code.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bash "$here/setup.sh"
source "$here/env.sh"
bash "$here/build.sh"
wine_session
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
echo "== install folder ($build/dist)"
(cd "$build/dist" && find . -type f | sort)
echo "== forwarding: version.dll loaded from the program's folder, as the game loads it"
wine "$build/game/forwardcheck.exe"
echo
# Trace level, so the whole start-up and release shows.
export TARNIVELLE_LOG_LEVEL=0
bash "$here/run_game.sh" -frames=30
bash "$here/demo_fingerprint.sh"
bash "$here/demo_menus.sh"
bash "$here/demo_join.sh"
bash "$here/demo_coop.sh"
bash "$here/demo_ctf.sh"
bash "$here/demo_lua.sh"
