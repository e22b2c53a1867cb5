#!/usr/bin/env bash
# Peak resident memory of extracting small and large archives: stored members
# of 1 MiB each (1 MiB and 1 GiB of data), of 64 MiB each (written from a
# thread of the reader's own), of 100 bytes each (whose files worker threads
# write), and one method-3 member (1 MiB and 1 GiB packed); each without the
# threads and with them (KELPO_THREADS=0 and 1). The bound holds when the
# figures stay flat as archives grow.
#   fuzz/measure_memory.sh BUILD_DIR        (or: make memory)
# Needs about 3.5 GiB of free space in $TMPDIR (or /tmp) while it runs.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelpo-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

measure() {  # label, then the arguments of make_big_archive after the file name
  local label=$1
  shift
  "$build/tests/make_big_archive" "$work/BIG.ARC" "$@"
  local size
  size=$(stat -c %s "$work/BIG.ARC")
  for threads in 0 1; do
    mkdir "$work/out"
    local status=0 rss
    (cd "$work/out" && KELPO_THREADS=$threads /usr/bin/time -v "$build/kelpo" "$work/BIG.ARC" >/dev/null \
      2>"$work/time") || status=$?
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    printf '%-38s archive %11d bytes  threads %d  status %d  peak RSS %6d KiB\n' "$label" "$size" "$threads" \
      "$status" "$rss"
    rm -rf "$work/out"
  done
  rm -f "$work/BIG.ARC"
}

measure "stored, 1 MiB (1 member)" stored 1M 1M
measure "stored, 1 GiB (1024 members)" stored 1G 1M
measure "stored, 1 GiB (16 members of 64 MiB)" stored 1G 64M
measure "stored, 10,000 members of 100 bytes" stored 1000000 100
measure "stored, 100,000 members of 100 bytes" stored 10000000 100
measure "method 3, 1 MiB packed (1 member)" packed 1M
measure "method 3, 1 GiB packed (1 member)" packed 1G
