#!/usr/bin/env bash
# The main job: sets up the machine, builds version.dll and its install
# folder, and runs it under Wine.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bash "$here/setup.sh"
source "$here/env.sh"
bash "$here/build.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
echo "== install folder ($build/dist)"
(cd "$build/dist" && find . -type f | sort)
echo "== forwarding: version.dll loaded from the program's folder, as the game loads it"
wine "$build/bin/forwardcheck.exe"
