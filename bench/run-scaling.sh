#!/usr/bin/env bash
# Builds the scaling benchmark and prints, for each case, how DrawFrame compares
# with libswscale's nearest-neighbour scaler (SWS_POINT, RGB24) and with memcpy
# of the destination image. Figures are the fastest of several repetitions, the
# ones least disturbed by other work on the machine.
#
#   bench/run-scaling.sh [BUILD_DIR]      (default: build/ beside bench/)
#   REPETITIONS=9 MIN_TIME=0.2 bench/run-scaling.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
repetitions="${REPETITIONS:-7}"
min_time="${MIN_TIME:-0.2}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target scaling_bench >/dev/null
bench="$build/bin/scaling_bench"

csv="$(mktemp)"
trap 'rm -f "$csv"' EXIT
"$bench" --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$csv" 2>/dev/null

# Rows look like: "DrawFrame/double_min",iterations,real_time,cpu_time,time_unit,...
awk -F, '
  NR == 1 { next }
  {
    name = $1; gsub(/"/, "", name)
    if (name !~ /_min$/) next
    sub(/_min$/, "", name)
    split(name, part, "/")
    t = $4
    if ($5 == "ns") t /= 1000; else if ($5 == "ms") t *= 1000; else if ($5 == "s") t *= 1000000
    time[part[1], part[2]] = t
    if (!(part[2] in seen)) { seen[part[2]] = 1; order[++n] = part[2] }
  }
  END {
    printf "%-12s %12s %12s %12s %14s %16s\n", "case", "DrawFrame", "SWS_POINT", "memcpy", "SWS/DrawFrame", "DrawFrame/memcpy"
    printf "%-12s %12s %12s %12s %14s %16s\n", "", "(us)", "(us)", "(us)", "(goal >= 5)", "(goal <= 3)"
    for (i = 1; i <= n; ++i) {
      c = order[i]
      d = time["DrawFrame", c]; s = time["SwsPoint", c]; m = time["Memcpy", c]
      printf "%-12s %12.1f %12.1f %12.1f %13.1fx %15.2fx\n", c, d, s, m, s / d, d / m
    }
    print "The speed-up over SWS_POINT applies to the scaling cases, the memcpy ratio to copy and double."
  }' "$csv"
