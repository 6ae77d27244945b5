#!/bin/bash
# Makes samples/demo.mp4: 10 s, 640x360, 25 fps, H.264 yuv420p, six scenes of
# clearly different content, all from ffmpeg's own generated sources.
# The two cellular automata run on a coarse grid scaled up, so that the file
# stays small.
#
# The detector compares luma histograms of the top quarter of each frame, so
# every scene differs from its neighbours in the brightness of its top rows
# too, not only in colour. Scene starts (ms), which tests/cli checks:
#   0 testsrc2, 2000 smptebars, 3600 mandelbrot, 5400 life on blue,
#   7200 moving gradients, 8600 cellular automaton
# Each start is a whole frame at 25 fps (40 ms). Encoding is single-threaded
# and bit-exact so that the same ffmpeg build makes the same file.
#   samples/make-demo.sh [OUTPUT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/demo.mp4}

size=640x360
rate=25
common="format=yuv420p,setsar=1"
graph="
testsrc2=s=$size:r=$rate:d=2,$common[a];
smptebars=s=$size:r=$rate:d=1.6,$common[b];
mandelbrot=s=$size:r=$rate:end_scale=0.05,trim=duration=1.8,$common[c];
life=s=80x45:r=$rate:seed=7:ratio=0.3:mold=8:life_color=#ffe040:death_color=#1838a0:mold_color=#603080,scale=640:360:flags=neighbor,trim=duration=1.8,$common[d];
gradients=s=$size:r=$rate:c0=#f0f0f0:c1=#808080:c2=#ff8000:x0=0:y0=0:x1=640:y1=360:speed=0.04:seed=3,trim=duration=1.4,$common[e];
cellauto=s=160x90:r=$rate:rule=30:seed=5,negate,scale=640:360:flags=neighbor,trim=duration=1.4,$common[f];
[a][b][c][d][e][f]concat=n=6:v=1:a=0,settb=1/$rate,setpts=N[v]"

ffmpeg -nostdin -hide_banner -loglevel error -y \
  -filter_complex "$graph" -map "[v]" -frames:v 250 \
  -c:v libx264 -preset slow -crf 32 -threads 1 -pix_fmt yuv420p -profile:v high \
  -r $rate -fflags +bitexact -flags:v +bitexact -map_metadata -1 -movflags +faststart \
  "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
