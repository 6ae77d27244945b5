#!/bin/bash
# Installs the Debian packages a task needs, only those that are missing
# (through sudo when not run as root).
#   install-deps.sh build|test|bench|fresh
#     build  the library, its stand-ins and rylscene (scripts/demo.sh)
#     test   build, plus what the whole test command runs (scripts/test-all.sh)
#     bench  test, plus the benchmarks (scripts/bench.sh)
#     fresh  what scripts/fresh-debian.sh runs on this machine
set -euo pipefail
what=${1:-test}
case $what in
  build | test | bench | fresh) ;;
  *)
    echo "usage: install-deps.sh build|test|bench|fresh" >&2
    exit 2
    ;;
esac

if [ "$what" = fresh ]; then
  packages=(debootstrap git)
else
  # binutils: readelf, nm, objdump and strip, which the build, the tests and
  # CPack call by name. dpkg-dev: dpkg-shlibdeps for the Debian package's
  # Depends; file: CPack's DEB generator sorts the packaged files with it.
  # libyuv-dev: the FFmpeg source turns frames upright with it.
  # libswresample-dev: rylscene split (audio conversion when re-encoding).
  # fonts-droid-fallback: the Chinese, Japanese and Korean glyphs DejaVu lacks,
  # for the contact sheet's and the plot's labels.
  packages=(cmake ninja-build g++ binutils pkg-config dpkg-dev file ffmpeg libavformat-dev
            libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libyuv-dev libpng-dev
            libjpeg62-turbo-dev libxml2-dev libicu-dev nlohmann-json3-dev libcairo2-dev
            libpango1.0-dev libfontconfig-dev fonts-dejavu-core fonts-droid-fallback)
fi
if [ "$what" = test ] || [ "$what" = bench ]; then
  # python3: /usr/bin/python3 runs the header check on python3-clang-14.
  packages+=(libgtest-dev libgmock-dev googletest g++-mingw-w64-x86-64-posix wine wine64 clang-14
             libclang-rt-14-dev python3 python3-clang-14)
  # man-db and mandoc: the packaging tests render the tool's manual page
  # with man -l and lint it with mandoc.
  packages+=(man-db mandoc)
  # The Python package and its tests: the extension (headers, pybind11),
  # NumPy, pytest, Dask and Pillow for rylscene.dask, and a virtual
  # environment with setuptools and wheel for pip install ./python.
  packages+=(python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest
             python3-distributed python3-pil python3-venv python3-setuptools python3-wheel)
fi
if [ "$what" = bench ]; then
  packages+=(libbenchmark-dev hyperfine time)
  # bench/accuracy: the generator's Python and photographs, and the peer's
  # Python (PySceneDetect, which bench/python and bench/cli measure against
  # as well).
  packages+=(python3-numpy python3-opencv python3-skimage python3-pil mate-backgrounds
             lomiri-wallpapers-20.04 python3-click python3-platformdirs python3-tqdm)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
# Wait for another apt or dpkg run (an unattended upgrade, a parallel job)
# to let go of its locks rather than fail at once.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update -qq
"${sudo[@]}" "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
