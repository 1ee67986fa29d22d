#!/usr/bin/env bash
# scripts/build.sh NAME [cmake options...]: configures and builds build/NAME.
# build/activex32 is the 32-bit build: the COM control Brindle6 and its tests,
# run beside the 64-bit control of build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; shift
if [ "$name" = activex32 ]; then
  set -- -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux-gnu.cmake" -DTVRL_BENCH=OFF \
    -DTVRL_ACTIVEX_PEER_BUILD="$PWD/build/release" "$@"
fi
cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null
cmake --build "build/$name" -j "${TVRL_JOBS:-$(nproc)}"
