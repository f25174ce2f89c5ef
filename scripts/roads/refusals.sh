# The refusal road: what the game writes when outside input is refused in
# bulk. The player follows 300 links that name no server: each join is
# refused, but only the first few refusals get their line at once, then at
# most one a second, each line counting those held back before it, and the
# count still held back at the end is written when the game ends.
road_refusals() {
  local links=300 file="$road_work/links.utf16" i
  local refusal="Refused a server join: the request does not name a server GUID."
  for ((i = 0; i < links; i++)); do printf 'tarnivelle://server/nope-%d\n' "$i"; done |
    iconv -f UTF-8 -t UTF-16LE >"$file"
  road_game refusals 2 -join -join-count=0 -join-links="$(winepath -w "$file")"
  check "the game's exit code" 0 "$road_code"
  check "links followed" "game: followed $links links" "$(tr -d '\r' <"$road_out" | grep "^game: followed")"

  local written held closing
  written=$(log_messages "$refusal" | grep -c "^$refusal")
  held=$(log_messages "$refusal" | sed -n 's/.*(\([0-9]*\) more held back since the last such line\.)$/\1/p' |
    awk '{ sum += $1 } END { print sum + 0 }')
  closing=$(log_messages "The join module held back [0-9]+ more lines" | sed 's/^The join module held back \([0-9]*\) .*/\1/')
  check "refusals written or counted" "$links" "$((written + held + ${closing:-0}))"
  # The log's own clock: no more lines than the first few and one for each
  # second that the refusals took.
  local span
  span=$(grep -F -- "$refusal" "$road_log" | awk '{
    split($2, t, ":"); ms = ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]
    if (NR == 1) first = ms; last = ms
  } END { print int((last - first) / 1000) }')
  if [ "$written" -le $((10 + span + 1)) ]; then
    road_say "ok: $written refusal lines over ${span} s"
  else
    fail "$written refusal lines over ${span} s: more than the first 10 and one a second"
  fi
}
