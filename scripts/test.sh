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

# A test program that needs the session's desktop and finds none makes Wine
# start it, and Wine hands every process it starts the starter's standard
# error: the desktop process then holds ctest's pipe for as long as any
# program of the session keeps a window, and ctest waits for the pipe until
# the time-out although the program has long ended. Rarely, too, Wine's own
# process is ended by a segmentation fault as the program exits (a fault in
# the program's code would end it with the exception's code, not a signal).
# Such a time-out or signal, after the program's closing line with every case
# passed, gets one more try, and the summary names it. Any other failure, or
# one that comes again, fails.
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
set +e
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" | tee "$summary"
code=${PIPESTATUS[0]}
set -e
[ "$code" -eq 0 ] && exit 0

# The failed tests, "<name> (<why>)", from ctest's closing list.
failures=$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - //p' "$summary")
[ -n "$failures" ] || exit "$code"
# The output ctest showed of one failed test, up to the next test's line
# (ctest's own log of the run may be rewritten by a test that runs ctest).
output_of() {
  awk -v name="$1" '$0 ~ "^[0-9]+/[0-9]+ Test +#[0-9]+: " name " " {on = 1; next}
    on && /^[0-9]+\/[0-9]+ Test +#|^ +Start +[0-9]+: |^[0-9]+% tests passed/ {exit} on' "$summary"
}
retry=()
while read -r name why; do
  [ "$why" == "(Timeout)" ] || [ "$why" == "(SEGFAULT)" ] || exit "$code"
  out=$(output_of "$name")
  grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.' <<<"$out" || exit "$code"
  ! grep -qE '^\[  FAILED  \]|^\[  CRASHED \]|^\[ BOX LEFT \]' <<<"$out" || exit "$code"
  retry+=("$name")
done <<<"$failures"
echo "== timed out or ended by a signal after passing, in its exit; one more try: ${retry[*]}"
if ctest --test-dir "$build" --output-on-failure -R "^($(IFS='|'; echo "${retry[*]}"))\$"; then
  echo "== summary: every test passed; retried after failing in its exit: ${retry[*]}"
  exit 0
fi
echo "== summary: failed again on its retry: ${retry[*]}"
exit 1
