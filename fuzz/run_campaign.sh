#!/usr/bin/env bash
# A fuzzing campaign with AFL++ over the whole program:
#   fuzz/run_campaign.sh BUILD_DIR SECONDS JOBS      (or: make fuzz DURATION=secs FUZZ_JOBS=n)
# Builds the harness with an AFL++ compiler and the sanitizers in BUILD_DIR,
# then runs one main instance and JOBS-1 secondaries for SECONDS, all fed
# from fuzz/corpus and fuzz/regressions. Findings stay in BUILD_DIR/findings;
# those of the campaign before move to BUILD_DIR/findings.previous. See
# fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-3600}
jobs=${3:-2}

compiler=""
for candidate in afl-clang-fast++ afl-clang-lto++ afl-g++-fast; do
  if command -v "$candidate" >/dev/null 2>&1; then
    compiler=$candidate
    break
  fi
done
if [ -z "$compiler" ] || ! command -v afl-fuzz >/dev/null 2>&1; then
  echo "AFL++ is missing: apt-get install afl++" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
  -DKELPO_FUZZ_SANITIZED=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kelpo_fuzz -j "$(nproc)"

build=$(cd "$build" && pwd)
findings=$build/findings
seeds=$build/seeds
# The scratch directories of the runs: in memory when a tmpfs is at hand,
# which doubles the speed of a run; the file size limit of the harness and
# the timeout bound what one run can leave there.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scene=$(mktemp -d /dev/shm/kelpo-fuzz-XXXXXX)
else
  scene=$(mktemp -d "$build/scene-XXXXXX")
fi
trap 'rm -rf "$scene"' EXIT
# Every campaign starts from the seeds as they are now, so that new seeds
# count; the findings of the one before are kept beside it until triaged.
rm -rf "$seeds" "$findings.previous" "$build"/*.log
if [ -d "$findings" ]; then mv "$findings" "$findings.previous"; fi
mkdir -p "$seeds" "$findings"
cp fuzz/corpus/*.arc "$seeds"/
cp fuzz/regressions/*.arc "$seeds"/ 2>/dev/null || true

# No terminal for the status screens; the instances share the cores with
# whatever else runs, so none is pinned to one.
export AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_SKIP_CPUFREQ=1
export AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
# The harness asks for the same options itself; afl-fuzz insists on seeing
# them in the environment.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0

# -t: a hang is a run of more than 2 s (a normal one takes milliseconds even
# under the sanitizers). -m none: the address sanitizer reserves far more
# virtual memory than it uses.
# -G: inputs up to 128 KiB, room for archives that cross the 52 KiB archive
# buffer twice, and a bound on the members of one run.
common=(-i "$seeds" -o "$findings" -x fuzz/kelpo.dict -t 2000 -m none -G 131072 -V "$seconds")
target=(-- "$build/kelpo_fuzz" @@ "$scene")
schedules=(fast explore coe lin quad exploit rare)
pids=()
afl-fuzz -M main "${common[@]}" "${target[@]}" >"$build/main.log" 2>&1 &
pids+=($!)
for ((i = 1; i < jobs; ++i)); do
  afl-fuzz -S "s$i" -p "${schedules[$(((i - 1) % ${#schedules[@]}))]}" "${common[@]}" \
    "${target[@]}" >"$build/s$i.log" 2>&1 &
  pids+=($!)
done
echo "fuzzing for $seconds s with $jobs instances; logs in $build/*.log"
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

afl-whatsup -s -d "$findings" 2>/dev/null | sed -n '/Summary stats/,$p' || true
for stats in "$findings"/*/fuzzer_stats; do
  printf '%-6s' "$(basename "$(dirname "$stats")")"
  awk -F' *: ' '/^(run_time|execs_done|execs_per_sec|corpus_count|edges_found|total_edges|saved_crashes|saved_hangs)/ \
    { printf "  %s %s", $1, $2 } END { print "" }' "$stats"
done
echo
echo "crashes and hangs (minimise with afl-tmin, then keep them in fuzz/regressions):"
find "$findings"/*/crashes "$findings"/*/hangs -type f ! -name README.txt 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "an instance failed: see $build/*.log" >&2
fi
exit "$status"
