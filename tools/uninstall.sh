#!/usr/bin/env bash
# Removes what `make install` put in place: exactly the files listed in
# PREFIX/share/velmora-zarnet-lite/installed-files.txt (the application, its
# helper, the renderer, the desktop entry and icon, the two plugin bundles'
# files, the list itself), then the bundle folders and our share folder once
# they are empty. Nothing else is touched, not even folders the install
# created that other programs may use (bin, lib/lv2, ~/.lv2, ...).
#
#   tools/uninstall.sh PREFIX
set -euo pipefail

prefix=${1:?usage: uninstall.sh PREFIX}
manifest="$prefix/share/velmora-zarnet-lite/installed-files.txt"
if [ ! -f "$manifest" ]; then
  echo "Nothing to uninstall: $manifest does not exist (installed with another PREFIX?)"
  exit 0
fi

# Our own folders: the two bundles (and everything in them), our share folder
# and its presets, and the VST3 preset folder (the maker's, only once empty).
ours() {
  case "$1" in
    */"Velmora Zarnet Lite.lv2" | */"Velmora Zarnet Lite.lv2"/* ) return 0 ;;
    */"Velmora Zarnet Lite.vst3" | */"Velmora Zarnet Lite.vst3"/* ) return 0 ;;
    "$prefix/share/velmora-zarnet-lite" | "$prefix/share/velmora-zarnet-lite/presets" ) return 0 ;;
    */presets/Brenmoor/"Velmora Zarnet Lite" | */presets/Brenmoor ) return 0 ;;
  esac
  return 1
}

mapfile -t files < "$manifest"
removed=0
folders=()
for f in "${files[@]}"; do
  [ -n "$f" ] || continue
  case "$f" in
    /*) ;;
    *) echo "uninstall: skipping $f (not an absolute path)" >&2; continue ;;
  esac
  if [ -f "$f" ] || [ -L "$f" ]; then
    rm -f -- "$f"
    echo "Removed: $f"
    removed=$((removed + 1))
  fi
  d=$(dirname -- "$f")
  while ours "$d"; do
    folders+=("$d")
    d=$(dirname -- "$d")
  done
done

# Deepest first, so a bundle's inner folders go before the bundle itself
# (duplicates dropped first: a unique sort by length alone would also drop
# a different folder whose path has the same length).
if [ ${#folders[@]} -gt 0 ]; then
  printf '%s\n' "${folders[@]}" | sort -u | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- |
    while IFS= read -r d; do
      [ -d "$d" ] && rmdir --ignore-fail-on-non-empty -- "$d"
    done
fi
echo "Uninstalled Velmora Zarnet Lite: $removed files."
