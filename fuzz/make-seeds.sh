#!/bin/bash
# Regenerates the seed corpora in fuzz/corpus/<target>/ from nothing but this
# tree and the ffmpeg command: BMP files, bitmaps, geometries and histogram
# inputs from make_seeds.cpp, and tiny video files from lavfi sources (each
# under 20 KB). Seeds that the fuzzer added later (merged, see README.md)
# are left alone; the generated ones are rewritten.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
corpus=$here/corpus
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$corpus"/{bmp_load,dib,ffmpeg_source,scaler,histogram}
${CXX:-g++} -std=c++20 -O1 -Wall -Wextra -Werror -I"$root" -I"$root/include" -I"$root/tests" \
  "$here/make_seeds.cpp" -o "$scratch/make_seeds"
"$scratch/make_seeds" "$corpus"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
out=$corpus/ffmpeg_source
src="testsrc2=size=64x48:rate=10:duration=0.5"
ff -f lavfi -i "$src" -c:v libx264 -preset ultrafast -g 3 -bf 2 -pix_fmt yuv420p "$out/h264.mp4"
ff -f lavfi -i "$src" -c:v libx264 -preset ultrafast -g 2 -pix_fmt yuv420p -f matroska "$out/h264.mkv"
ff -f lavfi -i "$src" -c:v mpeg4 -q:v 10 -g 3 "$out/mpeg4.avi"
ff -f lavfi -i "$src" -c:v mpeg2video -q:v 10 -g 3 -f mpegts "$out/mpeg2.ts"
ff -f lavfi -i "$src" -c:v mjpeg -q:v 20 -pix_fmt yuvj422p "$out/mjpeg422.avi"
ff -f lavfi -i "testsrc2=size=33x17:rate=5:duration=0.6" -c:v libvpx -b:v 50k -f webm "$out/vp8-odd.webm"
ff -f lavfi -i "testsrc2=size=32x24:rate=5:duration=0.4" -c:v ffv1 -pix_fmt yuv444p "$out/ffv1-444.mkv"
ff -f lavfi -i "testsrc2=size=32x24:rate=5:duration=0.4" -c:v rawvideo -pix_fmt rgb24 -f nut "$out/rgb24.nut"
ff -f lavfi -i "testsrc2=size=16x16:rate=4:duration=0.5" -pix_fmt yuv420p -f yuv4mpegpipe "$out/tiny.y4m"
ff -f lavfi -i "testsrc2=size=48x32:rate=10:duration=0.5" -c:v libx264 -preset ultrafast -f h264 "$out/raw.h264"
ff -f lavfi -i "sine=frequency=440:duration=0.2" -ar 8000 -ac 1 "$out/audio-only.wav"
ff -f lavfi -i "testsrc2=size=32x32:rate=5:duration=0.4" -c:v flv1 -f flv "$out/flv1.flv"
ff -f lavfi -i "testsrc2=size=32x32:rate=5:duration=0.4" -c:v gif -f gif "$out/anim.gif"
ff -f lavfi -i "testsrc2=size=64x48:rate=10:duration=0.5" -f lavfi -i "sine=duration=0.5" \
  -c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 16k -shortest "$out/av.mov"
for f in "$out"/*; do
  size=$(stat -c %s "$f")
  if [ "$size" -ge 20480 ]; then echo "seed too large: $f ($size bytes)" >&2; exit 1; fi
done
echo "seeds written to $corpus"
