#!/usr/bin/env bash
# In-process fuzzing of the library with libFuzzer:
#   fuzz/run_inproc.sh BUILD_DIR SECONDS JOBS     (or: make fuzz-inproc DURATION=secs JOBS=n)
# Builds the targets with clang++ in BUILD_DIR, then runs each of them in
# turn for SECONDS on JOBS worker processes (libFuzzer's -fork). Each target
# has a working corpus in BUILD_DIR/corpus/<target>, seeded from fuzz/corpus
# and fuzz/regressions and kept from one campaign to the next; fuzz/corpus
# itself is never written. Findings go to BUILD_DIR/findings/<target>/, the
# log to BUILD_DIR/<target>.log. TARGETS="member" runs only that one. See
# fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-libfuzzer}
seconds=${2:-600}
jobs=${3:-4}
targets=${TARGETS:-archive member salvage calls}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ is missing: apt-get install clang libclang-rt-dev" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKELPO_LIBFUZZER=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kelpo_archive_fuzzer kelpo_member_fuzzer kelpo_salvage_fuzzer kelpo_calls_fuzzer \
  kelpo_member_seeds -j "$jobs"
build=$(cd "$build" && pwd)

# The largest input each target is given. Archives up to 64 KiB hold every
# seed whole (the largest is 60,097 bytes) and cross the reader's 52 KiB
# buffer; the archive target's second walk puts a refill at nearly every byte
# anyway, so larger inputs would only be slower. A member of 16 KiB is
# decoded two or three times per run and can still make enough output to
# slide the LZW window. The calls target walks an input several ways (its
# reader's calls, whole walks, members read alone), each in time that grows
# with the archive: inputs of 32 KiB and more took half of its time in a
# campaign's corpus though they were an eighth of it, and every call order
# shows in smaller archives; it reads 32 KiB at most.
max_len_archive=65536
max_len_calls=32768
max_len_member=16384

# A report of the sanitizers is a crash (libFuzzer sets abort_on_error and
# reads the same options); symbolised stacks go to the log.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:symbolize=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}

summary=()
for target in $targets; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  case $target in
    archive | salvage | calls)
      max_len=$max_len_archive
      [ "$target" = calls ] && max_len=$max_len_calls
      extra=(-dict=fuzz/kelpo.dict)
      cp fuzz/corpus/*.arc "$corpus"/
      cp fuzz/regressions/*.arc "$corpus"/ 2>/dev/null || true
      ;;
    member)
      max_len=$max_len_member
      extra=()
      shopt -s nullglob
      "$build/kelpo_member_seeds" "$corpus" fuzz/corpus/*.arc fuzz/regressions/*.arc >/dev/null
      for f in fuzz/regressions/*.member; do cp "$f" "$corpus"/; done
      shopt -u nullglob
      ;;
    *)
      echo "unknown target $target" >&2
      exit 1
      ;;
  esac
  log=$build/$target.log
  echo "== $target: $seconds s on $jobs workers, inputs up to $max_len bytes; log in $log"
  # -timeout: a run takes milliseconds; 10 s is a hang. -rss_limit_mb: the
  # sinks are capped, so a run that passes 2 GiB has lost its way.
  # -ignore_crashes: keep fuzzing after a finding, so that one campaign shows
  # them all; each goes to the findings folder.
  status=0
  "$build/kelpo_${target}_fuzzer" -fork="$jobs" -ignore_crashes=1 -max_total_time="$seconds" \
    -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" \
    -print_final_stats=1 "${extra[@]}" "$corpus" >"$log" 2>&1 || status=$?
  # The fork server's last line of progress holds the totals of all workers.
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  elapsed=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$last")
  crashes=$(sed -E 's|.*oom/timeout/crash: ([0-9/]+).*|\1|' <<<"$last")
  fork_cov=$(sed -E 's/.* cov: ([0-9]+) ft: ([0-9]+).*/\1 ft \2/' <<<"$last")
  # Coverage of the corpus as one process sees it, comparable from one
  # campaign to the next (the fork server counts its own way).
  inited=$("$build/kelpo_${target}_fuzzer" -runs=0 -max_len="$max_len" "$corpus" 2>&1 |
    grep -E 'INITED' | tail -n 1 || true)
  cov=$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$inited")
  ft=$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$inited")
  corp=$(sed -E 's/.*corp: ([0-9]+\/[0-9A-Za-z]+).*/\1/' <<<"$inited")
  if [ -n "$runs" ] && [ -n "$elapsed" ] && [ "$elapsed" -gt 0 ]; then
    rate=$((runs / elapsed))
    per_worker=$((rate / jobs))
  else
    rate=?
    per_worker=?
  fi
  line=$(printf '%-7s executions %s in %s s: %s exec/s, %s exec/s per worker; cov %s ft %s over the corpus of %s (fork server: cov %s); oom/timeout/crash %s (status %s)' \
    "$target" "${runs:-?}" "${elapsed:-?}" "$rate" "$per_worker" "${cov:-?}" "${ft:-?}" "${corp:-?}" \
    "${fork_cov:-?}" "${crashes:-?}" "$status")
  echo "$line"
  summary+=("$line")
done

echo
printf '%s\n' "${summary[@]}"
echo
echo "findings (reproduce with $build/kelpo_<target>_fuzzer FILE; see fuzz/README.md):"
find "$build/findings" -type f 2>/dev/null | sort || true
