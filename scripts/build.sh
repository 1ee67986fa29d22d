#!/usr/bin/env bash
# scripts/build.sh NAME [cmake options...]: configures and builds build/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; shift
cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null
cmake --build "build/$name" -j "${TVRL_JOBS:-$(nproc)}"
