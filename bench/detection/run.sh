#!/bin/bash
# Whole detection runs against decoding alone, same file, same run.
#   bench/detection/run.sh BUILD_DIR
# BUILD_DIR is a build configured with -DRYL_BUILD_BENCH=ON (scripts/bench.sh
# makes one). Prints the detection-loop figure, the hyperfine table and the
# peak resident memory of both commands.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
out=$build/out
cache=$build/bench-media
mkdir -p "$cache"
video=$cache/testsrc2-1080p-30s.mp4
if [ ! -f "$video" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=30 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$video"
fi

echo "== detection loop over pre-decoded 1920x1080 frames (one worker thread)"
"$out/detection_loop_bench" --benchmark_min_time=2

echo "== whole run through the FFmpeg source against decoding alone"
hyperfine --warmup 1 --runs 5 \
  -n detection "$out/detect_file $video" \
  -n ffmpeg-decode "ffmpeg -nostdin -loglevel error -threads 0 -i $video -map 0:v -f null -"

echo "== peak resident memory (kB)"
for cmd in "$out/detect_file $video" \
           "ffmpeg -nostdin -loglevel error -threads 0 -i $video -map 0:v -f null -"; do
  /usr/bin/time -f "%M kB  $cmd" $cmd > /dev/null
done
