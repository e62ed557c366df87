#!/usr/bin/env bash
# Prints the peak resident set of every test of the last CTest run in a build made with
# -DVEXARIS_MEASURE_RSS=ON (scripts/test.sh and scripts/tsan.sh make theirs so), largest first,
# and exits non-zero when any test's process grew past the limit (VEXARIS_RSS_LIMIT_MB, 2048):
# a two-core runner with 7 GB runs two tests at a time beside the build's own memory.
#   scripts/peak-rss.sh BUILD_DIR
set -euo pipefail
BUILD=${1:?usage: scripts/peak-rss.sh BUILD_DIR}
LIMIT=${VEXARIS_RSS_LIMIT_MB:-2048}
RECORDS=$BUILD/peak-rss
shopt -s nullglob
files=("$RECORDS"/*.rss)
if [ ${#files[@]} -eq 0 ]; then
  echo "no peak resident sets recorded in $RECORDS" >&2
  exit 1
fi
# A record: the test's name, "Command terminated by signal N" where one ended it, then
# "<KiB> <seconds> <exit>" (missing when the launcher itself was killed, at a timeout).
table=$(for f in "${files[@]}"; do
  awk 'NR == 1 { name = $0; next }
       /^Command terminated by signal/ { how = "signal " $NF; next }
       /^[0-9]+ [0-9.]+ [0-9]+$/ { kib = $1; secs = $2; if (how == "") how = ($3 == 0 ? "" : "exit " $3) }
       END { if (kib == "") { kib = -1; secs = "-"; how = "no record: killed at its timeout?" }
             printf "%d\t%s\t%s\t%s\n", kib, secs, name, how }' "$f"
done | sort -t$'\t' -k1,1nr)
# The whole table goes to BUILD_DIR/peak-rss.txt; the largest VEXARIS_RSS_SHOW (all) are printed.
{
  printf '%10s %9s  %s\n' "peak MiB" seconds test
  printf '%s\n' "$table" | awk -F'\t' '{ printf "%10s %9s  %s%s\n", ($1 < 0 ? "-" : sprintf("%.0f", $1 / 1024)), $2, $3,
                                           ($4 == "" ? "" : "  (" $4 ")") }'
} >"$BUILD/peak-rss.txt"
head -n $(( ${VEXARIS_RSS_SHOW:-${#files[@]}} + 1 )) "$BUILD/peak-rss.txt"
awk -F'\t' -v count=${#files[@]} -v limit="$LIMIT" \
  'NR == 1 { printf "Largest peak resident set: %.0f MiB (%s), of %d tests; limit %d MiB\n", $1 / 1024, $3, count, limit }' \
  <<<"$table"
over=$(awk -F'\t' -v limit="$LIMIT" '$1 > limit * 1024 { print $3 }' <<<"$table")
if [ -n "$over" ]; then
  echo "Tests whose process grew past $LIMIT MiB:" >&2
  printf '%s\n' "$over" | sed 's/^/  /' >&2
  exit 1
fi
