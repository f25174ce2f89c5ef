#!/usr/bin/env bash
# Runs the stand-in game with our version.dll under Wine: lays out a game
# folder (the game, version.dll, the online-service library and the
# tarnivelle folder from the install folder), runs it with the given
# arguments, then prints the newest log file and the exit code.
#
#   TARNIVELLE_BUILD=<build folder> scripts/run_game.sh [-frames=<n>] ...
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
game=${TARNIVELLE_GAME_DIR:-$build/vantor}

for file in bin/VantorGame.exe game/version.dll bin/Pyxtar.Sdk.Cpp.Win32.Client.dll; do
  [ -f "$build/$file" ] || { echo "run_game: $build/$file is missing; build first" >&2; exit 2; }
done

rm -rf "$game"
mkdir -p "$game/tarnivelle/config" "$game/tarnivelle/game_data"
cp "$build/bin/VantorGame.exe" "$build/game/version.dll" "$build/bin/Pyxtar.Sdk.Cpp.Win32.Client.dll" "$game/"
dist="$build/dist/tarnivelle"
[ -f "$dist/config/settings.ini" ] && cp "$dist/config/settings.ini" "$game/tarnivelle/config/"
# TARNIVELLE_LOG_LEVEL (0 = trace ... 6 = off) overrides the configured level.
if [ -n "${TARNIVELLE_LOG_LEVEL:-}" ] && [ -f "$game/tarnivelle/config/settings.ini" ]; then
  sed -i "s/^level=.*/level=$TARNIVELLE_LOG_LEVEL/" "$game/tarnivelle/config/settings.ini"
fi
[ -d "$dist/game_data" ] && cp -R "$dist/game_data/." "$game/tarnivelle/game_data/"

wine_session
echo "== running $game/VantorGame.exe $*"
(cd "$game" && wine VantorGame.exe "$@")
code=$?

log=$(ls -t "$game"/tarnivelle/logs/*.log 2>/dev/null | head -n 1)
if [ -n "$log" ]; then
  echo "== log: $log"
  cat "$log"
else
  echo "== no log file under $game/tarnivelle/logs"
fi
# The system keeps the low eight bits: GuardedMain's -1 arrives as 255.
if [ "$code" -eq 255 ]; then
  echo "== exit code: $code (-1)"
else
  echo "== exit code: $code"
fi
exit "$code"
