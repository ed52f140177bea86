#!/usr/bin/env bash
# Installs every Debian 12 package the build, the program and the tests need (run as root).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  juce-modules-source
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev
  libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
  libftdi1-dev libusb-1.0-0-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps imagemagick
  iproute2 util-linux
  tshark
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # The Art-Net tests decode with tshark; it needs no capture rights.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
