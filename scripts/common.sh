# Shared by run.sh and test.sh: installs what is missing, configures and builds.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Debian 12 packages the build, the tests and the program need.
PACKAGES=(
  build-essential cmake pkg-config git
  libmagickwand-6.q16-dev imagemagick
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  qt6-base-dev qt6-qpa-plugins libqt6gui6 libqt6svg6 qt6-translations-l10n
  libx11-dev libxext-dev libxfixes-dev xdotool x11-utils x11-xserver-utils xclip
  libfontconfig-dev fontconfig libwebp-dev webp
  dpkg-dev desktop-file-utils appstream man-db bash-completion
  fonts-wqy-zenhei fonts-wqy-microhei fonts-arphic-ukai fonts-arphic-uming
  libgtest-dev googletest
  xvfb xauth xdg-user-dirs xdg-utils dbus-daemon openbox wmctrl
  clang libclang-rt-14-dev clang-format
  nlohmann-json3-dev locales time libturbojpeg0-dev
  libglib2.0-dev libpipewire-0.3-dev libwayland-dev qt6-wayland
  sway swaybg grim dbus-bin libglib2.0-bin pipewire pipewire-bin wireplumber
  xdg-desktop-portal xdg-desktop-portal-wlr util-linux python3 python3-gi gir1.2-glib-2.0 bc
)

install_missing() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && { make_test_locale; return; }
  echo "Installing: ${missing[*]}"
  local SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
      echo "These packages are missing and this user cannot install them: ${missing[*]}" >&2
      return 1
    fi
  fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  make_test_locale
}

# The tests run the core under a locale with a decimal comma, as the window
# runs for a German user: generated here, so a test never finds it missing.
make_test_locale() {
  grep -qi '^de_DE\.utf8$' < <(locale -a 2>/dev/null) && return 0
  echo "Generating the locale de_DE.UTF-8"
  local SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
}

# build_into DIR [cmake options...]
build_into() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j"$JOBS"
}
