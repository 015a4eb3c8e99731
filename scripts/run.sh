#!/usr/bin/env bash
# The main job: installs what is missing, builds into build/ and starts the
# window program lumivexgif with the arguments given, when there is a display.
# Without one it says so and runs the headless demo: the start-up report, then
# a demo GIF and MP4 from the bundled sample frames (with text, an icon and
# cross-fade transitions) into out/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
# The test command turns warnings into errors in this same folder; a user's
# build never fails on a warning a newer compiler brings.
build_into "$ROOT/build" -DLUMIVEX_WERROR=OFF

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  exec "$ROOT/build/bin/lumivexgif" "$@"
fi
echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running the headless demo instead of the window."

CLI="$ROOT/build/bin/lumivexgif-cli"
"$CLI" env

mkdir -p "$ROOT/out"
samples=("$ROOT"/data/samples/[0-9]*.jpg)
common=(--size 320x240 --delay 0.6 --text "Lumivex GIF 动态图" --icon "$ROOT/data/samples/icon.png"
        --icon-position 2 --transitions 4)
"$CLI" gif -o "$ROOT/out/demo.gif" "${common[@]}" --save-project "$ROOT/out/demo.lvproj" "${samples[@]}"
"$CLI" mp4 -o "$ROOT/out/demo.mp4" "${common[@]}" "${samples[@]}"
echo "demo files:"
echo "  $ROOT/out/demo.gif"
echo "  $ROOT/out/demo.mp4"
echo "  $ROOT/out/demo.lvproj"
