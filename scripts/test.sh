#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=${VEXARIS_BUILD_DIR:-build/test}
JOBS=${VEXARIS_JOBS:-$(nproc)}
# Paths relative to the clone, so a second clone on the same machine reuses the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# -O1 with line tables: what the sanitizers want, and half the compile time of -O2 -g.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DVEXARIS_SANITIZE=address,undefined -DVEXARIS_TESTS=ON -DVEXARIS_BENCH=OFF -DVEXARIS_MEASURE_RSS=ON -DVEXARIS_WERROR=ON
cmake --build "$BUILD" -j "$JOBS"
# Every test's peak resident set, largest first, and those past 2 GiB (VEXARIS_RSS_ENFORCE=1 fails
# the run for one; the CI sets it).
rm -rf "$BUILD/peak-rss"
status=0
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 300 "$@") || status=$?
VEXARIS_RSS_SHOW=${VEXARIS_RSS_SHOW:-15} bash scripts/peak-rss.sh "$BUILD" || [ -z "${VEXARIS_RSS_ENFORCE:-}" ] || status=1
exit $status
