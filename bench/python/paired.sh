#!/bin/bash
# rylscene.detect against rylscene detect --no-thumbnails in alternation:
# one run of each in turn, PAIRS times, and the ratio of each pair. On a
# machine shared with other work the load changes from minute to minute,
# which a benchmark that runs all of one command before the other takes for
# a difference between them; a pair's two runs see about the same load.
#   bench/python/paired.sh BUILD_DIR VIDEO [PAIRS]
set -euo pipefail
build=$(cd "${1:?usage: paired.sh BUILD_DIR VIDEO [PAIRS]}" && pwd)
video=${2:?usage: paired.sh BUILD_DIR VIDEO [PAIRS]}
pairs=${3:-10}
python=${PYTHON:-/usr/bin/python3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

seconds() {
  local begun ended
  begun=$(date +%s%N)
  "$@" > /dev/null
  ended=$(date +%s%N)
  echo $(((ended - begun) / 1000000))
}

echo "== $(date -u +%F) load: $(cut -d' ' -f1-3 /proc/loadavg), $video, $pairs pairs"
# Once each first, so that both find the file in the page cache.
seconds "$build/out/rylscene" detect "$video" --no-thumbnails -q -o "$out/r" > /dev/null
seconds env PYTHONPATH="$build/python" "$python" -c "import rylscene; rylscene.detect('$video')" > /dev/null
ratios=()
for i in $(seq 1 "$pairs"); do
  tool=$(seconds "$build/out/rylscene" detect "$video" --no-thumbnails -q -o "$out/r")
  ours=$(seconds env PYTHONPATH="$build/python" "$python" -c "import rylscene; rylscene.detect('$video')")
  ratio=$(awk "BEGIN{printf \"%.3f\", $ours / $tool}")
  ratios+=("$ratio")
  echo "pair $i: rylscene detect ${tool} ms, rylscene.detect ${ours} ms, ratio $ratio"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{r[NR] = $1} END {
  m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
  printf "median ratio rylscene.detect / rylscene detect: %.3f (min %.3f, max %.3f)\n", m, r[1], r[NR]
}'
echo "== end load: $(cut -d' ' -f1-3 /proc/loadavg)"
