#!/bin/bash
# Time against size of the tool's picture encoders on real thumbnails: the
# library's BMPs of runs over three of media.sh's videos, and the contact
# sheets made from them (picture_encode).
#   bench/cli/encoders.sh BUILD_DIR [REPS]
# BUILD_DIR is a build configured with -DRYL_BUILD_BENCH=ON.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: encoders.sh BUILD_DIR [REPS]}" && pwd)
reps=${2:-5}
for p in rylscene picture_encode; do
  [ -x "$build/out/$p" ] || { echo "no $build/out/$p: build with -DRYL_BUILD_BENCH=ON" >&2; exit 1; }
done
media=$build/bench-media
"$here/media.sh" "$media"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for f in 360p 1080p 720p-5min; do
  "$build/out/rylscene" detect "$media/$f.mp4" --thumb-format bmp -q -o "$out/$f" >/dev/null
done
echo "== $(date -u +%Y-%m-%d), load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/out/picture_encode" "$out/360p" "$out/1080p" "$out/720p-5min" --reps "$reps"
