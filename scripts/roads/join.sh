# The join road, what a player sees, each piece a process of its own as on a
# player's machine: the local HTTPS backend, the stand-in game with
# version.dll, and the launcher stand-in (scripts/join_road.sh).
#   - a malformed GUID from the pipe, from a link the player follows and
#     from the "JoinServerGuid" option sends no request and is refused with
#     one line;
#   - a launcher that connects and writes nothing is cut off, and the one
#     behind it joins: one listing request carrying the session token, and
#     JoinOnlineGame gets the listing field by field;
#   - match states 0 and 3 open the rollover dialog instead of a join;
#   - a well-formed GUID on the command line joins by itself;
#   - no log line and no output line of any of the processes holds the
#     session token.
# What a join withstands (a dripped handshake, a storm of URLs, a long
# status line) is the join stress road's (scripts/roads/join_stress.sh).
road_join() {
  join_road_begin
  local good=0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d
  local state0=50000000-0000-4000-8000-000000000000
  local state3=53000000-0000-4000-8000-000000000003
  local startup=5c000000-0000-4000-8000-00000000005c
  local refusal="Refused a server join: the request does not name a server GUID."
  local rollover="^game: error dialog TRNVLNE1: TRY AGAIN IN A MOMENT"

  # What follows the prefix in a URL that must never reach a request: path
  # climbing, query and escapes, wrong lengths, a digit that is not
  # hexadecimal, a delimiter where a dash belongs, and UTF-16 units whose low
  # byte is "/", "?", "%", "." or a GUID's own character.
  local hostile=(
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
  local hostile_command_line=(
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
  local good_block="game: listing 0x00=\"$good\" 0x0C=\"Road Arena\" 0x18=\"CO-Frozen\" 0x24=\"TeamDeathmatch\""
  good_block+=" 0x30=\"vc-7\" 0x3C=4 0x40=16 0x44=\"203.0.113.7\" 0x50=7777 0x54=3 0x58=-4 0x5C=22"
  good_block+=" 0x60=\"EU\" 0x6C=\"any\" 0x78=\"1.2.3\" 0x84=3 0x88=\"ph\" 0x94=1 0x98=2"
  good_block+=" 0x99-0xAB=$(printf '0%.0s' {1..38})"
  cat >"$join_work/state0.json" <<EOF
{"Guid":"$state0","ServerName":"Between Matches","Endpoint":"203.0.113.8","Port":7777,"DeveloperData":{"MatchState":0}}
EOF
  cat >"$join_work/state3.json" <<EOF
{"Status":200,"Result":{"Guid":"$state3","Endpoint":"203.0.113.9","Port":7777,"Status":1,"DeveloperData":{"MatchState":3}}}
EOF
  join_backend_start 900 "$good=$(winepath -w "$join_work/good.json")" "$state0=$(winepath -w "$join_work/state0.json")" \
    "$state3=$(winepath -w "$join_work/state3.json")" "$startup" || join_fatal "no backend"

  # One file of UTF-16LE text as a launcher writes it.
  utf16() {
    printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE >"$2"
  }

  # ------------------------------------ pipe and links: refusals, then joins
  printf '%s\n' "${hostile[@]/#/$join_prefix}" | iconv -f UTF-8 -t UTF-16LE >"$join_work/links.utf16"

  join_start_at_menu road -join-count=3 -join-links="$(winepath -w "$join_work/links.utf16")"
  check "links followed" "game: followed ${#hostile[@]} links" "$(tr -d '\r' <"$join_work/road.out" | grep "followed")"
  # The links were followed before the menu said it waits; each pipe message
  # is refused after the launcher's write, so each is waited for in turn.
  check "refusal lines for the links" "${#hostile[@]}" "$(join_count "$(join_log)" "$refusal")"
  local refused index=0 tail
  refused=$(join_count "$(join_log)" "$refusal")
  for tail in "${hostile[@]}"; do
    utf16 "$join_prefix$tail" "$join_work/hostile$index.msg"
    # The links took the first lines at once; past those, refusals are
    # written one a second, so each case waits that second (a launcher that
    # starts fast would otherwise have its refusal held back and counted).
    sleep 1.1
    join_launch --file="$(winepath -w "$join_work/hostile$index.msg")" >/dev/null || fail "the launcher could not send case $index"
    index=$((index + 1))
    join_wait_for "$(join_log)" "$refusal" $((refused + index)) 60 "$join_game_pid" ||
      fail "no refusal line for the pipe's case $index ($tail)"
  done
  check "requests after the malformed GUIDs of pipe and links" 0 "$(join_count "$join_work/backend.out" "$join_requests")"

  # A broken launcher connects first and writes nothing: the game cuts it
  # off, and the launcher behind it gets through. Once cut off, the broken
  # one has nothing left to show and is ended.
  wine "$join_build/bin/TarnivelleLauncher.exe" --idle=60 >"$join_work/idle.out" 2>&1 &
  local idle_pid=$!
  join_wait_for "$join_work/idle.out" "^launcher: connected" 1 "$join_patience" "$idle_pid" ||
    fail "the idle launcher did not connect"
  join_launch "$join_prefix$good" >/dev/null || fail "the launcher could not send the server URL"
  join_wait_for "$(join_log)" "a pipe client wrote nothing within 5 s; disconnected" 1 60 "$join_game_pid" ||
    fail "no line for the idle launcher"
  kill "$idle_pid" 2>/dev/null
  join_wait_exit "$idle_pid" 30 || kill -KILL "$idle_pid" 2>/dev/null
  join_wait_for "$join_work/road.out" "$join_joined" 1 "$join_patience" "$join_game_pid" || join_fatal "no join arrived"
  check "the join's listing block" "$good_block" "$(tr -d '\r' <"$join_work/road.out" | grep "^game: listing" | head -n 1)"
  check "requests for the server URL" "/api/gameServerListings/$good (authorization: Basic <the session token>)" \
    "$(join_requests_since 0)"

  # One join at a time: a join written while another's lookup is in flight
  # supersedes it, so each waits for its dialog.
  local dialogs=0 guid
  for guid in "$state0" "$state3"; do
    join_launch "$join_prefix$guid" >/dev/null || fail "the launcher could not send $guid"
    dialogs=$((dialogs + 1))
    join_wait_for "$join_work/road.out" "$rollover" "$dialogs" "$join_patience" "$join_game_pid" ||
      fail "no rollover dialog for $guid"
  done
  join_run_done road
  check "joins in the road run" 1 "$(join_count "$join_work/road.out" "$join_joined")"
  check "rollover dialogs for match states 0 and 3" 2 "$(join_count "$join_work/road.out" "$rollover")"
  check "pages opened" 0 "$(join_count "$join_work/road.out" "^game: page opened")"
  # Each request came once, with the token, in the order of the URLs.
  check "requests of the road run" "$(printf '/api/gameServerListings/%s (authorization: Basic <the session token>)\n' \
    "$good" "$state0" "$state3")" "$(join_requests_since 0)"
  check "refusal lines of the road run" $((2 * ${#hostile[@]})) "$(join_count "$join_work/logs/road/"*.log "$refusal")"

  # ------------------------------------------------------- the command line
  local value name before
  index=0
  for value in "${hostile_command_line[@]}"; do
    name="command-line$index"
    before=$(join_count "$join_work/backend.out" "$join_requests")
    join_start_at_menu "$name" "CO-Outpost?JoinServerGuid=$value"
    check "$name: refusal lines" 1 "$(join_count "$(join_log)" "$refusal")"
    check "$name: requests after the main menu's sync" "$before" "$(join_count "$join_work/backend.out" "$join_requests")"
    # A server URL afterwards: once its join is in, anything the command line
    # had asked for would have reached the backend before it.
    join_launch "$join_prefix$good" >/dev/null || fail "$name: the launcher could not send the server URL"
    join_run_done "$name"
    check "$name: joins" 1 "$(join_count "$join_work/$name.out" "$join_joined")"
    check "$name: requests" "/api/gameServerListings/$good (authorization: Basic <the session token>)" \
      "$(join_requests_since "$before")"
    index=$((index + 1))
  done

  # The same road with a well-formed GUID joins by itself, once.
  before=$(join_count "$join_work/backend.out" "$join_requests")
  join_game_start "$join_work/command-line-join.out" "${join_game_args[@]}" "CO-Outpost?JoinServerGuid=$startup"
  join_joins_demo command-line-join "$startup"
  check "command line join: requests" "/api/gameServerListings/$startup (authorization: Basic <the session token>)" \
    "$(join_requests_since "$before")"
  check "command line join: refusal lines" 0 "$(join_count "$join_work/logs/command-line-join/"*.log "$refusal")"

  # The road run's three, each command line's server URL, the command line's
  # join.
  join_road_end 6
}
