#!/bin/sh
# kelpo.exe -r -d o t under wine, with something planted while the run waits
# at a question about the first archive's file (o/A/A.TXT is there before
# the run): a Unix link (which wine shows as Windows shows links only in
# part), a pipe, another file or folder put where the walk found the second
# archive, or a link at a step of the second archive's folder. Each is a
# problem line after the question, the run ends with status 1, and nothing
# is read or written outside the tree and the target.
#
#   tests/program/windows/walk_plants.sh KELPO_EXE
set -eu
exe=$(realpath "$1")
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect() {  # what, wanted, got
  if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: wanted [$2], got [$3]"; fi
}
# An archive of stored members, each holding "NAME new".
archive() {
  python3 - "$@" <<'PY'
import struct, sys
table = []
for n in range(256):
    for _ in range(8):
        n = (n >> 1) ^ 0xA001 if n & 1 else n >> 1
    table.append(n)
out = b""
for name in sys.argv[2:]:
    data = (name + " new").encode()
    crc = 0
    for b in data:
        crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]
    out += b"\x1a\x02" + name.encode().ljust(13, b"\0") + struct.pack("<IHHHI", len(data), 0x1234, 0x6000, crc, len(data)) + data
open(sys.argv[1], "wb").write(out + b"\x1a\x00")
PY
}
loop="Too many levels of symbolic links"
moved="no longer what the walk found under this name; passed over"

# case DESCRIPTION SECOND DIRS PLANT PROBLEM ABSENT: the second archive at
# t/SECOND, the directories DIRS made first, the shell command PLANT run at
# the question, the line PROBLEM after it, and the paths ABSENT after the run.
case_() {
  desc=$1 second=$2 dirs=$3 plant=$4 problem=$5 absent=$6
  rm -rf t o victim outside answers out err status
  mkdir -p t o/A victim outside
  for d in $dirs; do mkdir -p "$d"; done
  archive t/A.ARC A.TXT
  mkdir -p "$(dirname "t/$second")"
  archive "t/$second" EVIL.TXT
  archive outside/Z.ARC OUTSIDE.TXT
  echo old >o/A/A.TXT
  mkfifo answers
  (timeout 60 wine "$exe" -r -d o t <answers >out 2>err && echo 0 >status || echo $? >status) &
  exec 3>answers
  for _ in $(seq 300); do grep -q Overwrite err 2>/dev/null && break; sleep 0.1; done
  expect "$desc: the run asks about A/A.TXT" 1 "$(grep -c 'Overwrite A.TXT' err)"
  sh -c "$plant"
  printf 'n\r\n' >&3
  exec 3>&-
  wait
  expect "$desc: status" 1 "$(cat status)"
  expect "$desc: the problem line" "Overwrite A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: kelpo: $problem" "$(cat err)"
  expect "$desc: nothing written outside the target" "" "$(ls victim)"
  expect "$desc: nothing read outside the tree" "" "$(find o -name OUTSIDE.TXT)"
  expect "$desc: the first archive's file is kept" "old" "$(cat o/A/A.TXT)"
  for path in $absent; do
    expect "$desc: no $path" "absent" "$([ -e "$path" ] || [ -L "$path" ] && echo there || echo absent)"
  done
}

# The archive's folder, made only once its first file is about to be, at
# each step of its path.
case_ "a link at the first step of the folder" G/S/Z.ARC o/G/S \
  'mv o/G o/G.orig && ln -s "$PWD/victim" o/G' "t/G/S/Z.ARC: cannot create o/G/S/Z: $loop" "o/G.orig/S/Z"
case_ "a link at the second step of the folder" G/S/Z.ARC o/G/S \
  'mv o/G/S o/G/S.orig && ln -s "$PWD/victim" o/G/S' "t/G/S/Z.ARC: cannot create o/G/S/Z: $loop" "o/G/S.orig/Z"
case_ "a link at the last step of the folder" G/S/Z.ARC o/G/S \
  'ln -s "$PWD/victim" o/G/S/Z' "t/G/S/Z.ARC: cannot create o/G/S/Z: $loop" ""
# The walked archive, opened again only as the very file the walk found.
case_ "a pipe at the archive" Z.ARC "" \
  'rm t/Z.ARC && mkfifo t/Z.ARC' "t/Z.ARC: $moved" "o/Z"
case_ "a link at the archive" Z.ARC "" \
  'rm t/Z.ARC && ln -s "$PWD/outside/Z.ARC" t/Z.ARC' "t/Z.ARC: $moved" "o/Z"
case_ "another file at the archive" Z.ARC "" \
  'mv t/Z.ARC t/Z.orig && cp outside/Z.ARC t/Z.ARC' "t/Z.ARC: $moved" "o/Z"
case_ "the archive's folder swapped for a link" SUB/Z.ARC "" \
  'mv t/SUB t/SUB.orig && ln -s "$PWD/outside" t/SUB' "t/SUB/Z.ARC: $moved" "o/SUB"
case_ "the archive's folder swapped for another" SUB/Z.ARC "" \
  'mv t/SUB t/SUB.orig && mkdir t/SUB && cp outside/Z.ARC t/SUB/Z.ARC' "t/SUB/Z.ARC: $moved" "o/SUB"
case_ "the archive gone" Z.ARC "" \
  'rm t/Z.ARC' "t/Z.ARC: No such file or directory" "o/Z"

[ "$failures" = 0 ]
