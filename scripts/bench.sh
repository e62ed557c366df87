#!/usr/bin/env bash
# Builds the Release benchmarks, runs every program that compares our side with a peer in one
# process, and prints one table: row, our median, the peer's median, the ratio, the machine's load
# when the row was measured, and the commit.
#
#   scripts/bench.sh                       every comparing program
#   scripts/bench.sh models material_apply chosen programs (vexaris_bench_<name>)
#
# VEXARIS_BENCH_CPUS pins the runs to those cores (default 0,1; empty: no pinning).
# VEXARIS_BENCH_JOBS limits the build's parallel jobs.
# Each program's own output stays in <build>/bench-logs/<program>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=${VEXARIS_BENCH_DIR:-build/bench}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# The programs whose rows pair "<work>/ours" with "<work>/<peer>".
programs=(animation assets definitions documents images material_apply models filters side_passes
          scene sky objects xml)
[ $# -gt 0 ] && programs=("$@")

# Only the programs asked for are built; VEXARIS_BENCH_JOBS limits the parallel jobs (default:
# every core).
targets=()
for p in "${programs[@]}"; do targets+=(--target "vexaris_bench_$p"); done
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXARIS_BENCH=ON -DVEXARIS_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${VEXARIS_BENCH_JOBS:-$(nproc)}" "${targets[@]}" >/dev/null

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD 2>/dev/null || commit="$commit+changes"
# Sizes that keep the whole run within 20 minutes on two cores (a program's last argument).
declare -A sizes=([models]=1000 [assets]=10000)
# Each of the five repetitions runs for at least this many seconds (the library's default is 0.5).
min_time=${VEXARIS_BENCH_MIN_TIME:-0.2}

pin=()
cpus=${VEXARIS_BENCH_CPUS-0,1}
if [ -n "$cpus" ] && command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then pin=(taskset -c "$cpus"); fi

logs="$BUILD/bench-logs"
mkdir -p "$logs"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
failed=0
for p in "${programs[@]}"; do
  exe="$BUILD/bench/vexaris_bench_$p"
  [ -x "$exe" ] || { echo "no such benchmark program: $exe" >&2; failed=1; continue; }
  start=$(date +%s)
  if ! "${pin[@]}" "$exe" --benchmark_min_time=$min_time ${sizes[$p]:-} >"$logs/$p.log" 2>&1; then
    echo "vexaris_bench_$p failed; see $logs/$p.log" >&2
    failed=1
  fi
  echo "vexaris_bench_$p: $(( $(date +%s) - start )) s" >&2
  grep '^@pair' "$logs/$p.log" | sed "s/^@pair\t/$p\t/" >>"$rows" || true
done

echo
printf '%-14s %-40s %-18s %12s %12s %8s  %-16s %s\n' program row peer "ours (s)" "peer (s)" ratio load commit
awk -F'\t' -v commit="$commit" '{
  printf "%-14s %-40s %-18s %12.6g %12.6g %8.2f  %-16s %s\n", $1, $2, $3, $4, $5, $6, $7, commit
}' "$rows"
exit $failed
