#!/usr/bin/env bash
# The mech-selection menu under a server restriction, as the player sees it:
# runs the stand-in game with its scripted menu session ("-menus") and prints
# the session's account. Expects the build of the main job.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
echo "== menus: the mech-selection menu with a server restriction, then without"
TARNIVELLE_LOG_LEVEL=${TARNIVELLE_LOG_LEVEL:-2} bash "$here/run_game.sh" -menus -frames=20 | grep -E '^\[menus\]|exit code|client_(mechselect|mechmenu|internals_unlock|qol_fix_ultrawide)'
