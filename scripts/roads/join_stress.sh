# The join stress road: what a join withstands, with the pieces of the join
# road (scripts/join_road.sh). The tests run it; the main job does not.
#   - a join written while the first lookup's handshake is dripped a byte
#     a second supersedes it at once: it joins while the drip still runs,
#     the dripped connection is let go of, and the game ends on time;
#   - a storm of join URLs from one launcher, ten a second, each
#     superseding the lookup before it: the newest joins, alone, the game's
#     threads stay a few above those it had in its main menu, and it ends on
#     time;
#   - a backend answering with a status line at the HTTP library's cap for
#     a line (32 KiB): the game joins and ends on time;
#   - no log line and no output line of any of the processes holds the
#     session token.
road_join_stress() {
  join_road_begin
  local dripped=d1000000-0000-4000-8000-0000000000d1
  local superseding=d2000000-0000-4000-8000-0000000000d2
  local newest=5e000000-0000-4000-8000-00000000005e
  local capped=ca000000-0000-4000-8000-0000000000ca

  # The listing of a server, after a status line of 32 KiB, the HTTP
  # library's cap for a line (its end included).
  local capped_listing="{\"Status\":200,\"Result\":{\"Guid\":\"$capped\",\"ServerName\":\"Demo Arena\",\"Map\":\"CO-Outpost\","
  capped_listing+="\"Endpoint\":\"127.0.0.1\",\"Port\":7777,\"DeveloperData\":{\"MatchState\":1}}}"
  {
    printf 'HTTP/1.1 200 %s\r\n' "$(head -c $((32768 - 15)) /dev/zero | tr '\0' x)"
    printf 'Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
      "${#capped_listing}" "$capped_listing"
  } >"$join_work/capped.http"
  join_backend_start 900 "$dripped" "$superseding" "$newest" "raw:$capped=$(winepath -w "$join_work/capped.http")" ||
    join_fatal "no backend"

  # ------------------------------------------------- a dripped handshake
  # The first lookup's handshake is dripped a byte a second for a minute;
  # the join written after it supersedes it on the game thread, which must
  # not wait for the drip.
  local before
  before=$(join_count "$join_work/backend.out" "$join_requests")
  join_start_at_menu drip
  touch "$join_work/drip-next"
  join_wait_for "$join_work/backend.out" "^backend: the next connection's handshake drips" 1 60 "$join_backend_pid" ||
    join_fatal "drip: the backend did not arm its drip"
  join_launch "$join_prefix$dripped" >/dev/null || fail "drip: the launcher could not send the first URL"
  join_wait_for "$join_work/backend.out" "^backend: dripping a handshake" 1 "$join_patience" "$join_backend_pid" ||
    join_fatal "drip: the first lookup was not dripped"
  join_launch "$join_prefix$superseding" >/dev/null || fail "drip: the launcher could not send the second URL"
  join_joins_demo drip "$superseding"
  check "drip: requests" "/api/gameServerListings/$superseding (authorization: Basic <the session token>)" \
    "$(join_requests_since "$before")"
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
  local storm=150 index
  for index in $(seq 1 $((storm - 1))); do printf '%s%08x-0000-4000-8000-000000000000\n' "$join_prefix" "$index"; done \
    >"$join_work/storm.txt"
  echo "$join_prefix$newest" >>"$join_work/storm.txt"
  before=$(join_count "$join_work/backend.out" "$join_requests")
  join_start_at_menu storm
  local menu_threads most_threads counter
  menu_threads=$(join_threads "$join_game_pid")
  join_count_threads "$join_game_pid" "$join_work/storm-threads.txt" &
  counter=$!
  join_launch --each="$(winepath -w "$join_work/storm.txt")" --every=100 >/dev/null ||
    fail "storm: the launcher could not send every URL"
  join_joins_demo storm "$newest"
  wait "$counter"
  check "storm: requests for the newest URL" 1 "$(join_requests_since "$before" | grep -c "$newest")"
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
  local plain_uri=$join_uri
  join_uri=$join_raw_uri
  join_start_at_menu capped
  join_uri=$plain_uri
  join_launch "$join_prefix$capped" >/dev/null || fail "capped: the launcher could not send the URL"
  join_joins_demo capped "$capped"
  check "capped: requests" "backend: raw GET /api/gameServerListings/$capped (authorization: Basic <the session token>)" \
    "$(tr -d '\r' <"$join_work/backend.out" | grep "^backend: raw GET")"

  # The drip's superseding join, the storm's newest, the capped answer.
  join_road_end 3
}
