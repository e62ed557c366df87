#!/usr/bin/env bash
# Builds every libFuzzer harness with clang and runs them all in parallel (one per core at a time),
# each for SECONDS with its seed corpus; prints runs, coverage and findings per harness and exits
# non-zero when any harness found something (a crash, a sanitizer report, a leak, a timeout or
# running out of memory). SECONDS 0 only replays: each harness runs every seed once, no fuzzing.
#   scripts/fuzz.sh SECONDS [HARNESS...]
# VEXARIS_FUZZ_BUILD_DIR (build/fuzz) and VEXARIS_FUZZ_RUN_DIR (<build>/fuzz-run) choose the folders.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [HARNESS...]" >&2
  exit 2
fi
TIME=$1
shift
BUILD=${VEXARIS_FUZZ_BUILD_DIR:-build/fuzz}
JOBS=${VEXARIS_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# VEXARIS_FUZZ_NO_BUILD=1 runs the harnesses as built (say, again beside a run still going).
if [ -z "${VEXARIS_FUZZ_NO_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
    -DVEXARIS_FUZZ=ON -DVEXARIS_TESTS=OFF -DVEXARIS_BENCH=OFF -DVEXARIS_WERROR=ON >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
fi

if [ $# -gt 0 ]; then
  HARNESSES=("$@")
else
  HARNESSES=()
  for f in "$BUILD"/fuzz/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] && HARNESSES+=("$(basename "$f")")
  done
fi
RUN=${VEXARIS_FUZZ_RUN_DIR:-$BUILD/fuzz-run}
rm -rf "$RUN"
mkdir -p "$RUN"

run_one() {
  local name=$1 dir=$RUN/$1
  mkdir -p "$dir/corpus"
  local seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  # New inputs go to the run's own corpus; the seeds in the tree stay as they are.
  # A report of any sanitizer stops the harness (the build does not recover either).
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
    "$BUILD/fuzz/$name" "$dir/corpus" "${seeds[@]}" "$LENGTH" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -print_funcs=0 -artifact_prefix="$dir/" >"$dir/log" 2>&1 || echo "$?" >"$dir/exit"
}
export -f run_one
# libFuzzer reads a total time of 0 as no limit; no runs beyond the corpus is the replay.
if [ "$TIME" -eq 0 ]; then LENGTH=-runs=0; else LENGTH=-max_total_time=$TIME; fi
export BUILD RUN TIME LENGTH
printf '%s\n' "${HARNESSES[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one {}'

status=0
printf '%-32s %12s %9s %8s %10s %9s %8s\n' harness runs "per sec" edges "new units" findings "peak MB"
for name in "${HARNESSES[@]}"; do
  dir=$RUN/$name
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' | tail -1 || true)
  new=$(grep -o 'stat::new_units_added: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' | tail -1 || true)
  edges=$(grep -o 'cov: [0-9]*' "$dir/log" | grep -o '[0-9]*$' | tail -1 || true)
  peak=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' | tail -1 || true)
  findings=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  # A harness that stopped without writing an input (a report during start-up) counts as well.
  if [ -f "$dir/exit" ] && [ "$findings" -eq 0 ]; then findings=1; fi
  runs=${runs:-0}
  printf '%-32s %12s %9s %8s %10s %9s %8s\n' "$name" "$runs" "$(( runs / (TIME > 0 ? TIME : 1) ))" "${edges:-0}" "${new:-0}" \
    "$findings" "${peak:--}"
  if [ "$findings" -gt 0 ]; then
    status=1
    echo "    see $dir/log" >&2
  fi
done
exit $status
