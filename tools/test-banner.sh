#!/usr/bin/env bash
# Prints the versions of the system pieces the tests run on, so a failure
# report says what it ran on: the browser, the web view, the audio server, the
# X server and the real hosts, as Debian installed them.
set -u
printf 'Testing on:'
for p in chromium libwebkit2gtk-4.1-0 jackd2 xvfb ardour audacity lilv-utils; do
  v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || v="not installed"
  printf ' %s %s;' "$p" "$v"
done
printf ' %s\n' "$(uname -m) $(nproc) cores"
