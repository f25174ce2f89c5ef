#!/usr/bin/env bash
# Runs the stand-in game with our version.dll under Wine: lays out a game
# folder as an install has it, runs the game with the given arguments, then
# prints the newest log file and the exit code.
#
#   <game>/Binaries/Win32/              VantorGame.exe, version.dll, the
#                                       online-service library, tarnivelle/
#   <game>/VantorGame/CookedPCConsole/  cooked packages (made here: some larger
#                                       than a 1 MiB read chunk, one empty)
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
bin="$game/Binaries/Win32"
mkdir -p "$bin/tarnivelle/config" "$bin/tarnivelle/game_data"
cp "$build/bin/VantorGame.exe" "$build/game/version.dll" "$build/bin/Pyxtar.Sdk.Cpp.Win32.Client.dll" "$bin/"
dist="$build/dist/tarnivelle"
[ -f "$dist/config/settings.ini" ] && cp "$dist/config/settings.ini" "$bin/tarnivelle/config/"
# TARNIVELLE_LOG_LEVEL (0 = trace ... 6 = off) overrides the configured level.
if [ -n "${TARNIVELLE_LOG_LEVEL:-}" ] && [ -f "$bin/tarnivelle/config/settings.ini" ]; then
  sed -i "s/^level=.*/level=$TARNIVELLE_LOG_LEVEL/" "$bin/tarnivelle/config/settings.ini"
fi
[ -d "$dist/game_data" ] && cp -R "$dist/game_data/." "$bin/tarnivelle/game_data/"
# TARNIVELLE_MODS=<folder>: the run loads the Lua mods of that folder.
if [ -n "${TARNIVELLE_MODS:-}" ]; then
  mkdir -p "$bin/tarnivelle/mods" && cp -R "$TARNIVELLE_MODS/." "$bin/tarnivelle/mods/"
  printf '\n[tarnivelle.lua]\nmods=mods\n' >> "$bin/tarnivelle/config/settings.ini"
fi

# The cooked packages: name and size in bytes. The content check fingerprints
# those its selection takes (VantorGame.upk, *_SF.upk, VS-*.upk, CO-*.upk).
packages="$game/VantorGame/CookedPCConsole"
mkdir -p "$packages/Menus"
while read -r name size; do
  yes "$name" | head -c "$size" > "$packages/$name"
done <<'LIST'
VantorGame.upk 3145733
VS-Arena.upk 1572864
VS-Foundry.upk 1048576
CO-Outpost.upk 204800
CO-Empty.upk 0
Menus/FrontEnd_SF.upk 65536
Engine.u 4096
LIST

wine_session
echo "== running $bin/VantorGame.exe $*"
(cd "$bin" && wine VantorGame.exe "$@")
code=$?

log=$(ls -t "$bin"/tarnivelle/logs/*.log 2>/dev/null | head -n 1)
if [ -n "$log" ]; then
  echo "== log: $log"
  cat "$log"
else
  echo "== no log file under $bin/tarnivelle/logs"
fi
# The system keeps the low eight bits: GuardedMain's -1 arrives as 255.
if [ "$code" -eq 255 ]; then
  echo "== exit code: $code (-1)"
else
  echo "== exit code: $code"
fi
exit "$code"
