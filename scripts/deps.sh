#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
packages=(
  cmake g++ make pkg-config
  libwxgtk3.2-dev nettle-dev libsodium-dev libglib2.0-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth
  # a real window manager and the X library for the window tests
  openbox libx11-dev
  # the Debian package and its checks
  dpkg-dev lintian appstream desktop-file-utils shared-mime-info libglib2.0-bin man-db
  # real tools the tests compare against
  python3 openssl zip unzip libarchive-tools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
