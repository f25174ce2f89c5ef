# The join roads' pieces, each a process of its own as on a player's
# machine: a game folder, the local HTTPS backend with a certificate
# authority made for the run, the stand-in game waiting in its main menu,
# and the launcher stand-in writing into the game's pipe. Sourced (after
# env.sh and game_folder.sh) by the join road (scripts/roads/join.sh) and
# the join stress road (scripts/roads/join_stress.sh).
#
# A road begins with join_road_begin, which sets join_build (the build
# folder), join_work (a folder of the run's own files) and join_game (the
# game folder), and ends with join_road_end.
# Every wait polls with a time limit and gives up early when the process it
# waits for has ended; join_cleanup ends whatever is still running.

join_game_pid=
join_backend_pid=

# join_running <pid>: true while that process of ours runs.
join_running() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null
}

# join_count <file> <extended regex>: lines of the file that match.
join_count() {
  { tr -d '\r' <"$1"; } 2>/dev/null | grep -cE -- "$2"
}

# join_wait_for <file> <extended regex> <count> <seconds> [pid]: waits until
# the file holds at least <count> matching lines. False at the time limit,
# or when <pid> has ended without them.
join_wait_for() {
  local file=$1 pattern=$2 count=$3 seconds=$4 pid=${5:-} end=$((SECONDS + $4))
  while [ "$(join_count "$file" "$pattern")" -lt "$count" ]; do
    if [ "$SECONDS" -ge "$end" ]; then return 1; fi
    if [ -n "$pid" ] && ! join_running "$pid"; then
      [ "$(join_count "$file" "$pattern")" -ge "$count" ]
      return
    fi
    sleep 0.2
  done
}

# join_wait_exit <pid> <seconds>: waits for a process of ours to end.
join_wait_exit() {
  local end=$((SECONDS + $2))
  while join_running "$1"; do
    if [ "$SECONDS" -ge "$end" ]; then return 1; fi
    sleep 0.2
  done
  wait "$1" 2>/dev/null
  return 0
}

# join_layout [log level]: lays out the game folder as an install has it
# (scripts/game_folder.sh), with that log level.
join_layout() {
  game_layout "$join_build" "$join_game" "${1:-}" || return 1
  join_bin=$(game_bin "$join_game")
  join_settings="$join_bin/tarnivelle/config/settings.ini"
}

# join_backend_start <seconds> [raw:]<guid>[=<file>]...: starts the
# backend (its output in $join_work/backend.out), waits for its address and
# names its CA in the game's settings. Sets join_uri and join_ca, and
# join_raw_uri (the plain HTTP server of the raw: answers). The backend
# tells for each request whether it carried $join_token.
join_backend_start() {
  TARNIVELLE_BACKEND_TOKEN=$join_token wine "$join_build/bin/test_backend_server.exe" "$(winepath -w "$join_work")" "$@" \
    >"$join_work/backend.out" 2>&1 &
  join_backend_pid=$!
  join_wait_for "$join_work/backend.out" "^backend: https" 1 180 "$join_backend_pid" || {
    echo "join road: the backend did not start" >&2
    cat "$join_work/backend.out" >&2
    return 1
  }
  local line
  line=$(tr -d '\r' <"$join_work/backend.out" | grep -m1 "^backend: https")
  join_uri=$(echo "$line" | sed 's/^backend: \([^ ]*\) ca=.*/\1/')
  join_ca=$(echo "$line" | sed 's/.* ca=//')
  join_raw_uri=$(tr -d '\r' <"$join_work/backend.out" | sed -n 's/^backend: raw //p' | head -n 1)
  printf '\n[tarnivelle.backend]\nca_file=%s\n' "$join_ca" >>"$join_settings"
}

# join_game_start <output file> <argument>...: starts the stand-in game in
# its folder, told the backend's address and the session token $join_token
# as its online-service library would know them. Sets join_game_pid.
join_game_start() {
  local out=$1
  shift
  (cd "$join_bin" && PYXTAR_STANDIN_SERVICE_URI=$join_uri PYXTAR_STANDIN_TOKEN=$join_token exec wine VantorGame.exe "$@") \
    >"$out" 2>&1 &
  join_game_pid=$!
}

# join_launch <url | --file=<message file>>: the launcher stand-in, once;
# its output goes to $join_work/launcher.out too.
join_launch() {
  local out
  out=$(wine "$join_build/bin/TarnivelleLauncher.exe" "$@" 2>&1 | tr -d '\r')
  echo "$out" >>"$join_work/launcher.out"
  echo "$out"
  [[ "$out" == "launcher: sent"* ]]
}

