#!/bin/sh
# kelpo.exe under wine dates its files by Windows' own time zone, which
# wine takes from the TZ it was started with; the C runtime's own reading of
# TZ (a name of three letters and an offset, none in "America/New_York")
# would date them by UTC. Summer time counts: a date in January is five
# hours behind UTC in New York, one in July four.
#
#   tests/program/windows/time_zone.sh KELPO_EXE
set -eu
exe=$(realpath "$1")
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# WINTER.TXT dated 1989-01-20 12:00:00, SUMMER.TXT 1990-07-04 12:00:00.
python3 - <<'PY'
import struct
out = b""
for name, date in ((b"WINTER.TXT", (9 << 9) | (1 << 5) | 20), (b"SUMMER.TXT", (10 << 9) | (7 << 5) | 4)):
    out += b"\x1a\x02" + name.ljust(13, b"\0") + struct.pack("<IHHHI", 0, date, 12 << 11, 0, 0)
open("DATED.ARC", "wb").write(out + b"\x1a\x00")
PY
failures=0
for zone in America/New_York Asia/Tokyo; do
  rm -f WINTER.TXT SUMMER.TXT
  TZ=$zone timeout 60 wine "$exe" -q DATED.ARC </dev/null
  for file in WINTER.TXT SUMMER.TXT; do
    got=$(stat -c %Y $file)
    case $file in WINTER.TXT) local="1989-01-20 12:00:00" ;; *) local="1990-07-04 12:00:00" ;; esac
    want=$(TZ=$zone date -d "$local" +%s)
    if [ "$got" = "$want" ]; then echo "ok: $zone $file"; else echo "FAILED: $zone $file: wanted $want, got $got"; failures=$((failures + 1)); fi
  done
done
[ "$failures" = 0 ]
