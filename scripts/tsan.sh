#!/usr/bin/env bash
# Builds the areas that run threads or share locks between them (platform, input, game, assets,
# models, images) under ThreadSanitizer and runs their tests. Extra arguments go to CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=${VEXARIS_TSAN_BUILD_DIR:-build/tsan}
JOBS=${VEXARIS_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DVEXARIS_SANITIZE=thread -DVEXARIS_TESTS=ON -DVEXARIS_BENCH=OFF -DVEXARIS_MEASURE_RSS=ON -DVEXARIS_WERROR=ON
cmake --build "$BUILD" -j "$JOBS" --target vexaris_tests_platform vexaris_tests_input \
  vexaris_tests_game vexaris_tests_assets vexaris_tests_models vexaris_tests_images vexaris_own_allocator \
  vexaris_first_form_call vexaris_user_program_materials vexaris_user_program_scene vexaris_user_program_models \
  vexaris_user_program_game vexaris_user_program_input vexaris_user_program_assets
# The form-class tests (every class in a form, their published properties, charges and round trips, the cost of a read
# scene, the earlier writer's forms) read tens of thousands of objects on one thread to bound memory: the address build runs
# them; here they would take many minutes and show nothing about threads.
rm -rf "$BUILD/peak-rss"
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 \
  -L 'platform|input|game|assets|models|images' -E '^(EveryRegisteredClassInAForm[0-9]|MeshInstanceItemsInAForm|FormRoundTrip|FormRoundTripEdits|FormCharges|FormPublishedProperties|FormSceneCost|EarlierWritersForms|FormScenesOfFiftyThousandNodes)$' "$@" ||
  status=$?
# Every test's peak resident set, largest first, and those past 2 GiB (VEXARIS_RSS_ENFORCE=1 fails
# the run for one).
VEXARIS_RSS_SHOW=${VEXARIS_RSS_SHOW:-15} bash scripts/peak-rss.sh "$BUILD" || [ -z "${VEXARIS_RSS_ENFORCE:-}" ] || status=1
exit $status
