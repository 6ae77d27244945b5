#!/bin/bash
# rylscene detect against decoding alone and against FFmpeg's scdet filter,
# on one generated 1080p H.264 file, in one hyperfine run.
#   bench/cli/run.sh BUILD_DIR [RUNS]
# BUILD_DIR is any build with the tool (out/rylscene). The video is made
# once and kept in BUILD_DIR/bench-media/.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
tool=$build/out/rylscene
[ -x "$tool" ] || { echo "no $tool: build the target rylscene first" >&2; exit 1; }
cache=$build/bench-media
mkdir -p "$cache"
video=$cache/scenes-1080p-30s.mp4
"$(dirname "$0")/../make-scene-video.sh" 1920x1080 "$video"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "== $video: $(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,nb_frames,codec_name -of csv=p=0 "$video")"
echo "== scenes found by rylscene:"
"$tool" detect "$video" --no-thumbnails -q -o "$out/check" | tail -n +2 | head -20

hyperfine --warmup 1 --runs "$runs" --export-markdown "$out/table.md" \
  -n "rylscene detect --no-thumbnails" "$tool detect $video --no-thumbnails -q -o $out/r" \
  -n "ffmpeg decode only" "ffmpeg -nostdin -loglevel error -threads 0 -i $video -map 0:v -f null -" \
  -n "ffmpeg -vf scdet" "ffmpeg -nostdin -loglevel error -i $video -vf scdet -f null -"
echo
cat "$out/table.md"
