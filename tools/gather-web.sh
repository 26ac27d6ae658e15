#!/usr/bin/env bash
# Gather the editor page into one flat folder: the shared page files, the
# product's page files and the fonts. The plugin serves every file from one
# flat name space, and the same folder opens straight from disk in a browser.
#
#   tools/gather-web.sh [OUT_DIR]      (default: build/web)
#
# Fonts come from the npm packages pinned in package.json (run `npm ci` first).
# The variable Montserrat file is copied under the three weight names the
# style sheet asks for.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-build/web}"
out="${out%/}"
# The list of what the last run wrote is kept beside the folder, not in it,
# because everything inside the folder becomes part of the page.
manifest="$(dirname -- "$out")/.$(basename -- "$out").gathered"

italiana="$root/node_modules/@fontsource/italiana"
montserrat="$root/node_modules/@fontsource-variable/montserrat"
ital_woff2="$italiana/files/italiana-latin-400-normal.woff2"
mont_woff2="$montserrat/files/montserrat-latin-wght-normal.woff2"

for f in "$ital_woff2" "$mont_woff2" "$italiana/LICENSE" "$montserrat/LICENSE"; do
  if [[ ! -f "$f" ]]; then
    echo "gather-web: missing $f (run 'npm ci' in $root)" >&2
    exit 1
  fi
done

mkdir -p "$out"

# Remove what an earlier run put here (and only that), so a file that was
# renamed or deleted in the sources does not linger in the page.
if [[ -f "$manifest" ]]; then
  while IFS= read -r name; do
    if [[ -n "$name" && "$name" != */* ]]; then rm -f -- "$out/$name"; fi
  done < "$manifest"
  rm -f -- "$manifest"
fi

declare -A seen=()
names=()

add() { # add SRC NAME
  local src="$1" name="$2"
  if [[ -n "${seen[$name]:-}" ]]; then
    echo "gather-web: two sources for $name: ${seen[$name]} and $src" >&2
    exit 1
  fi
  seen[$name]="$src"
  names+=("$name")
  cp -- "$src" "$out/$name"
}

for dir in "$root/web/shared" "$root/web/zarnet"; do
  for src in "$dir"/*; do
    [[ -f "$src" ]] || continue
    name="$(basename -- "$src")"
    case "$name" in
      .* | *~ | *.swp | *.md) continue ;;
    esac
    add "$src" "$name"
  done
done

add "$ital_woff2" "Italiana-n400.woff2"
add "$mont_woff2" "Montserrat-n400.woff2"
add "$mont_woff2" "Montserrat-n500.woff2"
add "$mont_woff2" "Montserrat-n600.woff2"
add "$italiana/LICENSE" "OFL-Italiana.txt"
add "$montserrat/LICENSE" "OFL-Montserrat.txt"

printf '%s\n' "${names[@]}" > "$manifest"
echo "gather-web: ${#names[@]} files in $out"
