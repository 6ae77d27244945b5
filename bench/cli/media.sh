#!/bin/bash
# Makes the videos of the rylscene benchmark in DIR, each only when missing.
# Every file comes from ffmpeg's own generated sources with a fixed grain,
# encoded with libx264 at a fixed thread count, so that the same ffmpeg build
# makes the same file.
#   bench/cli/media.sh DIR
# Files:
#   360p.mp4      the demo video (samples/demo.mp4), 640x360, 10 s, 25 fps, 6 scenes
#   1080p.mp4     1920x1080, 60 s, 25 fps, 11 segments
#   2160p.mp4     3840x2160, 20 s, 25 fps, 6 segments
#   720p-5min.mp4 1280x720, 5 min, 29.97 fps, 50 segments of 3 to 9 s
#   1000.mp4      640x360, 1000 s, 25 fps, a new scene every second
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: media.sh DIR}
mkdir -p "$dir"

source "$here/../video-sources.sh"

[ -f "$dir/360p.mp4" ] || cp "$here/../../samples/demo.mp4" "$dir/360p.mp4"

make_video "$dir/1080p.mp4" 1920 1080 25 "0:6 1:5 2:6 3:5 4:6 5:5 6:6 7:5 8:6 9:5 10:5"
make_video "$dir/2160p.mp4" 3840 2160 25 "0:4 1:3 3:4 4:3 9:3 7:3"

# Durations cycle through 3 to 9 s (300 s in all); the sources step by 4 of
# 11, so that neighbours always differ.
segments=""
durations=(5 8 4 7 6 9 3 6 5 7)
total=0
for i in $(seq 0 49); do
  d=${durations[$((i % 10))]}
  [ $i -eq 49 ] && d=$((300 - total))
  segments+="$(((i * 4) % 11)):$d "
  total=$((total + d))
done
make_video "$dir/720p-5min.mp4" 1280 720 30000/1001 "$segments"

# 1000 scenes: ten one-second scenes made once, the clip copied 100 times.
if [ ! -f "$dir/1000.mp4" ]; then
  make_video "$dir/1000-clip.mp4" 640 360 25 "0:1 6:1 1:1 9:1 3:1 7:1 4:1 10:1 5:1 2:1"
  ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 99 -i "$dir/1000-clip.mp4" \
    -c copy -fflags +bitexact -map_metadata -1 "$dir/1000.part.mp4"
  mv "$dir/1000.part.mp4" "$dir/1000.mp4"
fi
