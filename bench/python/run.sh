#!/bin/bash
# rylscene.detect from Python against the rylscene tool (1080p, 30 s and
# 5 min), and against
# PySceneDetect's detect(path, AdaptiveDetector()) in the same interpreter
# (720p, 1080p, 2160p), each pair in one hyperfine run.
#   bench/python/run.sh BUILD_DIR [RUNS] [PEER_DIR]
# BUILD_DIR is a build with the tool and the Python package (a Release
# build: scripts/bench.sh makes build/bench). PEER_DIR holds PySceneDetect's
# scenedetect package (default ../shared/peers/pyscenedetect, beside the
# source tree); it runs on Debian's python3-opencv, python3-numpy,
# python3-click, python3-platformdirs and python3-tqdm. The videos are made
# once and kept in BUILD_DIR/bench-media/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [RUNS] [PEER_DIR]}" && pwd)
runs=${2:-5}
peer=${3:-$here/../../../shared/peers/pyscenedetect}
python=${PYTHON:-/usr/bin/python3}
tool=$build/out/rylscene
package=$build/python
[ -x "$tool" ] || { echo "no $tool: build the target rylscene first" >&2; exit 1; }
[ -d "$package/rylscene" ] || { echo "no $package/rylscene: build the Python package first" >&2; exit 1; }
[ -d "$peer/scenedetect" ] || { echo "no PySceneDetect in $peer" >&2; exit 1; }
peer=$(cd "$peer" && pwd)
cache=$build/bench-media
declare -A sizes=([720p]=1280x720 [1080p]=1920x1080 [2160p]=3840x2160)
for name in 720p 1080p 2160p; do
  "$here/../make-scene-video.sh" "${sizes[$name]}" "$cache/scenes-$name-30s.mp4"
done
# Five minutes of the same (the 30 s ten times over, 60 scenes): the
# interpreter's start-up weighs a tenth of what it does on 30 s.
long=$cache/scenes-1080p-300s.mp4
if [ ! -f "$long" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 9 -i "$cache/scenes-1080p-30s.mp4" \
    -c copy "$long.partial.mp4"
  mv "$long.partial.mp4" "$long"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

ours() { echo "PYTHONPATH=$package $python -c 'import rylscene; rylscene.detect(\"$1\")'"; }
theirs() {
  echo "PYTHONPATH=$peer $python -c 'from scenedetect import detect, AdaptiveDetector; detect(\"$1\", AdaptiveDetector())'"
}

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "== $(date -u +%F) load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $("$python" --version), PySceneDetect $(PYTHONPATH=$peer "$python" -c 'import scenedetect; print(scenedetect.__version__)'), OpenCV $("$python" -c 'import cv2; print(cv2.__version__)')"
for name in 720p 1080p 2160p; do
  video=$cache/scenes-$name-30s.mp4
  echo "== $name: $(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,nb_frames,codec_name -of csv=p=0 "$video")"
  echo "   rylscene cuts (s):      $(PYTHONPATH=$package "$python" -c "import rylscene; print(' '.join(f'{s.start:g}' for s in rylscene.detect('$video')[1:]))")"
  echo "   PySceneDetect cuts (s): $(PYTHONPATH=$peer "$python" -c "from scenedetect import detect, AdaptiveDetector; print(' '.join(f'{s.seconds:g}' for s, _ in detect('$video', AdaptiveDetector())[1:]))")"
done

echo
for video in "$cache/scenes-1080p-30s.mp4" "$long"; do
  echo "=== rylscene.detect against rylscene detect --no-thumbnails, $(basename "$video")"
  hyperfine --warmup 1 --runs "$runs" --export-markdown "$out/tool.md" \
    -n "rylscene detect --no-thumbnails" "$tool detect $video --no-thumbnails -q -o $out/r" \
    -n "rylscene.detect" "$(ours "$video")" \
    -n "python3 -c 'import rylscene' (start-up alone)" "PYTHONPATH=$package $python -c 'import rylscene'"
  cat "$out/tool.md"
  echo
done

for name in 720p 1080p 2160p; do
  video=$cache/scenes-$name-30s.mp4
  echo
  echo "=== rylscene.detect against PySceneDetect AdaptiveDetector, $name"
  hyperfine --warmup 1 --runs "$runs" --export-markdown "$out/$name.md" \
    -n "rylscene.detect $name" "$(ours "$video")" \
    -n "PySceneDetect detect(AdaptiveDetector()) $name" "$(theirs "$video")"
  cat "$out/$name.md"
done
