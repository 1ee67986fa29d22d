#!/usr/bin/env bash
# Installs the browser driver of the browser test (the browser itself is
# Debian's chromium). Node modules stay inside tests/browser.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v npm >/dev/null || [ ! -x /usr/bin/chromium ]; then
  echo "browser test: npm or /usr/bin/chromium missing; the test will be skipped" >&2
  exit 0
fi
npm ci --no-audit --no-fund --prefix .
