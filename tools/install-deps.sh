#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine:
# Debian packages through apt-get (as root or through sudo), then the page's
# npm packages from the lock file. Anything already present is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config ccache clang-format
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libgtest-dev libbenchmark-dev
  clang-22 libclang-rt-22-dev
  jackd2 jack-tools xvfb xauth x11-utils xdotool
  lv2-dev liblilv-dev lilv-utils jalv
  sordi liblilv-0-0 libelf1 python3   # the plugin validators (make validate)
  calf-plugins x42-plugins lsp-plugins-lv2
  ardour audacity qtractor   # the plugins in real hosts (tests/hosts)
  dpkg-dev lintian appstream desktop-file-utils binutils xz-utils   # make deb and its test
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js may come from elsewhere than Debian (with npm bundled); only ask
# Debian for it when there is none at all.
command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "error: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages for the page's fonts and the browser tests, exactly as locked.
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "Installing npm packages from package-lock.json"
    npm ci --no-audit --no-fund
  fi
fi
