#!/usr/bin/env bash
# The tests whose outcome could depend on how fast the machine is (the web
# view and the editor in real windows, the keys handed to a host, the LV2
# editor's writes against a host's periods, the browser preview's audio and
# the face's frames), run REPEAT times over while busy
# loops keep every core occupied. A test that waits for a fixed time, or a
# fixed count of frames or messages, instead of for the condition it needs
# fails here first.
#
#   tools/test-stress.sh BUILD_DIR [REPEAT]      (REPEAT defaults to 3)
#
# The browser tests need the gathered page and the renderer (make web
# web-render), as make test-stress arranges.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
repeat=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)

native='^(WebViewTest|EditorTest|EditorE2E|EditorHidden|EditorPaintSavings|EditorParams)\.'
native+='|^Formats/HostedPlugin\.(TheHostKeepsItsKeysWhileTheEditorIsOpen|OpensAndClosesTheEditorWithoutLeavingHelpers|TheHostsControlsFollowARestoredStateWhileTheEditorIsOpen)/'
native+='|^(Lv2Restore|Lv2Transport)\.|^Periods/Lv2Editor\..*/period256 '
native+='|^app_e2e$'
browser=(preview.test.js pacing.test.js)

load=()
stop_load() { [ ${#load[@]} -eq 0 ] || kill "${load[@]}" 2>/dev/null || true; }
trap stop_load EXIT
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  load+=($!)
done
echo "test-stress: $repeat rounds with $(nproc) busy loops beside them"

# ctest stops a test's repeats at its first failure and reports it.
(cd "$build" && ctest -R "$native" --repeat "until-fail:$repeat" --output-on-failure)

serial=$(node --test-concurrency=1 -e 0 >/dev/null 2>&1 && echo --test-concurrency=1 || true)
for round in $(seq "$repeat"); do
  echo "test-stress: browser round $round of $repeat"
  (cd "$root" && WEB_DIR="${WEB_DIR:-$build/web}" ARTIFACTS_DIR="$build/artifacts" ZARNET_RENDER="$build/zarnet-render" \
     node --test $serial "${browser[@]/#/tests/web/}")
done
echo "test-stress: passed"
