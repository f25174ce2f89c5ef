#!/usr/bin/env bash
# The join road: a local HTTPS backend with a certificate authority made for
# the run, the stand-in game waiting in its main menu, and the launcher
# stand-in writing a join URL into the game's pipe. Shows the backend's
# request, the listing and the join the game received.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
source "$here/join_road.sh"
join_build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
join_game=${TARNIVELLE_GAME_DIR:-$join_build/vantor}
join_work=$(mktemp -d)
join_token="demo-session-token-not-for-logs-42"
guid=0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d
trap 'join_cleanup; rm -rf "$join_work"' EXIT

echo "== join road: backend, game and launcher"
wine_session
join_layout 1 || exit 1
join_backend_start 180 "$guid" || exit 1
tr -d '\r' <"$join_work/backend.out" | grep "^backend: https"
join_game_start "$join_work/game.out" -join -join-wait=90000 -frames=100000
join_wait_for "$join_work/game.out" "waiting for a launcher" 1 180 "$join_game_pid"
join_launch "tarnivelle://server/$guid"
join_wait_exit "$join_game_pid" 120
tr -d '\r' <"$join_work/game.out" | grep "^game:"
join_wait_for "$join_work/backend.out" "GET" 1 10
tr -d '\r' <"$join_work/backend.out" | grep "GET"
log=$(join_log)
[ -n "$log" ] && grep -E "IPC|HTTP|Joining|Initializing. URI" "$log"
if grep -q "$join_token" "$log"; then echo "== the session token is in the log"; exit 1; fi
echo "== the session token appears in no log line"
