#!/bin/bash
# The whole test suite: installs what is missing (Debian packages), then
# builds and runs every test in a normal, an ASan+UBSan and a TSan build,
# each in its own folder under build/, warnings as errors. Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

"$root/scripts/install-deps.sh" test

run_build() {
  local name=$1
  shift
  echo "=== build: $name"
  cmake -S "$root" -B "$root/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRYL_WERROR=ON "$@"
  cmake --build "$root/build/$name" -j "$jobs"
  ctest --test-dir "$root/build/$name" --output-on-failure -j "$jobs"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"

# The sanitizer builds compile at -O1 with line tables only: enough for the
# sanitizers and their stack traces, and much quicker to build.
light=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
run_build normal
run_build asan -DRYL_SANITIZE=address "${light[@]}"
run_build tsan -DRYL_SANITIZE=thread "${light[@]}"
if [ -x "$root/scripts/test-windows.sh" ]; then
  "$root/scripts/test-windows.sh"
fi
echo "=== all test builds passed"
