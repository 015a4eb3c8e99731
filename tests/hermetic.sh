#!/usr/bin/env bash
# Runs one test in a desktop of its own, whatever the machine it runs on has
# installed or running: its own home, settings, data, cache, runtime and
# temporary folders; an HTML handler, a file manager and xdg-open that only
# write down what they were asked to open ($LUMIVEX_TEST_OPENED); no display,
# no Wayland session, no desktop environment, the product's service off; and
# with --session-bus a session bus of its own (dbus-run-session), else none.
# So no test starts the user's browser, writes to the user's folders or talks
# to the user's session. A test that needs an X server starts its own.
# Usage: hermetic.sh [--session-bus] COMMAND [ARG...]
set -euo pipefail

bus=0
if [ "${1:-}" = "--session-bus" ]; then
  bus=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: hermetic.sh [--session-bus] COMMAND [ARG...]" >&2; exit 2; }

world="$(mktemp -d "${TMPDIR:-/tmp}/lumivex-test.XXXXXX")"
trap 'rm -rf "$world"' EXIT

# The user's session: display servers, bus, desktop, toolkit and input method
# choices, and every setting of ours a developer may have exported.
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE XDG_SESSION_ID \
  XDG_SESSION_CLASS XDG_SESSION_DESKTOP XDG_CURRENT_DESKTOP XDG_MENU_PREFIX XDG_SEAT \
  XDG_VTNR DESKTOP_SESSION SESSION_MANAGER KDE_FULL_SESSION KDE_SESSION_VERSION \
  GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID BROWSER DBUS_SESSION_BUS_ADDRESS \
  QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
  QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI QT_IM_MODULE \
  QT_WAYLAND_SHELL_INTEGRATION XMODIFIERS GTK_MODULES GTK_IM_MODULE GDK_BACKEND \
  PIPEWIRE_REMOTE PULSE_SERVER SSH_AUTH_SOCK GPG_AGENT_INFO
for name in $(compgen -e); do
  case "$name" in LUMIVEX_*) unset "$name" ;; esac
done
export LUMIVEX_SERVICE_URL=off

export HOME="$world/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$world/run" TMPDIR="$world/tmp"
# The system's read-only data stays readable (Qt's MIME types, icons); the
# user's own and /usr/local's do not take part.
export XDG_DATA_DIRS="$world/share:/usr/share" XDG_CONFIG_DIRS=/etc/xdg
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" \
  "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$world/share" "$world/bin"
chmod 0700 "$XDG_RUNTIME_DIR"

# What would open a page, a picture or a folder: each writes one line,
# "NAME ARG...", and nothing else happens.
export LUMIVEX_TEST_OPENED="$world/opened.txt"
for tool in lumivex-test-browser lumivex-test-files xdg-open x-www-browser www-browser \
  sensible-browser gio chromium firefox; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$LUMIVEX_TEST_OPENED" >"$world/bin/$tool"
  chmod +x "$world/bin/$tool"
done
export PATH="$world/bin:$PATH"
entry() {
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%u\nMimeType=%s\n' \
    "$1" "$world/bin/$1" "$2" >"$XDG_DATA_HOME/applications/$1.desktop"
}
entry lumivex-test-browser 'text/html;x-scheme-handler/http;x-scheme-handler/https;'
entry lumivex-test-files 'inode/directory;'
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<'LIST'
[Default Applications]
text/html=lumivex-test-browser.desktop
x-scheme-handler/http=lumivex-test-browser.desktop
x-scheme-handler/https=lumivex-test-browser.desktop
inode/directory=lumivex-test-files.desktop
LIST

if [ "$bus" -eq 1 ]; then
  command -v dbus-run-session >/dev/null || { echo "hermetic.sh: dbus-run-session is missing" >&2; exit 1; }
  # dbus-run-session ends the bus when the command ends.
  status=0
  dbus-run-session -- "$@" || status=$?
  exit "$status"
fi
# No bus: an address that leads nowhere, so no library starts one on its own.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$world/no-session-bus"
status=0
"$@" || status=$?
exit "$status"
