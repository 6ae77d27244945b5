#!/bin/bash
# rylscene batch over 40 short 720p files (media.sh) against what decoding
# allows: for each N, the wall time of
#   decode-N   the 40 files decoded N at a time (xargs -P N ffmpeg -f null)
#   batch-N    rylscene batch --jobs N over the same files (thumbnails as PNG,
#              the default outputs)
# and, as the base, the 40 files detected one at a time (detect-seq,
# rylscene detect run 40 times one after another). The target is
#   rate(batch-N) >= 0.9 x rate(detect-seq) x time(decode-1) / time(decode-N)
# i.e. the single-file rate times the speed-up that decoding alone gets from
# N at a time. table.py prints the figures.
#   bench/batch/run.sh BUILD_DIR [ROUNDS]
# The commands run in ROUNDS rounds (default 5), each command once a round,
# one after another, so that a change in the machine's load falls on all
# alike. CORES (default "all 12,13") lists the settings: "all" or a taskset
# CPU list; JOBS_all and JOBS_<list> (commas as underscores) the N of each.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-5}
cores=${CORES:-all 12,13}
tool=$build/out/rylscene
[ -x "$tool" ] || { echo "no $tool: build the target rylscene first" >&2; exit 1; }
media=$build/bench-batch-media
"$here/media.sh" "$media"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ls "$media"/*.mp4 > "$out/list.txt"

echo "== $(date -u +%Y-%m-%dT%H:%M), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "== $(ffmpeg -version | head -1 | cut -d' ' -f1-3), $(hyperfine --version)"
echo "== files: $(wc -l < "$out/list.txt") x $(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate,nb_frames -of csv=p=0 "$media/00.mp4") (width,height,rate,frames)"

for round in $(seq 1 "$rounds"); do
  for setting in $cores; do
    if [ "$setting" = all ]; then prefix=""; tag=all; default_jobs="1 2 3 4 6 8"; else
      prefix="taskset -c $setting "; tag=$setting; default_jobs="1 2 3 4"; fi
    var=JOBS_${tag//,/_}
    jobs=${!var:-$default_jobs}
    echo "== round $round, cores: $setting, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
    cmds=(-n detect-seq "${prefix}xargs -a $out/list.txt -I{} $tool detect {} -q -o $out/seq")
    for n in $jobs; do
      cmds+=(-n "decode-$n" "${prefix}xargs -a $out/list.txt -P $n -I{} ffmpeg -nostdin -loglevel error -threads 0 -i {} -map 0:v -f null -")
      cmds+=(-n "batch-$n" "${prefix}$tool batch --list $out/list.txt -q -o $out/batch-$n --jobs $n")
    done
    # The files stay in the page cache after the first command.
    hyperfine -N --runs 1 --export-json "$out/$tag-$round.json" "${cmds[@]}" >/dev/null
    echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
/usr/bin/python3 "$here/table.py" "$out" $cores
