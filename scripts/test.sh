#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times:
# a plain build, AddressSanitizer with UndefinedBehaviorSanitizer, and
# ThreadSanitizer. The COM control's tests run under Wine, which cannot run
# sanitized code: they are built in the plain build only and run last, the
# 64-bit control's, then the 32-bit control's from its own build.
# Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
[ -x tests/browser/install.sh ] && tests/browser/install.sh

jobs=${TVRL_JOBS:-$(nproc)}
run() {
  local name=$1; shift
  echo "=== $name build"
  scripts/build.sh "$name" "$@"
  echo "=== $name tests"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" --timeout 900 -LE activex
}

run release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run asan -DTVRL_SANITIZE=address,undefined -DTVRL_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run tsan -DTVRL_SANITIZE=thread -DTVRL_BENCH=OFF
echo "=== COM control tests (Wine, plain build)"
ctest --test-dir build/release --output-on-failure --timeout 900 -L activex
echo "=== activex32 build (the 32-bit COM control)"
scripts/build.sh activex32
echo "=== activex32 tests (32-bit native, then the 32-bit control beside the 64-bit one)"
ctest --test-dir build/activex32 --output-on-failure -j "$jobs" --timeout 900 -LE activex
ctest --test-dir build/activex32 --output-on-failure --timeout 900 -L activex
echo "all builds passed"
