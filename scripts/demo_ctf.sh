#!/usr/bin/env bash
# A capture-the-flag match as the player sees it: runs the stand-in game with
# its scripted session ("-ctf") and prints the session's account and the
# capture-the-flag modules loaded. Expects the build of the main job.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
echo "== capture the flag: the versus menu, a match with a flag picked up and captured, the end banner"
TARNIVELLE_LOG_LEVEL=${TARNIVELLE_LOG_LEVEL:-2} bash "$here/run_game.sh" -ctf -frames=20 | grep -E '^\[ctf\]|exit code|_ctf_'
