# The join road, each piece a process of its own as on a player's machine:
# the local HTTPS backend, the stand-in game with version.dll, and the
# launcher stand-in (scripts/join_road.sh).
#   - a server URL from the launcher: one listing request carrying the
#     session token, and JoinOnlineGame gets the listing field by field;
#   - match states 0 and 3 open the rollover dialog instead of a join;
#   - a launcher that connects and writes nothing is cut off, and the one
#     behind it joins;
#   - a join written while the first lookup's handshake is dripped a byte
#     a second supersedes it at once: it joins while the drip still runs,
#     the dripped connection is let go of, and the game ends on time;
#   - a storm of join URLs from one launcher, ten a second, each
#     superseding the lookup before it: the newest joins, alone, the game's
#     threads stay a few above those it had in its main menu, and it ends on
#     time;
#   - a backend answering with a status line at the HTTP library's cap for
#     a line (32 KiB): the game joins and ends on time;
#   - a malformed GUID from the pipe, from a link the player follows and
#     from the "JoinServerGuid" option sends no request and is refused with
#     one line;
#   - no log line and no output line of any of the processes holds the
#     session token.
road_join() {
  join_build=$road_build
  join_game="$road_work/game"
  join_work="$road_work/work"
  mkdir -p "$join_work"
  join_token="e2e-session-7f3a9c1d5b2e8046aa"
  trap 'join_cleanup' EXIT

  # fatal <what>: the road cannot go on; shows what the processes printed.
  fatal() {
    road_say "FAIL: $*"
    for out in "$join_work"/*.out; do
      road_say "---- $(basename "$out")"
      road_say "$(tr -d '\r' <"$out" | tail -n 40)"
    done
    log=$(join_log)
    [ -n "$log" ] && road_say "---- log" && road_say "$(tail -n 60 "$log")"
    exit 1
  }

  prefix="tarnivelle://server/"
  good=0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d
  state0=50000000-0000-4000-8000-000000000000
  state3=53000000-0000-4000-8000-000000000003
  startup=5c000000-0000-4000-8000-00000000005c
  dripped=d1000000-0000-4000-8000-0000000000d1
  superseding=d2000000-0000-4000-8000-0000000000d2
  newest=5e000000-0000-4000-8000-00000000005e
  capped=ca000000-0000-4000-8000-0000000000ca
  refusal="Refused a server join: the request does not name a server GUID."
  joined="^game: JoinOnlineGame "
  rollover="^game: error dialog TRNVLNE1: TRY AGAIN IN A MOMENT"
  requests="^backend: GET "
  # The game's windows and pipe come up slowly under the emulator; these only
  # bound a hang.
  patience=240

  # What follows the prefix in a URL that must never reach a request: path
  # climbing, query and escapes, wrong lengths, a digit that is not
  # hexadecimal, a delimiter where a dash belongs, and UTF-16 units whose low
  # byte is "/", "?", "%", "." or a GUID's own character.
  hostile=(
    "../../../admin/users?x=%2F"
    "0a1b2c3d-4e5f-6a7b-8c9d-%2e%2e%2f4c5d"
    "0a1b2c3d/4e5f-6a7b-8c9d-0e1f2a3b4c5d"
    "$good/../x"
    "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5"
    "${good}0"
    "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g"
    $'0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b\u012f\u013f\u0125\u012e'
    $'\u0130a1b2c3d\u012d4e5f-6a7b-8c9d-0e1f2a3b4c5d'
  )
  # The command line carries no "?" inside a value; one start of the game
  # each.
  hostile_command_line=(
    "../../admin/%2e%2e"
    $'\u0130a1b2c3d\u012d4e5f-6a7b-8c9d-0e1f2a3b4c5d'
  )

  # ---------------------------------------------------------------- listings
  # Every field of the game's record, in the wrapped form, with values that
  # differ from their defaults.
  cat >"$join_work/good.json" <<EOF
{"Status":200,"Result":{"Guid":"$good","ServerName":"Road Arena","Map":"CO-Frozen",
 "GameType":"TeamDeathmatch","VoiceChannelListing":"vc-7","Users":[1,2,3,4],"MaxUsers":16,
 "Endpoint":"203.0.113.7","Port":"7777","ServerRanking":3,"ServerScore":-4,"Region":"EU",
 "Roles":"any","GameVersion":"1.2.3","AlwaysShowInRegion":true,"RatingUnlocked":"1",
 "DeveloperData":{"AveragePilotLevel":22,"PasswordHash":"ph","bIgnoreMMR":1,"MatchState":2}}}
EOF
  # 0x00.. in the order of the record; 0x99 to the block's end (0xAB) zero.
  good_block="game: listing 0x00=\"$good\" 0x0C=\"Road Arena\" 0x18=\"CO-Frozen\" 0x24=\"TeamDeathmatch\""
  good_block+=" 0x30=\"vc-7\" 0x3C=4 0x40=16 0x44=\"203.0.113.7\" 0x50=7777 0x54=3 0x58=-4 0x5C=22"
  good_block+=" 0x60=\"EU\" 0x6C=\"any\" 0x78=\"1.2.3\" 0x84=3 0x88=\"ph\" 0x94=1 0x98=2"
  good_block+=" 0x99-0xAB=$(printf '0%.0s' {1..38})"
  cat >"$join_work/state0.json" <<EOF
{"Guid":"$state0","ServerName":"Between Matches","Endpoint":"203.0.113.8","Port":7777,"DeveloperData":{"MatchState":0}}
EOF
  cat >"$join_work/state3.json" <<EOF
{"Status":200,"Result":{"Guid":"$state3","Endpoint":"203.0.113.9","Port":7777,"Status":1,"DeveloperData":{"MatchState":3}}}
EOF

  # The listing of a server, after a status line of 32 KiB, the HTTP
  # library's cap for a line (its end included).
  capped_listing="{\"Status\":200,\"Result\":{\"Guid\":\"$capped\",\"ServerName\":\"Demo Arena\",\"Map\":\"CO-Outpost\","
  capped_listing+="\"Endpoint\":\"127.0.0.1\",\"Port\":7777,\"DeveloperData\":{\"MatchState\":1}}}"
  {
    printf 'HTTP/1.1 200 %s\r\n' "$(head -c $((32768 - 15)) /dev/zero | tr '\0' x)"
    printf 'Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
      "${#capped_listing}" "$capped_listing"
  } >"$join_work/capped.http"

  # One file of UTF-16LE text as a launcher writes it.
  utf16() {
    printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE >"$2"
  }

  # requests_since <count>: the paths the backend was asked for after the
  # first <count> requests, one a line.
  requests_since() {
    tr -d '\r' <"$join_work/backend.out" | grep -E "$requests" | tail -n +$(($1 + 1)) | sed 's/^backend: GET //'
  }

  # run_done <name>: the game of that run has ended; its log moves aside.
  run_done() {
    join_wait_exit "$join_game_pid" "$patience" || fatal "$1: the game did not end"
    mkdir -p "$join_work/logs/$1"
    mv "$join_bin"/tarnivelle/logs/*.log "$join_work/logs/$1/" 2>/dev/null
  }

  game_args=(-join -join-wait=$((3 * patience * 1000)) -frames=100000000)

  # start_at_menu <run>: the game of that run started (its output in
  # <run>.out) and waiting in its main menu.
  start_at_menu() {
    join_game_start "$join_work/$1.out" "${game_args[@]}"
    join_wait_for "$join_work/$1.out" "waiting for a launcher" 1 "$patience" "$join_game_pid" ||
      fatal "$1: the game did not reach its main menu"
  }

  # joins_demo <run> <guid>: the game of that run joins the demo listing of
  # that server, alone, and ends.
  joins_demo() {
    join_wait_for "$join_work/$1.out" "$joined" 1 "$patience" "$join_game_pid" || fail "$1: no join arrived"
    run_done "$1"
    check "$1: the join" "game: JoinOnlineGame Guid=$2 ServerName=Demo Arena Map=CO-Outpost Endpoint=127.0.0.1:7777 MatchState=1" \
      "$(tr -d '\r' <"$join_work/$1.out" | grep "$joined")"
  }

  join_layout 0 || fatal "no game folder"
  join_backend_start 900 "$good=$(winepath -w "$join_work/good.json")" "$state0=$(winepath -w "$join_work/state0.json")" \
    "$state3=$(winepath -w "$join_work/state3.json")" "$startup" "$dripped" "$superseding" "$newest" \
    "raw:$capped=$(winepath -w "$join_work/capped.http")" || fatal "no backend"

  # ------------------------------------ pipe and links: refusals, then joins
  printf '%s\n' "${hostile[@]/#/$prefix}" | iconv -f UTF-8 -t UTF-16LE >"$join_work/links.utf16"

  join_game_start "$join_work/road.out" "${game_args[@]}" -join-count=3 -join-links="$(winepath -w "$join_work/links.utf16")"
  join_wait_for "$join_work/road.out" "waiting for a launcher" 1 "$patience" "$join_game_pid" ||
    fatal "the game did not reach its main menu"
  check "links followed" "game: followed ${#hostile[@]} links" "$(tr -d '\r' <"$join_work/road.out" | grep "followed")"
  # The links were followed before the menu said it waits; each pipe message
  # is refused after the launcher's write, so each is waited for in turn.
  check "refusal lines for the links" "${#hostile[@]}" "$(join_count "$(join_log)" "$refusal")"
  refused=$(join_count "$(join_log)" "$refusal")
  index=0
  for tail in "${hostile[@]}"; do
    utf16 "$prefix$tail" "$join_work/hostile$index.msg"
    # The links took the first lines at once; past those, refusals are
    # written one a second, so each case waits that second (a launcher that
    # starts fast would otherwise have its refusal held back and counted).
    sleep 1.1
    join_launch --file="$(winepath -w "$join_work/hostile$index.msg")" >/dev/null || fail "the launcher could not send case $index"
    index=$((index + 1))
    join_wait_for "$(join_log)" "$refusal" $((refused + index)) 60 "$join_game_pid" ||
      fail "no refusal line for the pipe's case $index ($tail)"
  done
  check "requests after the malformed GUIDs of pipe and links" 0 "$(join_count "$join_work/backend.out" "$requests")"

  # A broken launcher connects first and writes nothing: the game cuts it
  # off, and the launcher behind it gets through.
  wine "$join_build/bin/TarnivelleLauncher.exe" --idle=20 >"$join_work/idle.out" 2>&1 &
  idle_pid=$!
  join_wait_for "$join_work/idle.out" "^launcher: connected" 1 "$patience" "$idle_pid" ||
    fail "the idle launcher did not connect"
  join_launch "$prefix$good" >/dev/null || fail "the launcher could not send the server URL"
  join_wait_for "$(join_log)" "a pipe client wrote nothing within 5 s; disconnected" 1 60 "$join_game_pid" ||
    fail "no line for the idle launcher"
  join_wait_exit "$idle_pid" 120 || kill "$idle_pid" 2>/dev/null
  join_wait_for "$join_work/road.out" "$joined" 1 "$patience" "$join_game_pid" || fatal "no join arrived"
  check "the join's listing block" "$good_block" "$(tr -d '\r' <"$join_work/road.out" | grep "^game: listing" | head -n 1)"
  check "requests for the server URL" "/api/gameServerListings/$good (authorization: Basic <the session token>)" \
    "$(requests_since 0)"

  # One join at a time: a join written while another's lookup is in flight
  # supersedes it, so each waits for its dialog.
  dialogs=0
  for guid in "$state0" "$state3"; do
    join_launch "$prefix$guid" >/dev/null || fail "the launcher could not send $guid"
    dialogs=$((dialogs + 1))
    join_wait_for "$join_work/road.out" "$rollover" "$dialogs" "$patience" "$join_game_pid" ||
      fail "no rollover dialog for $guid"
  done
  run_done road
  check "joins in the road run" 1 "$(join_count "$join_work/road.out" "$joined")"
  check "rollover dialogs for match states 0 and 3" 2 "$(join_count "$join_work/road.out" "$rollover")"
  check "pages opened" 0 "$(join_count "$join_work/road.out" "^game: page opened")"
  # Each request came once, with the token, in the order of the URLs.
  check "requests of the road run" "$(printf '/api/gameServerListings/%s (authorization: Basic <the session token>)\n' \
    "$good" "$state0" "$state3")" "$(requests_since 0)"
  check "refusal lines of the road run" $((2 * ${#hostile[@]})) "$(join_count "$join_work/logs/road/"*.log "$refusal")"

  # ------------------------------------------------------- the command line
  index=0
  for value in "${hostile_command_line[@]}"; do
    name="command-line$index"
    before=$(join_count "$join_work/backend.out" "$requests")
    join_game_start "$join_work/$name.out" "${game_args[@]}" "CO-Outpost?JoinServerGuid=$value"
    join_wait_for "$join_work/$name.out" "waiting for a launcher" 1 "$patience" "$join_game_pid" ||
      fatal "$name: the game did not reach its main menu"
    check "$name: refusal lines" 1 "$(join_count "$(join_log)" "$refusal")"
    check "$name: requests after the main menu's sync" "$before" "$(join_count "$join_work/backend.out" "$requests")"
    # A server URL afterwards: once its join is in, anything the command line
    # had asked for would have reached the backend before it.
    join_launch "$prefix$good" >/dev/null || fail "$name: the launcher could not send the server URL"
    run_done "$name"
    check "$name: joins" 1 "$(join_count "$join_work/$name.out" "$joined")"
    check "$name: requests" "/api/gameServerListings/$good (authorization: Basic <the session token>)" \
      "$(requests_since "$before")"
    index=$((index + 1))
  done

  # The same road with a well-formed GUID joins by itself, once.
  before=$(join_count "$join_work/backend.out" "$requests")
  join_game_start "$join_work/command-line-join.out" "${game_args[@]}" "CO-Outpost?JoinServerGuid=$startup"
  run_done command-line-join
  check "command line join" "game: JoinOnlineGame Guid=$startup ServerName=Demo Arena Map=CO-Outpost Endpoint=127.0.0.1:7777 MatchState=1" \
    "$(tr -d '\r' <"$join_work/command-line-join.out" | grep "$joined")"
  check "command line join: requests" "/api/gameServerListings/$startup (authorization: Basic <the session token>)" \
    "$(requests_since "$before")"
  check "command line join: refusal lines" 0 "$(join_count "$join_work/logs/command-line-join/"*.log "$refusal")"

  # ------------------------------------------------- a dripped handshake
  # The first lookup's handshake is dripped a byte a second for a minute;
  # the join written after it supersedes it on the game thread, which must
  # not wait for the drip.
  before=$(join_count "$join_work/backend.out" "$requests")
  start_at_menu drip
  touch "$join_work/drip-next"
  join_wait_for "$join_work/backend.out" "^backend: the next connection's handshake drips" 1 60 "$join_backend_pid" ||
    fatal "drip: the backend did not arm its drip"
  join_launch "$prefix$dripped" >/dev/null || fail "drip: the launcher could not send the first URL"
  join_wait_for "$join_work/backend.out" "^backend: dripping a handshake" 1 "$patience" "$join_backend_pid" ||
    fatal "drip: the first lookup was not dripped"
  join_launch "$prefix$superseding" >/dev/null || fail "drip: the launcher could not send the second URL"
  joins_demo drip "$superseding"
  check "drip: requests" "/api/gameServerListings/$superseding (authorization: Basic <the session token>)" \
    "$(requests_since "$before")"
  # The game let go of the dripped connection before the backend's minute
  # of drip was over.
  check_match "drip: the dripped connection" "backend: the dripped client left after [0-9]+ bytes" \
    "$(tr -d '\r' <"$join_work/backend.out" | grep -E "^backend: (the dripped client left|dripped all)")"

  # ------------------------------------------------------ a storm of joins
  # One launcher writes 150 server URLs, ten a second, each superseding the
  # lookup before it; only the newest is served (the others get a 404). At
  # that rate a lookup is superseded while it talks to the backend, or
  # before its turn: either way it costs the game nothing, whose threads
  # stay a few request workers and their watches above those of its main
  # menu.
  storm=150
  for index in $(seq 1 $((storm - 1))); do printf '%s%08x-0000-4000-8000-000000000000\n' "$prefix" "$index"; done \
    >"$join_work/storm.txt"
  echo "$prefix$newest" >>"$join_work/storm.txt"
  before=$(join_count "$join_work/backend.out" "$requests")
  start_at_menu storm
  menu_threads=$(join_threads "$join_game_pid")
  join_count_threads "$join_game_pid" "$join_work/storm-threads.txt" &
  counter=$!
  join_launch --each="$(winepath -w "$join_work/storm.txt")" --every=100 >/dev/null || fail "storm: the launcher could not send every URL"
  joins_demo storm "$newest"
  wait "$counter"
  check "storm: requests for the newest URL" 1 "$(requests_since "$before" | grep -c "$newest")"
  most_threads=$(sort -n "$join_work/storm-threads.txt" | tail -n 1)
  road_say "storm: $menu_threads threads in the main menu, at most $most_threads during the storm"
  if [ "${most_threads:-0}" -le $((menu_threads + 12)) ]; then
    road_say "ok: storm: threads"
  else
    fail "storm: threads: $most_threads at most, $menu_threads in the main menu"
  fi

  # ------------------------------------------ an answer at the line cap
  # A backend on this machine over plain HTTP answers the lookup with a
  # status line of 32 KiB: read in one pass, it joins.
  plain_uri=$join_uri
  join_uri=$join_raw_uri
  start_at_menu capped
  join_uri=$plain_uri
  join_launch "$prefix$capped" >/dev/null || fail "capped: the launcher could not send the URL"
  joins_demo capped "$capped"
  check "capped: requests" "backend: raw GET /api/gameServerListings/$capped (authorization: Basic <the session token>)" \
    "$(tr -d '\r' <"$join_work/backend.out" | grep "^backend: raw GET")"

  # ------------------------------------------------------------ the token
  touch "$join_work/stop"
  join_wait_for "$join_work/backend.out" "^backend: done" 1 60 "$join_backend_pid" || fail "the backend did not end"
  # The logs did record the requests, so a token in them would show.
  check "logged requests" 9 "$(cat "$join_work"/logs/*/*.log | grep -c "\[HTTP\]\[GET\] .*/api/gameServerListings/.* - 200 OK")"
  leaks=$(grep -rlF -- "$join_token" "$join_work" "$join_bin/tarnivelle/logs" 2>/dev/null)
  check "files holding the session token (logs and every process's output)" "" "$leaks"

  [ "$road_failures" -eq 0 ] || fatal "$road_failures checks failed"
}
