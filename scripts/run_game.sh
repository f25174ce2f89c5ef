#!/usr/bin/env bash
# Runs the stand-in game with our version.dll under Wine in a game folder
# laid out as an install has it (scripts/game_folder.sh), with the given
# arguments, then prints the game's output, the newest log file and the exit
# code.
#
#   TARNIVELLE_BUILD=<build folder> scripts/run_game.sh [-frames=<n>] ...
#
# TARNIVELLE_LOG_LEVEL (0 = trace ... 6 = off) overrides the configured
# level; TARNIVELLE_MODS=<folder> loads the Lua mods of that folder.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
source "$here/game_folder.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
game=${TARNIVELLE_GAME_DIR:-$build/vantor}

game_layout "$build" "$game" "${TARNIVELLE_LOG_LEVEL:-}" "${TARNIVELLE_MODS:-}" || exit
wine_session
echo "== running $(game_bin "$game")/VantorGame.exe $*"
game_run "$game" "$game/output.txt" "$@"
code=$?
tr -d '\r' <"$game/output.txt"

log=$(game_log "$game")
if [ -n "$log" ]; then
  echo "== log: $log"
  cat "$log"
else
  echo "== no log file under $(game_bin "$game")/tarnivelle/logs"
fi
# The system keeps the low eight bits: GuardedMain's -1 arrives as 255.
if [ "$code" -eq 255 ]; then
  echo "== exit code: $code (-1)"
else
  echo "== exit code: $code"
fi
exit "$code"
