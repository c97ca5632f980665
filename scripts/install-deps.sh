#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and fuzzing
# Lumiq need. Only what is missing is installed; nothing is downloaded otherwise.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  # Qt's own dialogs and buttons in Chinese
  qt6-translations-l10n
  libcurl4-openssl-dev libcanberra-dev libsqlite3-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  # tests
  libgtest-dev libgmock-dev xvfb xauth dbus-x11 libxcb1-dev desktop-file-utils appstream
  # a private session bus (dbus-daemon) for the desktop-notification tests;
  # a headless Wayland compositor and Qt's Wayland plugin for the Wayland run
  dbus weston qt6-wayland
  # X11 end-to-end tests: a window manager, a tray host, real key and mouse events
  openbox trayer xdotool libxcb-xtest0-dev
  # a compositing manager, for the reminder's fade
  xcompmgr
  # benchmarks and their peers
  libbenchmark-dev libpugixml-dev libtinyxml2-dev libxml2-dev valgrind
  # fuzzing
  clang libclang-rt-14-dev
  # fonts for readable Chinese text in the UI and screenshots
  fonts-wqy-microhei fontconfig
  # packaging and Debian's package checks
  dpkg-dev file lintian
  # the format check
  clang-format
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: run as root:  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
