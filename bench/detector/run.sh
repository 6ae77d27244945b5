#!/bin/bash
# The accurate detector's figures: its cost per frame, a whole 1080p run
# against decoding alone, and its accuracy on the benchmark's videos and on
# our own clips.
#   bench/detector/run.sh BUILD_DIR [VIDEOS_DIR]
# BUILD_DIR is a Release build with -DRYL_BUILD_BENCH=ON; VIDEOS_DIR holds
# the accuracy benchmark's videos (bench/accuracy/generate.py --out DIR;
# default BUILD_DIR/accuracy, skipped when absent). Our clips are made in
# BUILD_DIR/detector-clips on first use.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: run.sh BUILD_DIR [VIDEOS_DIR]}
videos=${2:-$build/accuracy}
out=$build/out

echo "== the detector's own cost, one core, pre-decoded frames"
"$out/detector_bench" --benchmark_min_time=2

# Detects every NAME.mp4 of a folder that has NAME.truth.json (further
# arguments go to detect_video) and scores them together.
score_folder() {
  local dir=$1 results=$2 truths=() found=()
  shift 2
  mkdir -p "$results"
  for truth in "$dir"/*.truth.json; do
    local name
    name=$(basename "$truth" .truth.json)
    "$out/detect_video" "$dir/$name.mp4" --out "$results/$name.json" "$@"
    truths+=("$truth")
    found+=("$results/$name.json")
  done
  /usr/bin/python3 "$root/bench/accuracy/score.py" --truth "${truths[@]}" --detections "${found[@]}"
}

if compgen -G "$videos/*.truth.json" > /dev/null; then
  echo "== accuracy on the benchmark's videos ($videos)"
  score_folder "$videos" "$build/detector-results/benchmark"
  echo "== the same at other sensitivities (overall lines)"
  for s in 0 25 75 100; do
    echo "sensitivity $s: $(score_folder "$videos" "$build/detector-results/sensitivity-$s" \
      --sensitivity $s | grep '^overall')"
  done

  sample=$videos/sports-1080p2997.mp4
  if [ -f "$sample" ]; then
    echo "== whole run over $(basename "$sample"): decoding and detecting against decoding alone"
    hyperfine --warmup 1 --runs 10 \
      -n detect "$out/detect_video $sample --out /dev/null" \
      -n decode "$out/ryl_ffmpeg_read $sample"
  fi
fi

clips=$build/detector-clips
if ! compgen -G "$clips/*.truth.json" > /dev/null; then
  /usr/bin/python3 "$here/make_clips.py" --out "$clips"
fi
echo "== accuracy on our own clips ($clips)"
score_folder "$clips" "$build/detector-results/clips"

echo "== samples/demo.mp4 (cuts at 50, 90, 135, 180, 215)"
"$out/detect_video" "$root/samples/demo.mp4" | head -1
