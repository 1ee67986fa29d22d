#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# skipping those already present so a second run costs a few seconds.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3 libjsoncpp-dev liblog4cplus-dev
  libboost-thread-dev libboost-chrono-dev libboost-system-dev libboost-filesystem-dev libboost-date-time-dev
  libboost-dev libwebsocketpp-dev
  googletest libgtest-dev libbenchmark-dev
  ${TVRL_EXTRA_PACKAGES:-}
)
if [ "${1:-}" = "--tests" ]; then
  # Desktop pickers and clipboard under a virtual display, and a real browser.
  packages+=(xvfb xauth zenity xdotool xclip chromium)
  # The browser plug-in's page test: a browser engine that loads NPAPI plug-ins.
  packages+=(libqt5webkit5-dev qtbase5-dev)
  # The COM control: Winelib tools and headers, Wine's runtime to run it.
  packages+=(wine64-tools libwine-dev wine64 wine libwine fonts-wine)
  # Node.js may come from another packaging that bundles npm and conflicts
  # with Debian's npm: only install it when the commands are missing.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
  # The 32-bit COM control: i386 builds of the engine's libraries beside the
  # amd64 ones (all Multi-Arch "same"), 32-bit Wine, and GoogleTest for its
  # 32-bit test programs. wine64-tools stays: its tools all take -m32.
  i386=1
  packages+=(gcc-multilib g++-multilib wine32:i386 libwine:i386 libwine-dev:i386)
  for p in libcurl4-openssl-dev libssl-dev zlib1g-dev libsqlite3-dev libsqlitecpp-dev \
      libjsoncpp-dev liblog4cplus-dev \
      libboost-thread-dev libboost-chrono-dev libboost-system-dev libboost-filesystem-dev \
      libboost-date-time-dev libboost-dev libwebsocketpp-dev libgtest-dev; do
    packages+=("$p:i386")
  done
fi

sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
new_arch=0
if [ "${i386:-0}" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  new_arch=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$new_arch" = 1 ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  # One install, so apt moves the amd64 packages to the versions of their
  # i386 twins together; waits for another apt run rather than failing.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
