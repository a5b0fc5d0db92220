#!/usr/bin/env bash
# Renders a slide show of 4000x3000 JPEG photos (made here), D = 4 s, a wipe
# into every photo, through the render engine and the Stavrel resizer into a
# null sink, and the same show with ffmpeg (each photo decoded and scaled
# once, looped, xfade wipes, null output), at 640x480 and 960x720. Prints
# frames per second, decode time per photo and peak resident memory, and the
# engine's peak memory for 20 and 200 photos (the 20 files used ten times).
#
#   bench/run-render.sh [BUILD_DIR]      (default: build/ beside bench/)
#   PHOTOS=20 LONG=200 SIZES="640x480 960x720" bench/run-render.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
photos="${PHOTOS:-20}"
long="${LONG:-200}"
sizes="${SIZES:-640x480 960x720}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target render_bench Stavrel regsvr32 >/dev/null
bench="$build/bin/render_bench"

work="$(mktemp -d /tmp/quenlay-render-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export QUENLAY_PREFIX="$work/prefix"
"$build/bin/regsvr32" /s "$build/bin/Stavrel.dll"
echo "making $photos photos of 4000x3000..." >&2
"$bench" make "$work" "$photos"

field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }

printf "%-8s %-22s %7s %8s %8s %8s %10s %8s\n" size run frames fps seconds "cpu s" "decode ms" "peak MB"
for size in $sizes; do
  e="$(timeout 900 "$bench" engine "$work" "$size" "$photos" "$photos")"
  f="$(timeout 900 "$bench" ffmpeg "$work" "$size" "$photos" "$photos")"
  l="$(timeout 1800 "$bench" engine "$work" "$size" "$long" "$photos")"
  for run in "engine, $photos photos|$e" "ffmpeg, $photos photos|$f" "engine, $long photos|$l"; do
    name="${run%%|*}"
    line="${run#*|}"
    printf "%-8s %-22s %7s %8s %8s %8s %10s %8.1f\n" "$size" "$name" \
      "$(field frames <<<"$line")" "$(field fps <<<"$line")" "$(field seconds <<<"$line")" "$(field cpu <<<"$line")" \
      "$(field decode_ms_per_photo <<<"$line" | sed 's/^$/-/')" "$(($(field peak_kb <<<"$line") / 1024))"
  done
  awk -v a="$(field fps <<<"$e")" -v b="$(field fps <<<"$f")" -v ca="$(field cpu <<<"$e")" -v cb="$(field cpu <<<"$f")" \
    'BEGIN { printf "%-8s engine/ffmpeg: throughput %.1fx, CPU time %.1fx less\n", "", a / b, cb / ca }'
done
