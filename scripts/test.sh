#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test under Wine.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bash "$here/setup.sh"
source "$here/env.sh"
bash "$here/build.sh"
build=${TARNIVELLE_BUILD:-$TARNIVELLE_ROOT/build}
# One server for the whole run, so each test does not start Wine's services.
wine_session
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
