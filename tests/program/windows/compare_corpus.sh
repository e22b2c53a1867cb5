#!/usr/bin/env bash
# Extracts every archive of a corpus twice, with the Linux program and with
# kelpo.exe under wine, and compares the two file by file: the files' names,
# sizes, bytes and modification times, and the runs' standard output,
# standard error and exit statuses. Each archive goes through the classic
# run (nothing on standard input, so every question is answered no) and
# through the modern run with -o.
#
# The Linux program's classic run names each file with the member's own
# bytes, and its modern run is given --raw-names to do the same; kelpo.exe
# names it through code page 437 and the Windows rules. Each Linux file is
# therefore looked for under the name that windows_file_name (the same rules,
# built for Linux) gives it, and the lines in which kelpo.exe says that it
# wrote a member under a safe name are set aside before the outputs are
# compared; each of those lines must name a file that the rules renamed.
# The modern run's "Extracting: FILE  (member NAME)" line names the file
# when it differs from the member; as the two sides name files apart by
# design (the files themselves are compared above), both sides' lines are
# compared by member, as "Extracting: NAME".
# Prints the time it took.
#
#   tests/program/windows/compare_corpus.sh BUILD_DIRECTORY KELPO_EXE CORPUS_DIRECTORY
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIRECTORY KELPO_EXE CORPUS_DIRECTORY" >&2; exit 2; }
linux=$(realpath "$1")/kelpo
rename=$(realpath "$1")/tests/windows_file_name
exe=$(realpath "$2")
for tool in "$linux" "$rename" "$exe"; do
  [ -x "$tool" ] || { echo "$0: $tool is not built" >&2; exit 2; }
done
corpus=$(realpath "$3")
export WINEDEBUG=${WINEDEBUG:--all}
# wine, starting a program again only when wine failed to start it at all.
wine_run=$(realpath "$(dirname "$0")/../../../program/windows/wine-run.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(date +%s)
note=': Windows cannot keep its name$'
by_member='s/^Extracting: .*  \(member (.*)\)$/Extracting: \1/'

# Lists the files below the current directory, one line each, with their
# size and modification time. A member without a real date keeps the time of
# its writing, which the two sides cannot share: such times show as "now".
list_files() {
  find . -type f -print0 | sort -z | while IFS= read -r -d '' f; do
    local t
    t=$(stat -c %Y "$f")
    [ "$t" -ge "$start" ] && t=now
    printf '%q %s %s\n' "${f#./}" "$(stat -c %s "$f")" "$t"
  done
}

# Runs one side in a fresh directory holding a copy of the archive; keeps
# the run's output and status beside the directory.
run_side() {
  local side=$1 mode=$2 archive=$3
  local name dir status=0
  name=$(basename "$archive")
  dir="$work/$side/$mode/$name"
  mkdir -p "$dir/files"
  cp "$archive" "$dir/files/$name"
  local args=("$name")
  [ "$mode" = modern ] && args=(-o "$name")
  if [ "$side" = linux ]; then
    [ "$mode" = modern ] && args=(-o --raw-names "$name")
    (cd "$dir/files" && "$linux" "${args[@]}" </dev/null >"$dir/out.all" 2>"$dir/err") || status=$?
    sed -E "$by_member" "$dir/out.all" >"$dir/out"
    # Each file under the name kelpo.exe gives it.
    mkdir "$dir/renamed"
    (cd "$dir/files" && find . -maxdepth 1 -type f -print0 | while IFS= read -r -d '' f; do
      mv "$f" "$dir/renamed/$("$rename" "${f#./}")"
    done)
    rmdir "$dir/files"
    mv "$dir/renamed" "$dir/files"
  else
    (cd "$dir/files" && "$wine_run" "$exe" "${args[@]}" >"$dir/out.all" 2>"$dir/err.all") || status=$?
    { grep -v -- "$note" "$dir/out.all" || true; } | sed -E "$by_member" >"$dir/out"
    grep -v -- "$note" "$dir/err.all" >"$dir/err" || true
    cat "$dir/out.all" "$dir/err.all" | grep -- "$note" | sed -E 's/.* (written|as) (.*): Windows cannot keep its name$/\2/' \
      >"$dir/notes" || true
  fi
  echo "$status" >"$dir/status"
  (cd "$dir/files" && list_files) >"$dir/times"
}

archives=0
differing=0
notes=0
for archive in "$corpus"/*; do
  [ -f "$archive" ] || continue
  archives=$((archives + 1))
  name=$(basename "$archive")
  for mode in classic modern; do
    run_side linux "$mode" "$archive"
    run_side windows "$mode" "$archive"
    l="$work/linux/$mode/$name"
    w="$work/windows/$mode/$name"
    bad=
    diff -r "$l/files" "$w/files" >/dev/null || bad=1
    for part in times out err status; do
      cmp -s "$l/$part" "$w/$part" || bad=1
    done
    # Every safe name that kelpo.exe reported is one of the files.
    while IFS= read -r safe; do
      notes=$((notes + 1))
      [ -f "$w/files/$safe" ] || { bad=1; echo "  reported $safe, which is no file"; }
    done <"$w/notes"
    if [ -n "$bad" ]; then
      differing=$((differing + 1))
      echo "DIFFERS: $mode run of $name"
      diff -r "$l/files" "$w/files" | head -5 || true
      for part in times out err status; do
        cmp -s "$l/$part" "$w/$part" || { echo "  $part:"; diff "$l/$part" "$w/$part" | head -6 || true; }
      done
    fi
  done
done
files=$(find "$work/windows" -path '*/files/*' -type f | wc -l)
printf 'corpus: %d archives, each through the classic and the modern run: %d files compared, %d safe names reported, %d runs differing, in %d s\n' \
  "$archives" "$files" "$notes" "$differing" "$(($(date +%s) - start))"
[ "$differing" -eq 0 ]
