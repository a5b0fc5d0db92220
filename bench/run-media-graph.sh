#!/usr/bin/env bash
# Builds the compression-graph benchmark and runs it beside `ffmpeg` encoding
# the same frames and samples with the same encoder and settings, one case
# after the other (graph, then ffmpeg), and prints for both the speed by the
# wall clock and the processor time of the whole process (all threads), and
# the graph's overhead by each. Frames: 640x480 RGB24, a still picture with a
# moving strip; ffmpeg reads one period of them from a raw file in a loop.
# Audio: a stereo 44.1 kHz tone through MP3 at 128 kbit/s.
#
#   bench/run-media-graph.sh [BUILD_DIR]           (default: build/ beside bench/)
#   VIDEO_FRAMES=2700 SLOW_FRAMES=60 AUDIO_SECONDS=90 REPETITIONS=3 bench/run-media-graph.sh
#
# SLOW_FRAMES is the frame count for Cinepak, whose encoder takes seconds a
# frame at this size. Each side keeps its best of REPETITIONS runs. On a
# machine shared with other work the processor-time overhead is the steadier
# figure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
video_frames="${VIDEO_FRAMES:-2700}"
slow_frames="${SLOW_FRAMES:-60}"
audio_seconds="${AUDIO_SECONDS:-90}"
repetitions="${REPETITIONS:-3}"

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

# "wall cpu" seconds of one graph run (its real time and its cpu_s counter).
graph_run() {
  "$bench" --video-frames="$video_frames" --slow-frames="$slow_frames" --audio-seconds="$audio_seconds" \
    --out="$work" --benchmark_filter="^Graph/$1/" --benchmark_format=csv 2>/dev/null |
    awk -F, -v name="\"Graph/$1/" '
      $1 == "name" { for (i = 1; i <= NF; ++i) if ($i == "\"cpu_s\"" || $i == "cpu_s") column = i; next }
      index($1, name) == 1 {
        t = $3; if ($5 == "ms") t /= 1000; else if ($5 == "us") t /= 1e6; else if ($5 == "ns") t /= 1e9
        printf "%.3f %.3f", t, $column }'
}

# "wall cpu" seconds ffmpeg reports for its work (-benchmark: rtime, and
# utime + stime, from reading its options to the end).
ffmpeg_run() {
  "$@" 2>&1 | sed -n 's/.*bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s rtime=\([0-9.]*\)s.*/\3 \1 \2/p' |
    awk '{ printf "%.3f %.3f", $1, $2 + $3 }' | tail -1
}

ffmpeg_video() {  # encoder fourcc frames options...
  local encoder=$1 fourcc=$2 frames=$3
  shift 3
  timeout 7200 ffmpeg -nostdin -hide_banner -nostats -benchmark -y -stream_loop -1 -f rawvideo \
    -pix_fmt bgr24 -s 640x480 -r 30000/1001 -i "$work/frames.raw" -frames:v "$frames" -c:v "$encoder" "$@" \
    -vtag "$fourcc" -f avi "$work/ffmpeg-$fourcc.avi"
}

ffmpeg_mp3() {
  timeout 7200 ffmpeg -nostdin -hide_banner -nostats -benchmark -y -f s16le -ar 44100 -ac 2 \
    -i "$work/tone.raw" -c:a libmp3lame -b:a 128k -f avi "$work/ffmpeg-mp3.avi"
}

# The better of two "wall cpu" pairs, each figure on its own.
best() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "") { print b; exit }
    split(a, x, " "); split(b, y, " ")
    printf "%s %s", (y[1] < x[1] ? y[1] : x[1]), (y[2] < x[2] ? y[2] : x[2]) }'
}

printf "%-5s %-10s %6s | %10s %10s %8s | %8s %8s %8s\n" "case" "encoder" "work" "graph" "ffmpeg" "overhead" \
  "graph" "ffmpeg" "overhead"
printf "%-5s %-10s %6s | %10s %10s %8s | %8s %8s %8s\n" "" "" "" "wall" "wall" "" "cpu s" "cpu s" ""
report() {  # case encoder amount unit "graph wall cpu" "ffmpeg wall cpu"
  awk -v c="$1" -v e="$2" -v n="$3" -v u="$4" -v g="$5" -v f="$6" 'BEGIN {
    split(g, gs, " "); split(f, fs, " ")
    printf "%-5s %-10s %6s | %6.1f %-3s %6.1f %-3s %7.1f%% | %8.2f %8.2f %7.1f%%\n", c, e, n,
      n / gs[1], u, n / fs[1], u, (gs[1] / fs[1] - 1) * 100, gs[2], fs[2], (gs[2] / fs[2] - 1) * 100 }'
}

encoders="$(ffmpeg -hide_banner -encoders 2>/dev/null)"
run_video() {  # fourcc encoder frames options...
  local fourcc=$1 encoder=$2 frames=$3 g="" f="" i
  shift 3
  grep -q " $encoder " <<<"$encoders" || { echo "$fourcc: no $encoder encoder"; return; }
  for ((i = 0; i < repetitions; ++i)); do
    g=$(best "$g" "$(graph_run "$fourcc")")
    f=$(best "$f" "$(ffmpeg_run ffmpeg_video "$encoder" "$fourcc" "$frames" "$@")")
  done
  report "$fourcc" "$encoder" "$frames" fps "$g" "$f"
}

mpeg4_options=(-q:v 3 -g 300 -bf 0)
run_video MP43 msmpeg4 "$video_frames" "${mpeg4_options[@]}"
run_video MP42 msmpeg4v2 "$video_frames" "${mpeg4_options[@]}"
run_video cvid cinepak "$slow_frames"
run_video CRAM msvideo1 "$video_frames"
run_video FMP4 mpeg4 "$video_frames" "${mpeg4_options[@]}"
run_video XVID libxvid "$video_frames" "${mpeg4_options[@]}"

g="" f=""
for ((i = 0; i < repetitions; ++i)); do
  g=$(best "$g" "$(graph_run MP3)")
  f=$(best "$f" "$(ffmpeg_run ffmpeg_mp3)")
done
report MP3 libmp3lame "${audio_seconds}" "x" "$g" "$f"
echo "work: frames, or seconds of audio; speed in frames per second, or times real time"
echo "overhead: the graph's time over ffmpeg's for the same work (negative: the graph is faster)"
