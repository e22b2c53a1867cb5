#!/usr/bin/env bash
# The side-by-side benchmark of kelpo: `make bench`, or
#   bench/run_bench.sh BUILD_DIRECTORY          (a Release build)
# CASES="m9-text stored" limits the run to those cases (ids in the first
# column of build/bench/data/manifest.tsv).
#
# For each case of the manifest that bench_data writes: one untimed run of
# kelpo whose status must be the case's (0 but for a salvage run over a file
# that is no archive) and whose output must be byte-identical to the
# member's data, or nothing for a case that writes no file (and one of the
# peer, checked likewise), then the timed runs, kelpo and peer alternately,
# through bench_timer, with kelpo's options of the case. The output files of
# both sides are removed between runs, outside the timed part. Exits 1 when
# any kelpo run fails or writes other bytes than its member's data; a target
# that is missed is reported, not an error.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIRECTORY" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
kelpo=$build/kelpo
generator=$build/bench/bench_data
timer=$build/bench/bench_timer
crc_speed=$build/bench/crc_speed
data=$build/bench/data
run=$build/bench/run
log=$build/bench/check.log
times_log=$build/bench/times.tsv

for program in "$kelpo" "$generator" "$timer" "$crc_speed"; do
  [ -x "$program" ] || { echo "$program is missing: build first (make bench does)" >&2; exit 1; }
done
compress=$(command -v compress) || {
  echo "compress is missing: install the Debian package ncompress" >&2
  exit 1
}
cat_program=$(command -v cat)
tar_program=$(command -v tar) || { echo "tar is missing" >&2; exit 1; }
find_program=$(command -v find) || { echo "find is missing" >&2; exit 1; }
true_program=/bin/true

echo "KELPO benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores" \
  "($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1))"
echo "kelpo: $kelpo"
echo "peers: $compress -d -c ($("$compress" -V 2>&1 | sed -n '1s/^Compress version: //p')), $cat_program," \
  "$tar_program -xf ($("$tar_program" --version | head -n 1)), $true_program"

mkdir -p "$data" "$run"
if [ ! "$data/manifest.tsv" -nt "$generator" ]; then
  echo "generating data and archives in $data ..." >&2
  started=$SECONDS
  "$generator" "$data" "$compress" "$tar_program"
  echo "generated in $((SECONDS - started)) s" >&2
fi

# MB/s of `bytes` in `seconds`, MB being 10^6 bytes.
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }
milliseconds() { awk -v s="$1" 'BEGIN { printf "%.3f", s * 1e3 }'; }
gigabytes() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.2f", b / 1e9 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

# A file that the run directory holds, and the file that it must equal; or
# for the member "*", the run directory must hold exactly the files of the
# directory given.
same_bytes() {
  if [ "$1" = "*" ]; then
    diff -r -q "$run" "$2" >/dev/null
  else
    [ -f "$run/$1" ] && cmp -s "$run/$1" "$2"
  fi
}

notes=()
failed=0
wanted=" ${CASES:-} "
row() { printf '| %-25s | %4s | %-12s | %-24s | %-10s | %-16s | %-22s |\n' "$@"; }

