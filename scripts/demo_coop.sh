#!/usr/bin/env bash
# Co-op as the player sees it: runs the stand-in game with its scripted
# co-op session ("-coop") and prints the session's account. Expects the
# build of the main job.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
echo "== co-op: bots on two maps, the server browser, the join guide, a matinee's end on a joining client"
TARNIVELLE_LOG_LEVEL=${TARNIVELLE_LOG_LEVEL:-2} bash "$here/run_game.sh" -coop -frames=20 | grep -E '^\[coop\]|exit code|client_(coop|qol_add_jointutorial)|common_core_fix_addbots'
