#!/usr/bin/env bash
# What `make run` starts: the desktop application. It plays through the
# system's audio device: JACK when a JACK server is running, otherwise ALSA;
# the Options menu's "Audio/MIDI Settings..." chooses. Ctrl+C in this
# terminal quits it like closing its window, so the settings are kept.
set -euo pipefail
build="${1:-build}"

app=""
for type in Release RelWithDebInfo Debug MinSizeRel; do
  candidate="$build/ZarnetLite_artefacts/$type/Standalone/Velmora Zarnet Lite"
  if [ -x "$candidate" ]; then app="$candidate"; break; fi
done
if [ -z "$app" ]; then
  echo "error: the application is not built in $build (run: make build)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "error: no display to open the window on (DISPLAY is not set)" >&2
  exit 1
fi

echo "Starting $app"
echo "Settings: ~/.config/Velmora Zarnet Lite.settings"
exec "$app"
