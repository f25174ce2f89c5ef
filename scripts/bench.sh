#!/usr/bin/env bash
# Runs every benchmark under Wine; each prints its ratios to a baseline
# measured in the same run. Every benchmark runs even when one fails; the
# script fails at the end, naming each benchmark that exited with an error
# or printed a ratio as unavailable (a benchmark that did not run).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
wine_session
exes=$(find "$build/bin" -name "bench_*.exe" | sort)
[ -n "$exes" ] || { echo "bench: no benchmark in $build/bin; build first" >&2; exit 1; }
failed=()
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for exe in $exes; do
  name=$(basename "$exe" .exe)
  echo "== $name.exe"
  status=0
  wine "$exe" "$@" | tee "$output" || status=$?
  # Under Wine a program can end with status 0 after a failure, so a ratio
  # printed as unavailable counts as well.
  if [ "$status" != 0 ]; then
    failed+=("$name (exit status $status)")
  elif grep -q ': unavailable' "$output"; then
    failed+=("$name (a ratio unavailable)")
  fi
done
if [ ${#failed[@]} != 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
