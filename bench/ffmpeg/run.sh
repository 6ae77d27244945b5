#!/usr/bin/env bash
# Reading every frame of a 1080p H.264 file through the FFmpeg media source
# against the ffmpeg command decoding the same file, side by side with
# hyperfine. Target: the source takes at most 1.05 x the command's time.
# The same file marked as recorded in portrait (a quarter turn in its
# display matrix) is read upright and as stored, to show what turning every
# frame costs, beside ffmpeg turning it (its autorotate, a transpose
# filter); orient_bench times the source's copy alone.
#
#   bench/ffmpeg/run.sh [BUILD_DIR]   (default: build; needs RYL_BUILD_BENCH=ON)
#
# The file is made once in $TMPDIR (or /tmp) and deleted afterwards.
set -euo pipefail

build=${1:-build}
reader="$build/out/ryl_ffmpeg_read"
if [[ ! -x "$reader" ]]; then
  echo "no $reader: configure with -DRYL_BUILD_BENCH=ON and build ryl_ffmpeg_read" >&2
  exit 1
fi
for tool in ffmpeg hyperfine; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ryl-ffmpeg-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
video="$work/testsrc2-1080p25-24s.mp4"

# 24 s of 1080p25 testsrc2, High profile with B-frames, a key frame every
# 2 s: a typical camera or web file.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=24 \
  -c:v libx264 -preset veryfast -crf 20 -bf 3 -g 50 -pix_fmt yuv420p "$video"

echo "file: $video ($(stat -c %s "$video") bytes, $(ffprobe -v error -count_packets -select_streams v:0 \
  -show_entries stream=nb_read_packets -of csv=p=0 "$video") frames)"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) threads"
rotated="$work/testsrc2-1080p25-24s-portrait.mp4"
ffmpeg -nostdin -v error -y -i "$video" -c copy -metadata:s:v:0 rotate=90 "$rotated"
"$reader" "$video"
"$reader" "$rotated"

hyperfine --warmup 2 --runs "${RUNS:-10}" --export-markdown "$work/result.md" \
  -n source "'$reader' '$video'" \
  -n ffmpeg "ffmpeg -nostdin -v error -threads 0 -i '$video' -map 0:v -f null -" \
  -n "source, portrait, upright" "'$reader' '$rotated'" \
  -n "source, portrait, as stored" "'$reader' '$rotated' 0 stored" \
  -n "ffmpeg, portrait, upright" "ffmpeg -nostdin -v error -threads 0 -i '$rotated' -map 0:v -f null -"
cat "$work/result.md"
if [[ -x "$build/out/ryl_orient_bench" ]]; then
  "$build/out/ryl_orient_bench" --benchmark_min_time=1
fi
