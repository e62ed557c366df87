#!/usr/bin/env bash
# Builds the demo and runs it. Without a display it runs headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=${VEXARIS_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXARIS_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)"
export EGL_PLATFORM=${EGL_PLATFORM:-surfaceless}
"$BUILD/app/Quorvin" "$@"
