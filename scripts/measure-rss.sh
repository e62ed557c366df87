#!/bin/sh
# CTest runs each test through this when the build has -DVEXARIS_MEASURE_RSS=ON:
#   scripts/measure-rss.sh RECORDS NAME COMMAND...
# It runs COMMAND under /usr/bin/time and keeps the test's name, then its peak resident set (KiB,
# the largest of the process and the children it waited for), seconds and exit code in
# RECORDS/<name>.rss, for scripts/peak-rss.sh. The command's output and exit code pass through
# unchanged; it dies with this launcher (a test CTest kills at its timeout leaves nothing behind).
records=$1
name=$2
shift 2
mkdir -p "$records"
record="$records/$(printf '%s' "$name" | tr '/' ':').rss"
printf '%s\n' "$name" >"$record"
exec /usr/bin/time -a -o "$record" -f '%M %e %x' setpriv --pdeathsig KILL -- "$@"
