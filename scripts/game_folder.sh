#!/usr/bin/env bash
# The game folder as an install has it, with our version.dll, and the game
# run in it. Sourced (after env.sh) by everything that runs the stand-in
# game with version.dll: scripts/run_game.sh, the roads (scripts/roads.sh)
# and the join road's pieces; run as a program it only lays out a folder
# (the game-process test copies that one):
#
#   bash scripts/game_folder.sh <build folder> <game folder>
#
#   <game>/Binaries/Win32/              VantorGame.exe, version.dll, the
#                                       online-service library, tarnivelle/
#                                       (the shipped settings and content)
#   <game>/VantorGame/CookedPCConsole/  cooked packages (made here: some larger
#                                       than a 1 MiB read chunk, one empty)

# game_layout <build folder> <game folder> [log level] [mods folder]: lays
# the folder out afresh. The level (0 = trace ... 6 = off) replaces the
# configured one; a mods folder is copied in and switched on.
game_layout() {
  local build=$1 game=$2 level=${3:-} mods=${4:-}
  local file
  for file in bin/VantorGame.exe game/version.dll bin/Pyxtar.Sdk.Cpp.Win32.Client.dll; do
    [ -f "$build/$file" ] || { echo "game folder: $build/$file is missing; build first" >&2; return 2; }
  done
  rm -rf "$game"
  local bin="$game/Binaries/Win32" shipped="$TARNIVELLE_ROOT/dist/tarnivelle"
  mkdir -p "$bin/tarnivelle/config" "$bin/tarnivelle/game_data" || return 2
  cp "$build/bin/VantorGame.exe" "$build/game/version.dll" "$build/bin/Pyxtar.Sdk.Cpp.Win32.Client.dll" "$bin/"
  cp "$shipped/config/settings.ini" "$bin/tarnivelle/config/"
  cp -R "$shipped/game_data/." "$bin/tarnivelle/game_data/"
  [ -n "$level" ] && sed -i "s/^level=.*/level=$level/" "$bin/tarnivelle/config/settings.ini"
  if [ -n "$mods" ]; then
    mkdir -p "$bin/tarnivelle/mods" && cp -R "$mods/." "$bin/tarnivelle/mods/"
    printf '\n[tarnivelle.lua]\nmods=mods\n' >>"$bin/tarnivelle/config/settings.ini"
  fi

  # The cooked packages: name and size in bytes. The content check
  # fingerprints those its selection takes (VantorGame.upk, *_SF.upk,
  # VS-*.upk, CO-*.upk).
  local packages="$game/VantorGame/CookedPCConsole" name size
  mkdir -p "$packages/Menus"
  while read -r name size; do
    yes "$name" | head -c "$size" >"$packages/$name"
  done <<'LIST'
VantorGame.upk 3145733
VS-Arena.upk 1572864
VS-Foundry.upk 1048576
CO-Outpost.upk 204800
CO-Empty.upk 0
Menus/FrontEnd_SF.upk 65536
Engine.u 4096
LIST
  return 0  # "yes" always ends on a closed pipe
}

# game_bin <game folder>: the folder of the executable.
game_bin() {
  echo "$1/Binaries/Win32"
}

# game_run <game folder> <output file> <argument>...: runs the game in its
# folder under Wine, its output (stdout and stderr) into the file, and
# returns its exit code (GuardedMain's -1 arrives as 255; 124 when it had
# not ended after $TARNIVELLE_GAME_PATIENCE seconds, 300 unless set: that
# only bounds a hang, the emulator being slow).
game_run() {
  local game=$1 out=$2
  shift 2
  (cd "$(game_bin "$game")" && exec timeout -k 10 "${TARNIVELLE_GAME_PATIENCE:-300}" wine VantorGame.exe "$@") >"$out" 2>&1
}

# game_log <game folder>: the newest log file of the folder.
game_log() {
  ls -t "$(game_bin "$1")"/tarnivelle/logs/*.log 2>/dev/null | head -n 1
}

if [ "${BASH_SOURCE[0]}" == "$0" ]; then
  set -uo pipefail
  source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/env.sh"
  game_layout "${1:?build folder}" "${2:?game folder}"
fi
