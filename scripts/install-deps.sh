#!/bin/bash
# Installs the Debian packages a task needs, only those that are missing.
#   install-deps.sh build|test|bench
set -euo pipefail
what=${1:-test}
packages=(cmake ninja-build g++ pkg-config dpkg-dev ffmpeg libavformat-dev libavcodec-dev
          libavutil-dev libswscale-dev libpng-dev libjpeg62-turbo-dev)
if [ "$what" = test ] || [ "$what" = bench ]; then
  packages+=(libgtest-dev libgmock-dev googletest g++-mingw-w64-x86-64-posix wine wine64 clang-14
             libclang-rt-14-dev python3-clang-14)
fi
if [ "$what" = bench ]; then
  packages+=(libbenchmark-dev libyuv-dev hyperfine time)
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
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
