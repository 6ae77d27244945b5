#!/bin/bash
# The quick start: installs the Debian packages that are missing (through
# sudo when not run as root), builds the library and rylscene in release
# mode in build/demo, and finds the scenes of the demo video. The scene table
# goes to the terminal; the results, with the contact sheet, go to
# build/demo-scenes/.
#   scripts/demo.sh [VIDEO]
set -euo pipefail
cd "$(dirname "$0")/.."
video=${1:-samples/demo.mp4}

./scripts/install-deps.sh build
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DRYL_BUILD_TESTS=OFF > /dev/null
cmake --build build/demo --target rylscene -j "$(nproc)"
echo "== rylscene detect $video"
build/demo/out/rylscene detect "$video" -o build/demo-scenes
echo "== contact sheet: build/demo-scenes/contact-sheet.png"
