#!/usr/bin/env bash
# Runs the held-pointer probe (tests/models/HeldPointersTest.cpp: the same random programs, the
# same directed cases) against another commit, built beside this clone in a temporary worktree
# under AddressSanitizer, and against this checkout, and prints what each side gives. The random
# programs with holds one way hold the same on both sides after each step (the traces must match);
# the exit status says whether they do.
# Not run by CI: it builds a second tree.
#   bash scripts/held-pointers-compare.sh [commit]      (default d2ef5d8)
# VEXARIS_JOBS sets the build's parallelism (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
HERE=$PWD
OTHER=${1:-d2ef5d8}
JOBS=${VEXARIS_JOBS:-3}
TMP=$(mktemp -d)
cleanup() {
  git -C "$HERE" worktree remove --force "$TMP/tree" >/dev/null 2>&1 || true
  rm -rf "$TMP"
}
trap cleanup EXIT

configure_and_build() {  # <source dir>
  (
    cd "$1"
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
      -DVEXARIS_SANITIZE=address,undefined -DVEXARIS_TESTS=ON -DVEXARIS_BENCH=OFF >/dev/null
    cmake --build build/test -j "$JOBS" --target vexaris_tests_models >/dev/null
  )
}

# Each test on its own: an ASan report ends the process, and the next test still runs.
run_probe() {  # <source dir> <label> <trace file>
  for T in AHolderMovedToAnotherOwnerLetsGoOfItsFreedTarget AViewportMovedBelowTheFormStillPaints \
           HoldsPointingBackLeaveNoFreedPointer RandomTreesKeepEachHeldPointerTrueToItsTarget; do
    local OUT
    OUT=$(VEXARIS_HELD_TRACE=$3 "$1/build/test/tests/vexaris_tests_models" --gtest_filter="HeldPointers.$T" 2>&1) && R=passed || R=failed
    echo "$2 $T: $R"
    echo "$OUT" | grep -E "SUMMARY: AddressSanitizer|Which is: \"step|Failure$|trace:|^  *#[0-2] .*Vexaris" | head -8 | sed 's/^/    /' || true
  done
}

git -C "$HERE" worktree add --detach "$TMP/tree" "$OTHER" >/dev/null
cp "$HERE/tests/models/HeldPointersTest.cpp" "$TMP/tree/tests/models/"
echo "building $OTHER in $TMP/tree"
configure_and_build "$TMP/tree"
echo "building this checkout"
configure_and_build "$HERE"
run_probe "$TMP/tree" "$OTHER" "$TMP/other.trace"
run_probe "$HERE" "$(git -C "$HERE" rev-parse --short HEAD)" "$TMP/this.trace"
if cmp -s "$TMP/other.trace" "$TMP/this.trace" && [ -s "$TMP/this.trace" ]; then
  echo "holds one way: the same after each of $(wc -l <"$TMP/this.trace") steps"
else
  echo "holds one way: the traces differ"
  diff "$TMP/other.trace" "$TMP/this.trace" | head -5
  exit 1
fi
