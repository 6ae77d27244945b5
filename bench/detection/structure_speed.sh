#!/bin/bash
# A whole run of the structure detector on 1080p H.264 against decoding
# alone: the library's run (detect_file, no picture files), the rylscene
# tool (`detect --no-thumbnails`, its default detector), the FFmpeg source's
# own read loop (ryl_ffmpeg_read) and the ffmpeg command decoding to
# nothing; the histogram detector's run beside them. On all cores (or the
# processors CPUS names, e.g. CPUS=12-14 on a machine whose other cores are
# busy), then on two (TWO, default 2,3), the decoders sized to the
# processors they may use. Target: the structure detector's run at most
# 1.03 x decoding alone.
#
#   [CPUS=LIST] [TWO=LIST] bench/detection/structure_speed.sh BUILD_DIR [VIDEO]
#
# BUILD_DIR is a build with -DRYL_BUILD_BENCH=ON; VIDEO defaults to the
# accuracy benchmark's sports-1080p2997.mp4 in BUILD_DIR/accuracy
# (bench/accuracy/generate.py --out BUILD_DIR/accuracy makes it).
#
# On a shared machine the load changes from one second to the next, so the
# commands take turns: ROUNDS (default 8) hyperfine runs of RUNS (default 2)
# runs of each command, all kept; the summary gives each command's median
# and mean over all of them and its ratio to the FFmpeg source's read loop.
# The uptime is printed before each round.
set -euo pipefail
build=${1:?usage: structure_speed.sh BUILD_DIR [VIDEO]}
out=$build/out
video=${2:-$build/accuracy/sports-1080p2997.mp4}
for tool in hyperfine ffmpeg taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
for exe in detect_file ryl_ffmpeg_read rylscene; do
  [ -x "$out/$exe" ] || { echo "no $out/$exe: build with -DRYL_BUILD_BENCH=ON" >&2; exit 1; }
done
[ -f "$video" ] || { echo "no $video" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/ryl-structure-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "file: $video ($(ffprobe -v error -select_streams v:0 \
  -show_entries stream=width,height,r_frame_rate,nb_frames -of csv=p=0 "$video"))"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) threads"

measure() {
  local label=$1 pin=$2
  echo "== $label"
  for round in $(seq 1 "${ROUNDS:-8}"); do
    echo "round $round: $(uptime)"
    hyperfine -N --warmup 1 --runs "${RUNS:-2}" --export-json "$work/$label-$round.json" \
      -n "structure, library" "$pin $out/detect_file --detector structure --no-pictures $video" \
      -n "structure, rylscene" "$pin $out/rylscene detect --no-thumbnails -q -o $work/out $video" \
      -n "histogram, library" "$pin $out/detect_file --no-pictures $video" \
      -n "ryl_ffmpeg_read" "$pin $out/ryl_ffmpeg_read $video" \
      -n "ffmpeg decode" "$pin ffmpeg -nostdin -v error -threads 0 -i $video -map 0:v -f null -" \
      >/dev/null
  done
  /usr/bin/python3 - "$work" "$label" <<'EOF'
import glob, json, statistics, sys
work, label = sys.argv[1], sys.argv[2]
times, users = {}, {}
for path in sorted(glob.glob(f"{work}/{label}-*.json")):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        users.setdefault(r["command"], []).append(r["user"])
base = statistics.median(times["ryl_ffmpeg_read"])
print(f"| {label} | runs | median s | mean s | stdev | user s (median of the rounds) | / ryl_ffmpeg_read |")
print("|---|---|---|---|---|---|---|")
for name, t in times.items():
    print(f"| {name} | {len(t)} | {statistics.median(t):.3f} | {statistics.mean(t):.3f} | "
          f"{statistics.stdev(t):.3f} | {statistics.median(users[name]):.2f} | "
          f"{statistics.median(t) / base:.3f} |")
EOF
}
if [ -n "${CPUS:-}" ]; then
  measure "cpus-$CPUS" "taskset -c $CPUS"
else
  measure all-cores ""
fi
measure "cpus-${TWO:-2,3}" "taskset -c ${TWO:-2,3}"