echo
row case runs kelpo peer kelpo/peer target met
row ------------------------- ---- ------------ ------------------------ ---------- ---------------- ----------------------
printf 'case\tcommand\tmedian s\tfastest s\tslowest s\n' >"$times_log"
: >"$log"
started=$SECONDS
while IFS=$'\t' read -r kind id title archive member expected peer peer_input peer_expected runs target \
  options want_status cores; do
  if [ "$kind" = note ]; then
    notes+=("$id")
    continue
  fi
  if [ -n "${CASES:-}" ] && [[ $wanted != *" $id "* ]]; then
    continue
  fi

  kelpo_options=()
  [ "$options" != - ] && read -r -a kelpo_options <<<"$options"

  # The peer writes its output to PEER.OUT in the run directory, except
  # /bin/true, which writes nothing, tar, which writes its files there, and
  # kelpo -t, whose lines go where kelpo's own do.
  peer_label="" peer_program=() peer_command=() peer_files=()
  case $peer in
    compress-d) peer_label="compress -d"; peer_program=("$compress" -d -c "$peer_input") ;;
    cat) peer_label="cat"; peer_program=("$cat_program" "$peer_input") ;;
    tar) peer_label="tar -xf"; peer_files=("$tar_program" -xf "$peer_input"); peer_command=("${peer_files[@]}") ;;
    true) peer_label="/bin/true"; peer_command=("$true_program") ;;
    kelpo-t) peer_label="kelpo -t"; peer_program=("$kelpo" -t "$peer_input") ;;
    # Reading every file of the tree once, as a walk must.
    find-cat) peer_label="find -exec cat"; peer_program=("$find_program" "$peer_input" -type f -exec "$cat_program" {} +) ;;
    # kelpo's own options of the case, one archive at a time.
    kelpo-1)
      peer_label="kelpo -j 1"
      peer_program=("$kelpo")
      skip_value=no
      for option in "${kelpo_options[@]}"; do
        if [ "$skip_value" = yes ]; then skip_value=no; elif [ "$option" = -j ]; then skip_value=yes
        else peer_program+=("$option"); fi
      done
      peer_program+=(-j 1 "$peer_input")
      ;;
  esac
  if [ "$peer" = kelpo-t ] || [ "$peer" = find-cat ] || [ "$peer" = kelpo-1 ]; then
    peer_command=("${peer_program[@]}")
  elif [ ${#peer_program[@]} -gt 0 ]; then
    peer_command=(--out PEER.OUT "${peer_program[@]}")
  fi
  kelpo_limit=()
  [ "$cores" = one-core ] && kelpo_limit=(--one-core)
  # kelpo against kelpo: both sides on the cores of the case.
  [ "$peer" = kelpo-1 ] && peer_command=("${kelpo_limit[@]}" "${peer_command[@]}")

  # The check runs, which also warm the page cache for both sides.
  problem=""
  rm -rf "$run" && mkdir "$run"
  echo "== $id: $kelpo ${kelpo_options[*]} $archive" >>"$log"
  (cd "$run" && "$kelpo" "${kelpo_options[@]}" "$archive" </dev/null >>"$log" 2>&1) && status=0 || status=$?
  if [ "$status" -ne "$want_status" ]; then
    problem="status $status"
  elif [ "$member" = - ] && [ -n "$(ls -A "$run")" ]; then
    problem="wrote a file"
  elif [ "$member" != - ] && ! same_bytes "$member" "$expected"; then
    problem="output differs"
  fi
  rm -rf "$run" && mkdir "$run"
  if [ ${#peer_program[@]} -gt 0 ] && { ! "${peer_program[@]}" </dev/null >"$run/PEER.OUT" ||
                                        { [ "$peer_expected" != - ] && ! same_bytes PEER.OUT "$peer_expected"; }; }; then
    echo "$id: the peer's check run failed" >&2
    exit 1
  fi
  if [ ${#peer_files[@]} -gt 0 ] && { ! (cd "$run" && "${peer_files[@]}" </dev/null >/dev/null) ||
                                      ! same_bytes "$member" "$peer_expected"; }; then
    echo "$id: the peer's check run failed" >&2
    exit 1
  fi
  rm -rf "$run" && mkdir "$run"

  kelpo_bytes=$(stat -c %s "$expected")
  # A packed-rate target counts the archive's bytes read, not the output.
  [[ $target == packed-rate\ * ]] && kelpo_bytes=$(stat -c %s "$archive")
  peer_bytes=$kelpo_bytes
  [ "$peer_expected" != - ] && peer_bytes=$(stat -c %s "$peer_expected")

  # Timed runs: kelpo against its peer, or the peer alone when kelpo's
  # check failed, so that the peer's figure still shows.
  kelpo_time="" peer_time=""
  if [ -z "$problem" ]; then
    command=("${kelpo_limit[@]}" --status "$want_status" "$kelpo" "${kelpo_options[@]}" "$archive")
    [ ${#peer_command[@]} -gt 0 ] && command+=(--vs "${peer_command[@]}")
    if times=$("$timer" "$runs" "$run" "${command[@]}" 2>>"$log"); then
      kelpo_time=$(sed -n 1p <<<"$times" | cut -d' ' -f1)
      peer_time=$(sed -n 2p <<<"$times" | cut -d' ' -f1)
      sed -n 1p <<<"$times" | tr ' ' '\t' | sed "s/^/$id\tkelpo\t/" >>"$times_log"
    else
      problem="a timed run failed"
    fi
  fi
  if [ -n "$problem" ] && [ ${#peer_command[@]} -gt 0 ]; then
    times=$("$timer" "$runs" "$run" "${peer_command[@]}")
    peer_time=$(cut -d' ' -f1 <<<"$times")
  fi
  if [ -n "$peer_time" ]; then
    tail -n 1 <<<"$times" | tr ' ' '\t' | sed "s/^/$id\t$peer\t/" >>"$times_log"
  fi

  if [ "$peer" = true ] || [ "$peer" = tar ] || [ "$peer" = find-cat ] || [ "$peer" = kelpo-1 ]; then
    kelpo_shown=${kelpo_time:+$(milliseconds "$kelpo_time") ms}
    peer_shown="$peer_label $(milliseconds "$peer_time") ms"
  else
    kelpo_shown=${kelpo_time:+$(rate "$kelpo_bytes" "$kelpo_time") MB/s}
    peer_shown="none"
    if [ -n "$peer_time" ]; then
      peer_shown="$peer_label $(rate "$peer_bytes" "$peer_time") MB/s"
    fi
  fi
  times_ratio="-"
  [ -n "$kelpo_time" ] && [ -n "$peer_time" ] && times_ratio=$(ratio "$kelpo_time" "$peer_time")

  target_shown="-" met="-"
  case $target in
    ratio\ *)
      limit=${target#ratio }
      target_shown="ratio <= $limit"
      if [ "$times_ratio" != - ]; then
        if at_most "$times_ratio" "$limit"; then met=yes; else met=no; fi
      fi
      ;;
    rate\ *)
      floor=${target#rate }
      target_shown=">= $floor MB/s"
      if [ -n "$kelpo_time" ]; then
        if at_most "$floor" "$(rate "$kelpo_bytes" "$kelpo_time")"; then met=yes; else met=no; fi
      fi
      ;;
    packed-rate\ *)
      floor=${target#packed-rate }
      target_shown=">= $floor MB/s read"
      if [ -n "$kelpo_time" ]; then
        if at_most "$floor" "$(rate "$kelpo_bytes" "$kelpo_time")"; then met=yes; else met=no; fi
      fi
      ;;
  esac
  if [ -n "$problem" ]; then
    failed=1
    kelpo_shown="FAILED"
    met="FAILED: $problem"
  fi
  row "$title" "$runs" "$kelpo_shown" "$peer_shown" "$times_ratio" "$target_shown" "$met"
done <"$data/manifest.tsv"

# The CRC alone (case id crc): each folding path of UpdateCrcBlock against
# the tables, over one 64 MiB buffer of random bytes, the paths taking turns
# run by run; crc_speed itself fails when the paths disagree.
if [ -z "${CASES:-}" ] || [[ $wanted == *" crc "* ]]; then
  crc_runs=11
  crc_bytes=$((64 << 20))
  if crc_times=$("$crc_speed" "$crc_bytes" "$crc_bytes" "$crc_runs" 2>>"$log"); then
    read -r _ _ portable_time _ < <(grep '^portable ' <<<"$crc_times")
    while read -r name bytes median fastest slowest; do
      case $name in
        chosen) notes+=("UpdateCrcBlock takes $bytes for long blocks on this CPU") ;;
        fold-*)
          if [ "$bytes" = unavailable ]; then
            row "CRC $name, 64 MiB" - "unavailable" "-" - - -
          else
            row "CRC $name, 64 MiB" "$crc_runs" "$(gigabytes "$bytes" "$median") GB/s" \
              "portable $(gigabytes "$bytes" "$portable_time") GB/s" "$(ratio "$median" "$portable_time")" - -
          fi
          ;;
      esac
      [ "$bytes" != unavailable ] && [ "$name" != chosen ] &&
        printf 'crc\t%s\t%s\t%s\t%s\n' "$name" "$median" "$fastest" "$slowest" >>"$times_log"
    done <<<"$crc_times"
  else
    failed=1
    row "CRC alone, 64 MiB" "$crc_runs" FAILED - - - "FAILED: paths disagree"
  fi
fi

echo
echo "Medians over the runs, kelpo and peer alternating; output files removed between"
echo "runs outside the timed part; MB = 10^6 bytes of output; kelpo/peer = ratio of times."
for note in "${notes[@]}"; do echo "note: $note"; done
echo "($((SECONDS - started)) s of checks and timed runs; every median, fastest and slowest"
echo "time is in $times_log)"
if [ "$failed" -ne 0 ]; then
  echo "some kelpo runs failed or wrote other bytes than their member's data; see $log" >&2
fi
exit "$failed"
