#!/bin/bash
# Where the time of rylscene detect --no-thumbnails goes: decoding alone
# (ffmpeg), every frame read through the FFmpeg media source alone
# (ryl_ffmpeg_read), the library's detection over the same source with no
# tool around it (detect_file), and the tool without and with thumbnails;
# all cores and two, interleaved rounds of hyperfine as in run.sh.
#   bench/cli/attribution.sh BUILD_DIR [ROUNDS] [RUNS]
# BUILD_DIR is a build configured with -DRYL_BUILD_BENCH=ON (scripts/bench.sh
# makes one); the videos are those of media.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: attribution.sh BUILD_DIR [ROUNDS] [RUNS]}" && pwd)
rounds=${2:-10}
runs=${3:-1}
cores=${CORES:-all 2,3}
bin=$build/out
for p in rylscene ryl_ffmpeg_read detect_file; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build with -DRYL_BUILD_BENCH=ON" >&2; exit 1; }
done
media=$build/bench-media
"$here/media.sh" "$media"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
files=(1080p 720p-5min)

echo "== $(date -u +%Y-%m-%d), $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  for setting in $cores; do
    if [ "$setting" = all ]; then prefix=""; tag=all; else prefix="taskset -c $setting "; tag=$setting; fi
    for f in "${files[@]}"; do
      v=$media/$f.mp4
      echo "== round $round, $f, cores: $setting, load: $(cut -d' ' -f1-3 /proc/loadavg)"
      hyperfine -N --runs "$runs" --export-json "$out/$tag-$f-$round.json" \
        -n decode "${prefix}ffmpeg -nostdin -loglevel error -threads 0 -i $v -map 0:v -f null -" \
        -n source "${prefix}$bin/ryl_ffmpeg_read $v" \
        -n library "${prefix}$bin/detect_file $v" \
        -n no-thumbnails "${prefix}$bin/rylscene detect $v --no-thumbnails -q -o $out/r" \
        -n png "${prefix}$bin/rylscene detect $v -q -o $out/r" >/dev/null
    done
  done
done

/usr/bin/python3 - "$here" "$out" "$cores" "${files[*]}" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from table import figures, rounds
out, settings, files = sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
steps = [("source", "source alone"), ("library", "library run"),
         ("no-thumbnails", "`--no-thumbnails`"), ("png", "default (PNG)")]
print("Each cell: median / paired / best, as multiples of decoding alone (see table.py).\n")
print("| video | cores | " + " | ".join(label for _, label in steps) + " |")
print("|:---|:---|" + "---:|" * len(steps))
for f in files:
    for s in settings:
        tool = rounds(out, f"{s}-{f}")
        cells = ["%.3f / %.3f / %.3f" % figures(tool, tool, key)[:3] for key, _ in steps]
        print(f"| {f}.mp4 | {s} | " + " | ".join(cells) + " |")
EOF
# The raw hyperfine files, for a closer look.
if [ -n "${KEEP:-}" ]; then cp -r "$out" "$KEEP"; fi
