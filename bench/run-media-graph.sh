#!/usr/bin/env bash
# Builds the compression-graph benchmark and runs it beside `ffmpeg` encoding
# the same frames and samples with the same encoder and settings, one case
# after the other (graph, then ffmpeg), and prints frames per second of both
# and the graph's overhead. Frames: 640x480 RGB24, a still picture with a
# moving strip; ffmpeg reads one period of them from a raw file in a loop.
# Audio: a stereo 44.1 kHz tone through MP3 at 128 kbit/s.
#
#   bench/run-media-graph.sh [BUILD_DIR]           (default: build/ beside bench/)
#   VIDEO_FRAMES=2700 SLOW_FRAMES=60 AUDIO_SECONDS=90 REPETITIONS=1 bench/run-media-graph.sh
#
# SLOW_FRAMES is the frame count for Cinepak, whose encoder takes about a
# second a frame at this size. With REPETITIONS > 1 each side keeps its best.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
video_frames="${VIDEO_FRAMES:-2700}"
slow_frames="${SLOW_FRAMES:-60}"
audio_seconds="${AUDIO_SECONDS:-90}"
repetitions="${REPETITIONS:-1}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target media_graph_bench >/dev/null
bench="$build/bin/media_graph_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QUENLAY_PREFIX="$work/prefix"
"$bench" --dump-frames="$work/frames.raw"
"$bench" --dump-pcm="$work/tone.raw" --audio-seconds="$audio_seconds"

# Seconds ffmpeg reports for its work (-benchmark "rtime": from reading its
# options to the end, without loading the program and its libraries).
ffmpeg_seconds() {
  "$@" 2>&1 | sed -n 's/.*bench: .*rtime=\([0-9.]*\)s.*/\1/p' | tail -1
}

# Seconds the graph takes for one benchmark (its real time).
graph_seconds() {
  "$bench" --video-frames="$video_frames" --slow-frames="$slow_frames" --audio-seconds="$audio_seconds" \
    --out="$work" --benchmark_filter="^Graph/$1/" --benchmark_format=csv 2>/dev/null |
    awk -F, -v name="\"Graph/$1/" 'index($1, name) == 1 {
      t = $3; if ($5 == "ms") t /= 1000; else if ($5 == "us") t /= 1e6; else if ($5 == "ns") t /= 1e9
      printf "%.3f", t }'
}

ffmpeg_video() {  # encoder fourcc frames options...
  local encoder=$1 fourcc=$2 frames=$3
  shift 3
  timeout 7200 ffmpeg -nostdin -hide_banner -nostats -benchmark -y -stream_loop -1 -f rawvideo -pix_fmt bgr24 -s 640x480 \
    -r 30000/1001 -i "$work/frames.raw" -frames:v "$frames" -c:v "$encoder" "$@" -vtag "$fourcc" \
    -f avi "$work/ffmpeg-$fourcc.avi"
}

ffmpeg_mp3() {
  timeout 7200 ffmpeg -nostdin -hide_banner -nostats -benchmark -y -f s16le -ar 44100 -ac 2 -i "$work/tone.raw" \
    -c:a libmp3lame -b:a 128k -f avi "$work/ffmpeg-mp3.avi"
}

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

printf "%-6s %-10s %7s %12s %12s %10s\n" "case" "encoder" "items" "graph" "ffmpeg" "overhead"
report() {  # case encoder items unit graph_s ffmpeg_s
  awk -v c="$1" -v e="$2" -v n="$3" -v u="$4" -v g="$5" -v f="$6" 'BEGIN {
    printf "%-6s %-10s %7d %8.1f %-3s %8.1f %-3s %9.1f%%\n", c, e, n, n / g, u, n / f, u, (g / f - 1) * 100 }'
}

run_video() {  # fourcc encoder frames options...
  local fourcc=$1 encoder=$2 frames=$3 g="" f="" i
  shift 3
  grep -q " $encoder " <<<"$encoders" || { echo "$fourcc: no $encoder encoder"; return; }
  for ((i = 0; i < repetitions; ++i)); do
    g=$(best "$g" "$(graph_seconds "$fourcc")")
    f=$(best "$f" "$(ffmpeg_seconds ffmpeg_video "$encoder" "$fourcc" "$frames" "$@")")
  done
  report "$fourcc" "$encoder" "$frames" fps "$g" "$f"
}

encoders="$(ffmpeg -hide_banner -encoders 2>/dev/null)"
mpeg4_options=(-q:v 3 -g 300 -bf 0)
run_video MP43 msmpeg4 "$video_frames" "${mpeg4_options[@]}"
run_video MP42 msmpeg4v2 "$video_frames" "${mpeg4_options[@]}"
run_video cvid cinepak "$slow_frames"
run_video CRAM msvideo1 "$video_frames"
run_video FMP4 mpeg4 "$video_frames" "${mpeg4_options[@]}"
run_video XVID libxvid "$video_frames" "${mpeg4_options[@]}"

g="" f=""
for ((i = 0; i < repetitions; ++i)); do
  g=$(best "$g" "$(graph_seconds MP3)")
  f=$(best "$f" "$(ffmpeg_seconds ffmpeg_mp3)")
done
awk -v s="$audio_seconds" -v g="$g" -v f="$f" 'BEGIN {
  printf "%-6s %-10s %6ds %8.1f %-3s %8.1f %-3s %9.1f%%\n", "MP3", "libmp3lame", s, s / g, "x", s / f, "x", (g / f - 1) * 100 }'
echo "overhead: the graph's time over ffmpeg's for the same work (negative: the graph is faster)"
