#!/usr/bin/env bash
# Peak resident memory of extracting small and large archives: stored members
# of 1 MiB each (1 MiB and 1 GiB of data) and one method-3 member (1 MiB and
# 1 GiB packed). The bound holds when the figures stay flat as archives grow.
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
  mkdir "$work/out"
  local status=0
  (cd "$work/out" && /usr/bin/time -v "$build/kelpo" "$work/BIG.ARC" >/dev/null 2>"$work/time") || status=$?
  local rss size
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  size=$(stat -c %s "$work/BIG.ARC")
  printf '%-34s archive %11d bytes  status %d  peak RSS %6d KiB\n' "$label" "$size" "$status" "$rss"
  rm -rf "$work/out" "$work/BIG.ARC"
}

measure "stored, 1 MiB (1 member)" stored 1M 1M
measure "stored, 1 GiB (1024 members)" stored 1G 1M
measure "method 3, 1 MiB packed (1 member)" packed 1M
measure "method 3, 1 GiB packed (1 member)" packed 1G
