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
# Under the emulator a program now and then stays in its exit after its last
# line (every case passed) until the time-out; such a run gets one more try.
# A program that hangs every time still fails.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --repeat after-timeout:2
