#!/usr/bin/env bash
# Installs what the arm64 (AArch64) cross build and its tests under qemu need
# on a Debian 12 amd64 machine, beside the amd64 packages of install-deps.sh:
# the cross compiler, qemu's user-mode emulator and the arm64 libraries the
# product links, through Debian's multiarch. Anything already present is left
# alone.
#
# Debian 12's WebKitGTK development package cannot be installed for arm64
# beside the amd64 one: libsoup-3.0-dev needs sysprof's development files,
# whose arm64 package needs GTK 4's, which need gobject-introspection:arm64,
# which needs python3:arm64, and python3 exists for one architecture at a
# time. The web view helper needs only WebKit's headers and link-time names,
# so those few development packages are unpacked (not installed) into
# SYSROOT_EXTRA, the run-time libraries themselves come from apt, and the
# cross build's pkg-config looks there too.
#
# LV2's and lilv's development packages are unpacked the same way, for
# another reason: installed for a second architecture, `lv2-dev` becomes an
# ambiguous name to dpkg, and tools that ask it for the LV2 schemas by that
# name (the LV2 validators' sord_validate run among them) then find none.
#
# Usage: tools/install-deps-arm64.sh [SYSROOT_EXTRA] (default build-arm64-extra)
set -euo pipefail
cd "$(dirname "$0")/.."
extra="${1:-build-arm64-extra}"

A=:arm64
packages=(
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
  libc6-dev$A libstdc++-12-dev$A
  libasound2-dev$A libjack-jackd2-dev$A libfreetype-dev$A libfontconfig1-dev$A
  libx11-dev$A libxrandr-dev$A libxinerama-dev$A libxcursor-dev$A libxext-dev$A libxcomposite-dev$A
  libflac-dev$A libvorbis-dev$A libogg-dev$A libpng-dev$A libjpeg-dev$A zlib1g-dev$A
  libgtk-3-dev$A libgtest-dev$A
  # lilv's run-time libraries and the development files its own ask for
  liblilv-0-0$A libsratom-0-0$A libserd-dev$A libsord-dev$A
  # the web view helper: WebKitGTK's run-time libraries, and what the
  # unpacked development files below ask pkg-config for
  libwebkit2gtk-4.1-0$A libjavascriptcoregtk-4.1-0$A libsoup-3.0-0$A
  libsqlite3-dev$A libpsl-dev$A libbrotli-dev$A libnghttp2-dev$A
)
unpacked=(libwebkit2gtk-4.1-dev$A libjavascriptcoregtk-4.1-dev$A libsoup-3.0-dev$A libsysprof-4-dev$A
  lv2-dev$A liblilv-dev$A libsratom-dev$A)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "error: need root or sudo to install the arm64 packages" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "Adding the arm64 architecture to dpkg"
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
  "${sudo_cmd[@]}" apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The unpacked development files below are the candidate version's, and
# name their run-time libraries at exactly that version.
for p in libwebkit2gtk-4.1-0$A libjavascriptcoregtk-4.1-0$A libsoup-3.0-0$A; do
  have="$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)"
  [ -z "$have" ] || [ "$have" = "$(apt-cache policy "$p" | awk '/Candidate:/ {print $2}')" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The development files that cannot be installed, at the installed libraries'
# versions, unpacked once.
stamp="$extra/.unpacked"
want=""
for p in "${unpacked[@]}"; do
  want+="$p=$(apt-cache policy "$p" | awk '/Candidate:/ {print $2}') "
done
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "Unpacking into $extra: ${unpacked[*]}"
  rm -rf "$extra"
  mkdir -p "$extra/debs"
  # apt fetches as its own user where it can write.
  if id _apt >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then chown _apt "$extra/debs"; fi
  (cd "$extra/debs" && apt-get download -q ${want})
  for deb in "$extra"/debs/*.deb; do dpkg-deb -x "$deb" "$extra"; done
  root="$(cd "$extra" && pwd)"
  lib="$extra/usr/lib/aarch64-linux-gnu"
  sed -i "s|^prefix=.*|prefix=$root/usr|; s|-L\${prefix}/lib/aarch64-linux-gnu|-L\${libdir}|" "$lib"/pkgconfig/*.pc
  sed -i "s|^libdir=.*|libdir=\${prefix}/lib/aarch64-linux-gnu|" "$lib"/pkgconfig/*.pc
  # The link-time names point at the installed run-time libraries.
  for link in "$lib"/*.so; do
    [ -L "$link" ] && ln -sfn "/usr/lib/aarch64-linux-gnu/$(readlink "$link")" "$link"
  done
  rm -rf "$extra/debs"
  echo "$want" > "$stamp"
fi
