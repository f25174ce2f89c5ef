#!/usr/bin/env bash
# The join road: a local HTTPS backend with a certificate authority made for
# the run, the stand-in game waiting in its main menu, and the launcher
# stand-in writing a join URL into the game's pipe. Shows the backend's
# request, the listing and the join the game received.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
game=${TARNIVELLE_GAME_DIR:-$build/vantor}
guid=0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d
work=$(mktemp -d)
trap 'touch "$work/stop"; wait; rm -rf "$work"' EXIT

echo "== join road: backend, game and launcher"
wine_session
# Lays out the game folder (and runs the game for no frames).
bash "$here/run_game.sh" -frames=0 >/dev/null 2>&1
bin="$game/Binaries/Win32"

wine "$build/bin/test_backend_server.exe" "$(winepath -w "$work")" "$guid" 180 >"$work/backend.out" 2>&1 &
for _ in $(seq 1 600); do grep -qs "^backend: https" "$work/backend.out" && break; sleep 0.2; done
line=$(grep "^backend: https" "$work/backend.out" | tr -d '\r')
uri=$(echo "$line" | sed 's/^backend: \([^ ]*\) ca=.*/\1/')
ca=$(echo "$line" | sed 's/.* ca=//')
echo "$line"
printf '\n[tarnivelle.backend]\nca_file=%s\n' "$ca" >>"$bin/tarnivelle/config/settings.ini"
sed -i "s/^level=.*/level=1/" "$bin/tarnivelle/config/settings.ini"
rm -f "$bin"/tarnivelle/logs/*.log

(cd "$bin" && PYXTAR_STANDIN_SERVICE_URI="$uri" PYXTAR_STANDIN_TOKEN="demo-session-token-not-for-logs-42" \
  wine VantorGame.exe -join -join-wait=90000 -frames=100000 >"$work/game.out" 2>&1) &
game_pid=$!
for _ in $(seq 1 600); do grep -qs "waiting for a launcher" "$work/game.out" && break; sleep 0.2; done
wine "$build/bin/TarnivelleLauncher.exe" "tarnivelle://server/$guid"
wait "$game_pid"
tr -d '\r' <"$work/game.out" | grep "^game:"
sleep 0.5
tr -d '\r' <"$work/backend.out" | grep "GET"
log=$(ls -t "$bin"/tarnivelle/logs/*.log 2>/dev/null | head -n 1)
[ -n "$log" ] && grep -E "IPC|HTTP|Joining|Initializing. URI" "$log"
if grep -q "demo-session-token-not-for-logs-42" "$log"; then echo "== the session token is in the log"; exit 1; fi
echo "== the session token appears in no log line"
