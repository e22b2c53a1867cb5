#!/bin/sh
# Runs a Windows program under wine, for the tests and their discovery.
# On a heavily loaded machine wine now and then fails to start a program at
# all: it ends at once with a failing status and without a byte of output.
# Such a start is made again (up to three times in all), and said so on
# standard error. So is a run after which wine's own loader failed on its way
# out ("Inconsistency detected by ld.so", seen under load once the program
# had ended): the program's status is lost then, so it is run again whole.
# Otherwise a program that ran is never run twice, whatever it wrote or
# however it ended. Standard input is not for these programs: they are run
# with none.
WINEDEBUG=${WINEDEBUG:--all}
export WINEDEBUG
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  status=0
  wine "$@" </dev/null >"$out" 2>"$err" || status=$?
  [ "$attempt" -ge 3 ] && break
  if [ "$status" -ne 0 ] && grep -q '^Inconsistency detected by ld.so' "$err"; then
    echo "wine-run: wine's loader failed after $1 ran (status $status); running it again" >&2
  elif [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  else
    echo "wine-run: $1 ended with status $status before it wrote anything; starting it again" >&2
  fi
  attempt=$((attempt + 1))
done
cat "$out"
cat "$err" >&2
exit "$status"
