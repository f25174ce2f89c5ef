#!/usr/bin/env bash
# Runs every benchmark under Wine; each prints its ratios to a baseline
# measured in the same run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
for exe in "$build"/bin/bench_*.exe; do
  echo "== $(basename "$exe")"
  wine "$exe" "$@"
done
