#!/usr/bin/env bash
# The main job: sets up the machine, builds version.dll, its install folder
# and the stand-in game, shows the install folder and the forwarding of the
# system's version.dll, then runs every road of the main job (the stand-in
# game with our version.dll, scripts/roads.sh): one line per road, the
# failed checks under a road that fails. Exits non-zero when a road fails.
# ctest runs the same roads (tests/roads), and the stress roads besides.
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
echo "== the roads (each one's checks and the game's output: $build/roads/<road>/)"
bash "$here/roads.sh" "$build"
