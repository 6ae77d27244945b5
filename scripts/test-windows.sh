#!/bin/bash
# The Windows build: cross-compiles the DLL, the stand-in DLLs, the tests
# and the C host with MinGW-w64 into build/windows, then runs the tests under
# Wine with a prefix of that folder (made on first use; no display needed).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows
jobs=$(nproc)

# With googletest, the source package GoogleTest is built from for the
# cross toolchain.
"$root/scripts/install-deps.sh" test

echo "=== build: windows"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRYL_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DRYL_WITH_FFMPEG=OFF
cmake --build "$build" -j "$jobs"

# Wine's server outlives its last program by a few seconds; wait for it so
# nothing of this script keeps running.
export WINEPREFIX=$build/wineprefix
wineserver=$(command -v wineserver64 || command -v /usr/lib/wine/wineserver64 || command -v wineserver || true)
stop_wine() {
  if [ -n "$wineserver" ] && [ -d "$WINEPREFIX" ]; then "$wineserver" -w || true; fi
}
trap stop_wine EXIT

# Make the prefix before the tests start in parallel (wine-run.sh would
# otherwise make it under a lock while the first tests wait).
"$build/wine-run.sh" "$build/out/ryl_wine_launcher.exe" >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure -j "$jobs"
