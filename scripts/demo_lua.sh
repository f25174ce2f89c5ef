#!/usr/bin/env bash
# A Lua mod in the game: runs the stand-in game with the sample mod of the
# install folder switched on and its scripted match ("-luagame"), and prints
# the match before and after the mod acted, with the mod's own lines.
# Expects the build of the main job.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
echo "== lua: the sample mod hooks the start of a match and calls vntr.server"
TARNIVELLE_MODS="$build/dist/tarnivelle/mods" TARNIVELLE_LOG_LEVEL=${TARNIVELLE_LOG_LEVEL:-2} \
  bash "$here/run_game.sh" -luagame -frames=20 |
  grep -E '^\[luagame\]|exit code|LoadMod: Loaded|Mods folder|LUA \(|LUABIND'
