#!/usr/bin/env bash
# The roads: each starts the stand-in game with our version.dll (and, for
# the joins, the backend and the launcher stand-in) and checks what the
# player would see. One road is one ctest entry (tests/roads). The demo runs
# the main job's roads; the tests also run the stress roads, which show what
# the game withstands rather than what a player sees. Each road's checks live
# in scripts/roads/.
#
#   bash scripts/roads.sh [--verbose] <build folder> [road...]
#
# Without roads named, the main job's roads run. Prints one line per road
# (with --verbose, every check as well) and exits non-zero when any road
# fails.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
source "$here/game_folder.sh"
source "$here/join_road.sh"
for road_file in "$here"/roads/*.sh; do source "$road_file"; done

# The main job's roads, which run when none is named, and the stress roads,
# which run only when named.
all_roads=(menus join ctf coop lua fingerprint shop qol content content_files refusals)
stress_roads=(join_stress)

road_verbose=0
if [ "${1:-}" == "--verbose" ]; then road_verbose=1; shift; fi
road_build=$(cd "${1:?build folder}" && pwd)
shift
roads=("$@")
[ ${#roads[@]} -eq 0 ] && roads=("${all_roads[@]}")

# ------------------------------------------------------------ the checks
# Inside a road (a subshell of its own): road_work is the road's folder,
# road_failures its count of failed checks.

road_say() {
  if [ "$road_verbose" -eq 1 ]; then echo "$*"; else echo "$*" >>"$road_work/checks.txt"; fi
}

# fail <what>: one failed check.
fail() {
  road_say "FAIL: $*"
  road_failures=$((road_failures + 1))
}

# check <what> <expected> <actual>: the two are the same text (lines and
# all); a difference is shown line by line.
check() {
  if [ "$2" == "$3" ]; then
    road_say "ok: $1"
  else
    fail "$1:"
    road_say "$(diff <(echo "$2") <(echo "$3") | sed -n 's/^</  expected:/p; s/^>/  got:     /p')"
  fi
}

# check_match <what> <extended regex> <actual>: the whole text matches.
check_match() {
  if [[ "$3" =~ ^$2$ ]]; then road_say "ok: $1"; else fail "$1: [$3] does not match [$2]"; fi
}

# road_game <run> <log level> <argument>...: lays out a fresh game folder,
# runs the game there and keeps its output and log as <run>.out and
# <run>.log in the road's folder. Sets road_code (the exit code), road_out
# and road_log (those two files).
road_game() {
  local run=$1 level=$2
  shift 2
  local game="$road_work/game"
  game_layout "$road_build" "$game" "$level" "${road_mods:-}" || { fail "$run: no game folder"; return 1; }
  # road_prepare: a function that changes the game folder before the run.
  [ -z "${road_prepare:-}" ] || "$road_prepare" "$game" || { fail "$run: the game folder was not prepared"; return 1; }
  game_run "$game" "$road_work/$run.out" "$@"
  road_code=$?
  road_out="$road_work/$run.out"
  road_log="$road_work/$run.log"
  local log
  log=$(game_log "$game")
  if [ -n "$log" ]; then tr -d '\r' <"$log" >"$road_log"; else : >"$road_log"; fi
  road_box_ends "$run" "$road_out"
}

# road_box_ends <run> <output file>: a message box ended the game (the
# stand-in game prints it and ends at once): the road fails here, with the
# box's title and text, as nothing after it can be checked.
road_box_ends() {
  local box
  box=$(session box "$2")
  [ -z "$box" ] && return 0
  fail "$1: the game showed a message box and ended:"
  road_say "$(echo "$box" | sed 's/^/  /')"
  exit 1
}

# session <tag> [file]: the lines a scripted session printed ("[<tag>] ..."),
# without the tag.
session() {
  tr -d '\r' <"${2:-$road_out}" | sed -n "s/^\[$1\] //p"
}

# log_messages <extended regex> [file]: the message part of the log lines
# that match.
log_messages() {
  grep -E -- "$1" "${2:-$road_log}" | sed 's/^\([^|]*|| \)\{3\}//'
}

# run_road <road>: one road in a subshell; prints its line.
run_road() {
  local road=$1
  road_work="$road_build/roads/$road"
  rm -rf "$road_work" && mkdir -p "$road_work"
  if ! declare -F "road_$road" >/dev/null; then
    echo "road $road: no such road (roads: ${all_roads[*]} ${stress_roads[*]})"
    return 1
  fi
  (
    road_failures=0
    "road_$road"
    exit $((road_failures > 0 ? 1 : 0))
  )
  local code=$?
  if [ "$code" -eq 0 ]; then
    echo "road $road: passed"
  else
    echo "road $road: FAILED"
    [ "$road_verbose" -eq 0 ] && grep -v '^ok: ' "$road_work/checks.txt" 2>/dev/null | sed 's/^/    /'
  fi
  return "$code"
}

wine_session
failed=0
for road in "${roads[@]}"; do
  run_road "$road" || failed=$((failed + 1))
done
exit $((failed > 0 ? 1 : 0))
