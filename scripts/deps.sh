#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
packages=(
  cmake g++ make ninja-build ccache pkg-config
  # the message catalogues: xgettext for the template, msgfmt at build time
  gettext
  # the toolkit's own translations (standard buttons and dialogs), at run
  # time, and the German locale the tests of the translations run in
  wx3.2-i18n locales
  libwxgtk3.2-dev nettle-dev libsodium-dev libzxcvbn-dev libglib2.0-dev zlib1g-dev
  libgtest-dev libbenchmark-dev
  # each window test runs its own X server (tests/support/with-display.sh)
  xvfb xauth util-linux
  # window tests: a window manager, X tools (xprop, xmessage, xdotool, Xlib),
  # pictures (ImageMagick) and the accessibility bus with its Python bindings
  openbox x11-utils xdotool libx11-dev imagemagick dbus-daemon at-spi2-core python3-pyatspi
  # the file-manager menus, loaded as GNOME Files and Caja load them
  python3-gi python3-nautilus gir1.2-nautilus-4.0 python3-caja gir1.2-caja-2.0 gir1.2-gtk-3.0
  # the desktop's services played on a private session bus (notifications,
  # session manager, portal, launcher)
  python3-dbus
  # the Debian package and its checks
  dpkg-dev lintian appstream desktop-file-utils shared-mime-info libglib2.0-bin man-db
  # real tools the tests compare against
  python3 openssl zip unzip libarchive-tools age
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer
  clang libfuzzer-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
# The tests of the translations run the programs as a German or French user
# would (LANG=de_DE.UTF-8, fr_FR.UTF-8), so that the toolkit's own texts are
# translated too.
for loc in de_DE fr_FR; do
  if ! locale -a 2>/dev/null | grep -qix "$loc.utf-\?8"; then
    $SUDO sed -i "s/^# *$loc.UTF-8 UTF-8/$loc.UTF-8 UTF-8/" /etc/locale.gen
    $SUDO locale-gen
  fi
done
