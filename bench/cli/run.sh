#!/bin/bash
# rylscene detect in each output mode against decoding alone and against
# PySceneDetect, on the generated videos of media.sh, on all cores and on two
# (taskset -c 2,3), with hyperfine medians; then the peak memory of the
# default run against decoding alone, and over 100 to 1,000 scenes.
#   bench/cli/run.sh BUILD_DIR [ROUNDS] [RUNS] [PEER_ROUNDS]
# BUILD_DIR is any build with the tool (out/rylscene), best Release; the
# videos are made once into BUILD_DIR/bench-media/. The commands run in
# ROUNDS rounds (default 10), each of RUNS timed runs (default 1) of decoding
# and of every rylscene mode, one after another, so that a change in the
# machine's load falls on every command alike; PySceneDetect's commands run
# once in each of the first PEER_ROUNDS rounds (default 3). Medians are over
# all rounds. PEERS names PySceneDetect's package folder (default:
# ../shared/peers/pyscenedetect beside the project). CORES (default
# "all 2,3") lists the settings: "all" or a taskset CPU list.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS] [RUNS] [PEER_ROUNDS]}" && pwd)
rounds=${2:-10}
runs=${3:-1}
peer_rounds=${4:-3}
peers=${PEERS:-$root/../shared/peers/pyscenedetect}
cores=${CORES:-all 2,3}
tool=$build/out/rylscene
[ -x "$tool" ] || { echo "no $tool: build the target rylscene first" >&2; exit 1; }
[ -d "$peers/scenedetect" ] || { echo "no PySceneDetect in $peers (set PEERS)" >&2; exit 1; }
media=$build/bench-media
"$here/media.sh" "$media"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
files=(360p 1080p 2160p 720p-5min)

echo "== $(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "== $(ffmpeg -version | head -1 | cut -d' ' -f1-3), $(hyperfine --version), load: $(cut -d' ' -f1-3 /proc/loadavg)"
for f in "${files[@]}" 1000; do
  info=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate,nb_frames,bit_rate \
    -of csv=p=0 "$media/$f.mp4")
  scenes=$("$tool" detect "$media/$f.mp4" --no-thumbnails -q -o "$out/count" | tail -1 | cut -d' ' -f1)
  echo "$f $info $scenes" >> "$out/videos.txt"
  echo "== $f.mp4: width,height,rate,bitrate,frames $info; $scenes scenes"
done

# A command that fails ends the benchmark with what it printed.
failed() {
  tail -n 15 "$out/last.log" >&2
  exit 1
}
for round in $(seq 1 "$rounds"); do
  for setting in $cores; do
    if [ "$setting" = all ]; then prefix=""; tag=all; else prefix="taskset -c $setting "; tag=$setting; fi
    for f in "${files[@]}"; do
      v=$media/$f.mp4
      echo "== round $round, $f, cores: $setting, load: $(cut -d' ' -f1-3 /proc/loadavg)"
      # The files stay in the page cache from the first round on.
      hyperfine -N --show-output --runs "$runs" --export-json "$out/$tag-$f-tool-$round.json" \
        -n decode "${prefix}ffmpeg -nostdin -loglevel error -threads 0 -i $v -map 0:v -f null -" \
        -n no-thumbnails "${prefix}$tool detect $v --no-thumbnails -q -o $out/r-none" \
        -n png "${prefix}$tool detect $v -q -o $out/r-png" \
        -n jpg "${prefix}$tool detect $v --thumb-format jpg -q -o $out/r-jpg" \
        -n bmp "${prefix}$tool detect $v --thumb-format bmp -q -o $out/r-bmp" >"$out/last.log" 2>&1 ||
        failed
      [ "$round" -le "$peer_rounds" ] || continue
      hyperfine -N --show-output --runs 1 --export-json "$out/$tag-$f-peers-$round.json" \
        -n adaptive "${prefix}env PYTHONPATH=$peers /usr/bin/python3 -m scenedetect -q -i $v -o $out/p-adaptive detect-adaptive list-scenes" \
        -n hist-images "${prefix}env PYTHONPATH=$peers /usr/bin/python3 -m scenedetect -q -i $v -o $out/p-hist detect-hist save-images -n 1" \
        >"$out/last.log" 2>&1 || failed
    done
  done
done

echo "== peak resident memory (kB), all cores"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
for f in "${files[@]}" 1000; do
  v=$media/$f.mp4
  echo "$f decode $(peak ffmpeg -nostdin -loglevel error -threads 0 -i "$v" -map 0:v -f null -)" >> "$out/memory.txt"
  echo "$f no-thumbnails $(peak "$tool" detect "$v" --no-thumbnails -q -o "$out/m")" >> "$out/memory.txt"
  echo "$f png $(peak "$tool" detect "$v" -q -o "$out/m")" >> "$out/memory.txt"
done
# The same file cut short: the number of scenes grows, the memory must not.
for end in 100s 300s; do
  echo "1000-$end png $(peak "$tool" detect "$media/1000.mp4" --end $end -q -o "$out/m")" >> "$out/memory.txt"
done
cat "$out/memory.txt"

echo
/usr/bin/python3 "$here/table.py" "$out" $cores
# The raw hyperfine files, for a closer look.
if [ -n "${KEEP:-}" ]; then cp -r "$out" "$KEEP"; fi
