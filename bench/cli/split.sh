#!/bin/bash
# rylscene split against the ffmpeg program doing the same cuts, one run of
# ffmpeg per scene: by stream copy and by re-encoding (libx264, the same
# preset and CRF), on a generated 1080p H.264 + AAC file, all pinned to two
# cores.
#   bench/cli/split.sh BUILD_DIR [RUNS] [CORES]
# BUILD_DIR is any build with the tool (out/rylscene); CORES is a taskset
# list (default 2,3). The video is made once and kept in BUILD_DIR/bench-media/.
set -euo pipefail
build=${1:?usage: split.sh BUILD_DIR [RUNS] [CORES]}
runs=${2:-10}
cores=${3:-2,3}
tool=$build/out/rylscene
[ -x "$tool" ] || { echo "no $tool: build the target rylscene first" >&2; exit 1; }
cache=$build/bench-media
mkdir -p "$cache"
video=$cache/split-1080p-60s.mp4
if [ ! -f "$video" ]; then
  # Six scenes of different content, 30 s at 25 fps, played twice; libx264's
  # own key frame placement (scene cuts, at most 250 frames apart) and a
  # stereo AAC track.
  half=$cache/split-1080p-30s-video.mp4
  "$(dirname "$0")/../make-scene-video.sh" 1920x1080 "$half"
  ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 1 -i "$half" \
    -f lavfi -i "sine=f=440:d=60" -map 0:v -map 1:a -c:v copy -c:a aac -b:a 128k -ac 2 -t 60 "$video"
  rm -f "$half"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); pinned to cores $cores"
echo "== load: $(uptime)"
echo "== $video: $(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,nb_frames,codec_name -of csv=p=0 "$video"), $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video") s"
"$tool" detect "$video" --no-thumbnails -q -o "$work/det" > /dev/null
scenes=$work/det/scenes.json
# "start duration" in seconds per scene, for the ffmpeg runs.
/usr/bin/python3 - "$scenes" > "$work/cuts.txt" <<'EOF'
import json, sys
for s in json.load(open(sys.argv[1]))["scenes"]:
    print("%.3f %.3f" % (s["startMs"] / 1000, s["durationMs"] / 1000))
EOF
echo "== $(wc -l < "$work/cuts.txt") scenes found by rylscene detect"
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")

pin=(taskset -c "$cores")
ffmpeg_each() {  # ffmpeg once per scene, the options after -t
  echo "n=0; while read -r ss t; do n=\$((n+1)); ffmpeg -nostdin -loglevel error -y -ss \$ss -i $video -t \$t -map 0:v:0 -map 0:a? $* $work/f/\$n.mp4; done < $work/cuts.txt"
}
mkdir -p "$work/f"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/copy.json" --export-markdown "$work/copy.md" \
  -n "rylscene split (copy)" "${pin[*]} $tool split $video --scenes $scenes -q -o $work/r" \
  -n "ffmpeg -ss -c copy per scene" "${pin[*]} bash -c '$(ffmpeg_each -c copy)'"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/encode.json" --export-markdown "$work/encode.md" \
  -n "rylscene split --reencode" "${pin[*]} $tool split $video --scenes $scenes -q -o $work/e --reencode --crf 22 --preset veryfast" \
  -n "ffmpeg -ss libx264 per scene" "${pin[*]} bash -c '$(ffmpeg_each -c:v libx264 -preset veryfast -crf 22 -c:a aac)'"
echo
cat "$work/copy.md" "$work/encode.md"
/usr/bin/python3 - "$work/copy.json" "$work/encode.json" "$seconds" <<'EOF'
import json, sys
video = float(sys.argv[3])
for name in sys.argv[1:3]:
    r = json.load(open(name))["results"]
    ours, theirs = r[0]["median"], r[1]["median"]
    print("%-28s median %.3f s (%.1fx real time), ffmpeg %.3f s: ratio %.2f"
          % (r[0]["command"], ours, video / ours, theirs, ours / theirs))
EOF
echo "== load after: $(uptime)"
