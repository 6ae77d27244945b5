#!/bin/bash
# Soak: a detection over a 30-minute generated video, then 1,000 extractions,
# sampling the resident memory. Prints the samples; see bench/README.md.
#   scripts/soak.sh [MINUTES] [EXTRACTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
extractions=${2:-1000}
./scripts/install-deps.sh build
cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=Release -DRYL_BUILD_TESTS=ON >/dev/null
cmake --build build/soak --target soak
video=build/soak/soak-${minutes}min.mp4
if [ ! -f "$video" ]; then
  # Scenes change every few seconds: a cycle of different generated sources.
  seconds=$((minutes * 60))
  ffmpeg -nostdin -hide_banner -loglevel error -y -filter_complex \
    "testsrc2=s=640x360:r=25:d=7[a];smptebars=s=640x360:r=25:d=5[b];mandelbrot=s=640x360:r=25,trim=duration=6[c];color=c=0x3060a0:s=640x360:r=25:d=4[d];[a][b][c][d]concat=n=4:v=1:a=0,loop=loop=-1:size=550,trim=duration=${seconds}[v]" \
    -map "[v]" -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$video"
fi
tmp=$(mktemp -d)
TMPDIR=$tmp /usr/bin/time -f "peak rss %M kB, wall %e s" build/soak/out/soak "$video" "$extractions"
left=$(ls -A "$tmp" | wc -l)
rm -rf "$tmp"
echo "files left in the temporary folder: $left"
