#!/usr/bin/env bash
# A server login as the engine makes it, with the content check in place:
# runs the stand-in game with its login ("-login=<host>"), once with a
# challenge of the extended form, whose login carries the proof of the game's
# packages, and once with a challenge of the engine's own form, which closes
# the connection. Expects the build of the main job.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export TARNIVELLE_LOG_LEVEL=1
echo "== content check: a login with a challenge of the extended form"
bash "$here/run_game.sh" -frames=5 -login=203.0.113.5 | grep -E '^login:|ContentCheck|exit code'
echo "== content check: a login with a challenge of the engine's own form"
bash "$here/run_game.sh" -frames=5 -login=203.0.113.5 -challenge=5eC0FD5a | grep -E '^login:|ContentCheck|exit code'
exit 0
