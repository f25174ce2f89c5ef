#!/usr/bin/env bash
# Runs every fuzz target of the native build (scripts/native.sh) for a number
# of inputs each, all targets at once, and prints per target the runs, the
# time and any finding. Exits non-zero when a target found something (a
# sanitizer report, a crash, a broken invariant, a time-out) or did not run.
#
#   scripts/fuzz.sh [RUNS] [TARGET...]     RUNS defaults to 1000000
#
# A target may count more than findings (a line "fuzz summary: ..." at exit);
# that line follows the table.
#
# Each target starts from its seeds in fuzz/corpus/<kind>/ and keeps what it
# learns in <build>/fuzz/<kind>/corpus/; a finding's input is written beside
# it as <build>/fuzz/<kind>/crash-... (run the target on that file to see it
# again).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_NATIVE_BUILD:-$TARNIVELLE_ROOT/build-native}
runs=${1:-1000000}
shift || true
[[ $runs =~ ^[0-9]+$ ]] || { echo "fuzz: RUNS must be a number, not '$runs'" >&2; exit 2; }

bash "$here/native.sh" build

kinds=("$@")
if [ ${#kinds[@]} -eq 0 ]; then
  for source in "$TARNIVELLE_ROOT"/fuzz/*.cpp; do kinds+=("$(basename "$source" .cpp)"); done
fi

for kind in "${kinds[@]}"; do
  exe="$build/fuzz_$kind"
  [ -x "$exe" ] || { echo "fuzz: no target '$kind' (fuzz/$kind.cpp)" >&2; exit 2; }
  work="$build/fuzz/$kind"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work/status"
  mkdir -p "$work/corpus" "$TARNIVELLE_ROOT/fuzz/corpus/$kind"
  ( status=0
    "$exe" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/corpus" "$TARNIVELLE_ROOT/fuzz/corpus/$kind" >"$work/log" 2>&1 || status=$?
    echo "$status" >"$work/status" ) &
done
wait

failed=0
printf '%-20s %10s %9s  %s\n' target runs seconds result
for kind in "${kinds[@]}"; do
  work="$build/fuzz/$kind"
  status=$(cat "$work/status" 2>/dev/null || echo "?")
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$work/log" | tail -n 1 || true)
  done_runs=$(sed -E 's/^Done ([0-9]+) runs.*/\1/' <<<"$done_line")
  seconds=$(sed -E 's/.* in ([0-9]+) second.*/\1/' <<<"$done_line")
  finding=$(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null | head -n 1 || true)
  if [ "$status" = 0 ] && [ -n "$done_line" ] && [ -z "$finding" ]; then
    result="no finding"
  else
    failed=1
    reason=$(grep -m1 -E 'ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error:|fuzz invariant broken' "$work/log" || true)
    result="FINDING (exit $status) ${reason:-see $work/log}${finding:+; input: $finding}"
  fi
  printf '%-20s %10s %9s  %s\n' "$kind" "${done_runs:--}" "${seconds:--}" "$result"
done
# What a target counts besides findings, as it printed it at exit.
for kind in "${kinds[@]}"; do
  summary=$(grep -E '^fuzz summary: ' "$build/fuzz/$kind/log" | tail -n 1 || true)
  [ -z "$summary" ] || echo "$kind: ${summary#fuzz summary: }"
done
exit $failed