# join_threads <pid>: the threads a process of ours has now; 0 once it ended.
join_threads() {
  local tasks=(/proc/"$1"/task/*)
  if [ -e "${tasks[0]}" ]; then echo "${#tasks[@]}"; else echo 0; fi
}

# join_count_threads <pid> <file>: writes the process's thread count into
# the file every half second until it ends; run in the background.
join_count_threads() {
  while join_running "$1"; do
    join_threads "$1" >>"$2"
    sleep 0.5
  done
}

# join_log: the newest log file of the game folder.
join_log() {
  game_log "$join_game"
}

# join_cleanup: ends the backend (through its stop file) and any process
# of ours still running.
join_cleanup() {
  touch "$join_work/stop"
  join_wait_exit "$join_backend_pid" 30 || kill "$join_backend_pid" 2>/dev/null
  if join_running "$join_game_pid"; then kill "$join_game_pid" 2>/dev/null; fi
  local pid
  for pid in "$join_backend_pid" "$join_game_pid"; do
    join_wait_exit "$pid" 10 || kill -KILL "$pid" 2>/dev/null
  done
}

# ------------------------------------------------------------ a join road
# Inside a road of scripts/roads.sh (road_work, road_say, fail, check).

join_token="e2e-session-7f3a9c1d5b2e8046aa"
join_prefix="tarnivelle://server/"
join_joined="^game: JoinOnlineGame "
join_requests="^backend: GET "
# The game's windows and pipe come up slowly under the emulator; this only
# bounds a hang.
join_patience=240
join_game_args=(-join -join-wait=$((3 * join_patience * 1000)) -frames=100000000)

# join_road_begin: the road's folders and its game folder, laid out;
# whatever the road starts ends with it.
join_road_begin() {
  join_build=$road_build
  join_game="$road_work/game"
  join_work="$road_work/work"
  mkdir -p "$join_work"
  trap 'join_cleanup' EXIT
  join_layout 0 || join_fatal "no game folder"
}

# join_fatal <what>: the road cannot go on; shows what the processes printed.
join_fatal() {
  road_say "FAIL: $*"
  local out log
  for out in "$join_work"/*.out; do
    road_say "---- $(basename "$out")"
    road_say "$(tr -d '\r' <"$out" | tail -n 40)"
  done
  log=$(join_log)
  [ -n "$log" ] && road_say "---- log" && road_say "$(tail -n 60 "$log")"
  exit 1
}

# join_requests_since <count>: the paths the backend was asked for after
# the first <count> requests, one a line.
join_requests_since() {
  tr -d '\r' <"$join_work/backend.out" | grep -E "$join_requests" | tail -n +$(($1 + 1)) | sed 's/^backend: GET //'
}

# join_run_done <run>: the game of that run has ended; its log moves aside.
join_run_done() {
  join_wait_exit "$join_game_pid" "$join_patience" || join_fatal "$1: the game did not end"
  mkdir -p "$join_work/logs/$1"
  mv "$join_bin"/tarnivelle/logs/*.log "$join_work/logs/$1/" 2>/dev/null
}

# join_start_at_menu <run> [argument]...: the game of that run started (its
# output in <run>.out) and waiting in its main menu.
join_start_at_menu() {
  local run=$1
  shift
  join_game_start "$join_work/$run.out" "${join_game_args[@]}" "$@"
  join_wait_for "$join_work/$run.out" "waiting for a launcher" 1 "$join_patience" "$join_game_pid" ||
    join_fatal "$run: the game did not reach its main menu"
}

# join_joins_demo <run> <guid>: the game of that run joins the backend's
# demo listing of that server, alone, and ends.
join_joins_demo() {
  join_wait_for "$join_work/$1.out" "$join_joined" 1 "$join_patience" "$join_game_pid" || fail "$1: no join arrived"
  join_run_done "$1"
  check "$1: the join" "game: JoinOnlineGame Guid=$2 ServerName=Demo Arena Map=CO-Outpost Endpoint=127.0.0.1:7777 MatchState=1" \
    "$(tr -d '\r' <"$join_work/$1.out" | grep "$join_joined")"
}

# join_road_end <requests>: the backend stops; the logs recorded that many
# requests answered, so a session token in them would show, and no log line
# and no output line of any process holds it.
join_road_end() {
  touch "$join_work/stop"
  join_wait_for "$join_work/backend.out" "^backend: done" 1 60 "$join_backend_pid" || fail "the backend did not end"
  check "logged requests" "$1" "$(cat "$join_work"/logs/*/*.log | grep -c "\[HTTP\]\[GET\] .*/api/gameServerListings/.* - 200 OK")"
  local leaks
  leaks=$(grep -rlF -- "$join_token" "$join_work" "$join_bin/tarnivelle/logs" 2>/dev/null)
  check "files holding the session token (logs and every process's output)" "" "$leaks"
  [ "$road_failures" -eq 0 ] || join_fatal "$road_failures checks failed"
}
