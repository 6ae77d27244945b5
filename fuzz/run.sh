#!/bin/bash
# Fuzzes each target for SECONDS seconds, several targets at once:
#
#   fuzz/run.sh SECONDS [target...]      (default: every target)
#
# Builds the targets first: build/fuzz, the main build configured with
# RYL_BUILD_FUZZERS (clang-14 with libFuzzer, ASan and UBSan). Each target starts from its seeds (fuzz/corpus/<target>/) and saved
# crash inputs (fuzz/regressions/<target>/) and grows a working corpus in
# build/fuzz/work/<target>/; crash inputs land in fuzz/artifacts/<target>/,
# logs in build/fuzz/logs/<target>/fuzz-0.log. Environment:
#   PARALLEL=n   targets run at once (default 5)
#   FUZZ_BUILD=d the fuzz build folder (default build/fuzz); FUZZ_NO_BUILD=1
#                skips building it (the fuzz_run build target sets both)
#   MERGE=1      afterwards, merge what the run found into fuzz/corpus/<target>/
#                (only inputs that add coverage)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD:-$root/build/fuzz}
all=(bmp_load dib ffmpeg_source scaler histogram)

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [target...]   targets: ${all[*]}" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

# The largest input of each target: enough for its seeds and for pictures
# within the caps.
declare -A max_len=([bmp_load]=65536 [dib]=65536 [ffmpeg_source]=65536 [scaler]=4096 [histogram]=16384)

if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ] &&
    grep -qx "CMAKE_PROJECT_NAME:STATIC=RylSceneSeqmentFuzz" "$build/CMakeCache.txt"; then
    echo "$build holds the former stand-alone fuzz project; the targets are part of the main" >&2
    echo "build now (RYL_BUILD_FUZZERS): remove $build and run again" >&2
    exit 2
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
      -DRYL_BUILD_FUZZERS=ON -DRYL_BUILD_TESTS=OFF
  fi
  cmake --build "$build" --target fuzzers
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local t=$1
  local work=$build/work/$t
  local artifacts=$here/artifacts/$t
  mkdir -p "$work" "$artifacts" "$scratch/$t"
  cp -n "$here/corpus/$t"/* "$work"/ 2>/dev/null || true
  [ -d "$here/regressions/$t" ] && cp -n "$here/regressions/$t"/* "$work"/ 2>/dev/null || true
  # The targets' temporary files go to a folder of their own.
  TMPDIR=$scratch/$t "$build/out/fuzz_$t" "$work" \
    -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 -jobs=1 -workers=1 \
    >"$build/logs/$t.log" 2>&1 || true
}

pids=()
running=0
cd "$build/logs"
for t in "${targets[@]}"; do
  if [ -z "${max_len[$t]:-}" ]; then echo "unknown target: $t" >&2; exit 2; fi
  mkdir -p "$build/logs/$t"
  (cd "$build/logs/$t" && run_one "$t") &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "${PARALLEL:-5}" ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
    running=$((running - 1))
  fi
done
for p in "${pids[@]}"; do wait "$p"; done

status=0
for t in "${targets[@]}"; do
  log=$build/logs/$t/fuzz-0.log
  [ -f "$log" ] || log=$build/logs/$t.log
  summary=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(grep -E 'stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}' || true)
  crashes=$(find "$here/artifacts/$t" -type f | wc -l)
  echo "$t: executions ${execs:-?}; last: ${summary:-none}; crash inputs: $crashes"
  [ "$crashes" -eq 0 ] || status=1
  if [ "${MERGE:-0}" = 1 ]; then
    TMPDIR=$scratch/$t "$build/out/fuzz_$t" -merge=1 -max_len="${max_len[$t]}" -timeout=10 \
      -rss_limit_mb=2048 "$here/corpus/$t" "$build/work/$t" >"$build/logs/$t.merge.log" 2>&1
    echo "$t: merged into fuzz/corpus/$t ($(ls "$here/corpus/$t" | wc -l) files)"
  fi
done
exit $status
