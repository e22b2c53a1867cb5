#!/bin/sh
# kelpo.exe under wine, its standard output a pipe that the reader closes
# after the first bytes: Windows raises no SIGPIPE, so the write fails, and
# the run says "Broken pipe" with status 1 (never "No space left on device",
# which wine's error for such a pipe once read as, the first part of the
# block having gone through).
#
#   tests/program/windows/broken_pipe.sh KELPO_EXE
# (wine itself, not program/windows/wine-run.sh, which gathers the output in a file.)
set -eu
exe=$(realpath "$1")
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One stored member of 1 MiB, far more than a pipe holds.
python3 - "$work/BIG.ARC" <<'PY'
import struct, sys
data = bytes(range(256)) * 4096
table = []
for n in range(256):
    for _ in range(8):
        n = (n >> 1) ^ 0xA001 if n & 1 else n >> 1
    table.append(n)
crc = 0
for b in data:
    crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]
name = b"BIG.DAT".ljust(13, b"\0")
header = b"\x1a\x02" + name + struct.pack("<IHHHI", len(data), 0, 0, crc, len(data))
open(sys.argv[1], "wb").write(header + data + b"\x1a\x00")
PY
cd "$work"
{ s=0; wine "$exe" -p BIG.ARC </dev/null 2>err || s=$?; echo "$s" >status; } | head -c 100 >/dev/null
echo "status $(cat status): $(cat err)"
[ "$(cat status)" = 1 ] && [ "$(cat err)" = "kelpo: BIG.ARC: BIG.DAT: write failed: Broken pipe" ]
