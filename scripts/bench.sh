#!/bin/bash
# Builds the benchmarks (Release) and runs them; the figures are recorded by
# hand in bench/README.md with the machine and the date.
#   scripts/bench.sh [histogram|scaler|detection|detector|ffmpeg|cli|split|batch|python ...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh bench
build=build/bench
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRYL_BUILD_BENCH=ON -DRYL_BUILD_TESTS=OFF >/dev/null
cmake --build $build
which=("$@")
[ ${#which[@]} -eq 0 ] && which=(histogram scaler detection detector ffmpeg cli split batch python)
grep -m1 "model name" /proc/cpuinfo
for b in "${which[@]}"; do
  echo "=== $b"
  case $b in
    histogram) $build/out/histogram_bench --benchmark_min_time=1 ;;
    scaler) $build/out/scaler_bench --benchmark_min_time=1 ;;
    detection) bench/detection/run.sh "$PWD/$build" ;;
    detector) bench/detector/run.sh "$PWD/$build" ;;
    ffmpeg) bench/ffmpeg/run.sh "$PWD/$build" ;;
    cli)
      bench/cli/run.sh "$PWD/$build"
      bench/cli/attribution.sh "$PWD/$build"
      bench/cli/encoders.sh "$PWD/$build"
      ;;
    split) bench/cli/split.sh "$PWD/$build" ;;
    batch) bench/batch/run.sh "$PWD/$build" ;;
    python) bench/python/run.sh "$PWD/$build" ;;
  esac
done
