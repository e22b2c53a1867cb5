#!/bin/sh
# Runs a Windows program under wine, for the tests and their discovery.
# On a heavily loaded machine wine now and then fails to start a program at
# all: it ends at once with a failing status and without a byte of output.
# Such a start, and only such a start, is made again (up to three times in
# all), and said so on standard error; a program that ran is never run twice,
# whatever it wrote or however it ended. Standard input is not for these
# programs: they are run with none.
WINEDEBUG=${WINEDEBUG:--all}
export WINEDEBUG
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  status=0
  wine "$@" </dev/null >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -ge 3 ]; then break; fi
  echo "wine-run: $1 ended with status $status before it wrote anything; starting it again" >&2
  attempt=$((attempt + 1))
done
cat "$out"
cat "$err" >&2
exit "$status"
