#!/bin/bash
# Makes the 40 short 720p videos of the batch benchmark in DIR, each only
# when missing: 1280x720, 25 fps, 8 s, four 2-second scenes of generated
# sources, a different choice and order in each file.
#   bench/batch/media.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: media.sh DIR}
mkdir -p "$dir"
source "$here/../video-sources.sh"

for i in $(seq 0 39); do
  # Sources i, i+3, i+6, i+9 of the 11: neighbours always differ.
  segments=""
  for k in 0 3 6 9; do segments+="$(((i + k) % 11)):2 "; done
  make_video "$dir/$(printf %02d "$i").mp4" 1280 720 25 "$segments"
done
