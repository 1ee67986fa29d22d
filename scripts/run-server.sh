#!/usr/bin/env bash
# Installs what is missing, builds, and runs brd6.svr on port 9100 in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release -DBUILD_TESTING=OFF -DTVRL_BENCH=OFF
exec build/release/edge/brd6.svr "ws://localhost:${PORT:-9100}/" "$@"
