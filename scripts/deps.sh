#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, and
# only those that are missing. Runs as root (or through sudo) on a fresh machine.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libsqlite3-dev libturbojpeg0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  xdg-utils  # xdg-open: shows the help page in the desktop's viewer
  fonts-dejavu-core fonts-dejavu-extra
  locales  # the locale sources a test compiles a Turkish locale from
  python3 libjpeg-turbo-progs  # bench/job and the bad-input corpus: their scripts, and cjpeg for their JPEGs
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
