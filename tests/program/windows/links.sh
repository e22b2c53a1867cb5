#!/bin/sh
# kelpo.exe under wine with Unix links where it writes, which wine shows as
# Windows shows links only in part (a link to a directory as a reparse
# point, a link to a file as the file it points to): whatever wine shows,
# a link in a file's place is replaced as itself and what it points to keeps
# its bytes; a link to nothing (which wine reports taken yet absent) ends
# the run as well; the classic run asks once; a link planted in place of an
# archive's folder while the run waits at a question redirects nothing.
#
#   tests/program/windows/links.sh KELPO_EXE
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
# Archives of stored members, each holding "NAME new".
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
run() { timeout 60 wine "$exe" "$@" </dev/null >out 2>err && echo 0 >status || echo $? >status; }

# -o over a link to a file outside, a link to nothing and a plain file.
mkdir -p victim o
echo victim >victim/TARGET.TXT
archive o/T.ARC LINK.TXT DANG.TXT PLAIN.TXT
ln -s "$work/victim/TARGET.TXT" o/LINK.TXT
ln -s "$work/victim/NONE" o/DANG.TXT
echo old >o/PLAIN.TXT
(cd o && run -o T.ARC)
expect "-o over links ends with status 0" 0 "$(cat o/status)"
expect "the linked file keeps its bytes" victim "$(cat victim/TARGET.TXT)"
expect "nothing is made where a link to nothing points" "TARGET.TXT" "$(ls victim)"
expect "the link's name is a file of the member" "no link:LINK.TXT new" "$([ -L o/LINK.TXT ] && echo link || echo no link):$(cat o/LINK.TXT)"
expect "the link to nothing's name is a file of the member" "no link:DANG.TXT new" "$([ -L o/DANG.TXT ] && echo link || echo no link):$(cat o/DANG.TXT)"
expect "the plain file is replaced" "PLAIN.TXT new" "$(cat o/PLAIN.TXT)"

# A link to a directory where a file goes: a problem, and the directory
# linked to is left as it is.
rm -rf o && mkdir o
archive o/T.ARC DLINK
ln -s "$work/victim" o/DLINK
(cd o && run -o T.ARC)
expect "a directory's link in the way is a problem" 1 "$(cat o/status)"
expect "the directory linked to is untouched" "TARGET.TXT" "$(ls victim)"
expect "the directory's link is no folder walked into" "link" "$([ -L o/DLINK ] && echo link || echo gone)"

# The classic run asks once about the name a link carries, and its yes
# replaces the link, not the file it points to.
rm -rf o && mkdir o
archive o/T.ARC LINK.TXT
ln -s "$work/victim/TARGET.TXT" o/LINK.TXT
(cd o && printf 'y\r\n' | timeout 60 wine "$exe" T.ARC >out 2>err && echo 0 >status || echo $? >status)
expect "the classic run ends with status 0" 0 "$(cat o/status)"
expect "the classic run asks once" 1 "$(grep -o 'Overwrite' o/out | wc -l | tr -d ' ')"
expect "the classic run's yes leaves the linked file" victim "$(cat victim/TARGET.TXT)"
expect "the classic run's yes writes the member" "LINK.TXT new" "$(cat o/LINK.TXT)"

# A link planted at an archive's folder while the run waits at a question
# about the archive before: the second archive's folder is refused, nothing
# is written where the link points.
rm -rf o t && mkdir -p t o/A
archive t/A.ARC A.TXT
archive t/Z.ARC EVIL.TXT
echo old >o/A/A.TXT
mkfifo answers
(timeout 60 wine "$exe" -r -d o t <answers >out 2>err && echo 0 >status || echo $? >status) &
exec 3>answers
for _ in $(seq 300); do grep -q Overwrite err 2>/dev/null && break; sleep 0.1; done
expect "the run asks about A/A.TXT" 1 "$(grep -c 'Overwrite A.TXT' err)"
ln -s "$work/victim" o/Z
printf 'n\r\n' >&3
exec 3>&-
wait
expect "the planted folder link is a problem" 1 "$(cat status)"
expect "nothing is written through the planted link" "TARGET.TXT" "$(ls victim)"
expect "the refusal is told, after the question on standard error" \
  "Overwrite A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: kelpo: t/Z.ARC: cannot create o/Z: Too many levels of symbolic links" \
  "$(cat err)"

[ "$failures" = 0 ]
