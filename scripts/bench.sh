#!/usr/bin/env bash
# Runs every benchmark under Wine; each prints its ratios to a baseline
# measured in the same run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
wine_session
for exe in $(find "$build/bin" -name "bench_*.exe" | sort); do
  echo "== $(basename "$exe")"
  wine "$exe" "$@"
done
