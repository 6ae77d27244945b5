#!/bin/bash
# Makes the benchmarks' test video, unless it exists: six scenes of
# different generated content (cuts at 8, 12, 18, 22 and 26 s), 30 s at
# 25 fps, H.264 (libx264 veryfast, CRF 23).
#   bench/make-scene-video.sh WIDTHxHEIGHT OUT.mp4
set -euo pipefail
s=${1:?usage: make-scene-video.sh WIDTHxHEIGHT OUT.mp4}
video=${2:?usage: make-scene-video.sh WIDTHxHEIGHT OUT.mp4}
[ -f "$video" ] && exit 0
mkdir -p "$(dirname "$video")"
ffmpeg -nostdin -hide_banner -loglevel error -y -filter_complex "
  testsrc2=s=$s:r=25:d=8,format=yuv420p,setsar=1[a];
  smptehdbars=s=$s:r=25:d=4,format=yuv420p,setsar=1[b];
  mandelbrot=s=$s:r=25,trim=duration=6,format=yuv420p,setsar=1[c];
  life=s=240x135:r=25:seed=7:ratio=0.3:mold=8:life_color=#ffe040:death_color=#1838a0,scale=$s:flags=neighbor,trim=duration=4,format=yuv420p,setsar=1[d];
  gradients=s=$s:r=25:speed=0.04:seed=3,trim=duration=4,format=yuv420p,setsar=1[e];
  testsrc=s=$s:r=25:d=4,negate,format=yuv420p,setsar=1[f];
  [a][b][c][d][e][f]concat=n=6:v=1:a=0[v]" -map "[v]" \
  -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p "$video.partial.mp4"
mv "$video.partial.mp4" "$video"
