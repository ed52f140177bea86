#!/usr/bin/env bash
# Installs every Debian 12 package the build, the program and the tests need (run as root).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  juce-modules-source
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev
  libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
  libftdi1-dev libusb-1.0-0-dev libexpat1-dev
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth xdotool x11-apps imagemagick
  iproute2 util-linux python3
  tshark
)
# Test peers. ola starts olad on the host network at install unless service starts are refused.
guarded=(ola ola-python)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

missing_guarded=()
for p in "${guarded[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing_guarded+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
# The tests decode with tshark; it needs no capture rights.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_guarded[@]} -gt 0 ]; then
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_guarded[@]} -gt 0 ]; then
  policy=/usr/sbin/policy-rc.d
  saved=""
  if [ -e "$policy" ]; then saved=$(mktemp); cp -p "$policy" "$saved"; fi
  printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod +x "$policy"
  apt-get install -y -qq --no-install-recommends "${missing_guarded[@]}" || { rc=$?; [ -n "$saved" ] && mv "$saved" "$policy" || rm -f "$policy"; exit $rc; }
  if [ -n "$saved" ]; then mv "$saved" "$policy"; else rm -f "$policy"; fi
fi
