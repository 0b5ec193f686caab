#!/bin/sh
# Installs the Debian packages that building and running need; with --test, also what the tests
# and benchmarks need (X and sound servers, validators). Further arguments are more packages.
# Idempotent: asks apt only when a package is missing, and updates the index once.
#
# The tests run PulseAudio and PipeWire as private processes of their own, never as the
# desktop's server. Installing their packages enables their user services, and a desktop with
# two enabled may start either at the next login: with --test, the one the desktop had stays the
# only one enabled (pipewire-pulse, Debian 12's own, where it had none or both).
set -eu

packages="
  g++ make cmake pkg-config
  libfmt-dev libyaml-dev libsndfile1-dev libsamplerate0-dev libebur128-dev libsdl2-dev
  libpipewire-0.3-dev libasound2-dev
  libglfw3-dev libimgui-dev libgl-dev libgl1-mesa-dri fonts-dejavu-core libfontconfig-dev
"
test_packages="
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  xvfb xdotool x11-utils imagemagick libx11-dev libxtst-dev pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber dbus-daemon
  librsvg2-bin dpkg-dev file desktop-file-utils appstream groff-base lintian
  fonts-symbola fonts-wqy-microhei
"
with_tests=false
if [ "${1:-}" = "--test" ]; then
  with_tests=true
  packages="$packages $test_packages"
  shift
fi
if [ "$#" -gt 0 ]; then packages="$packages $*"; fi

user_units=/etc/systemd/user
# Whether the user service of `server` (pulseaudio or pipewire-pulse) is enabled for every user.
enabled() {
  [ -e "$user_units/default.target.wants/$1.service" ] ||
    [ -e "$user_units/sockets.target.wants/$1.socket" ]
}
disable() {
  if enabled "$1"; then
    if command -v systemctl > /dev/null; then
      systemctl --global disable --quiet "$1.service" "$1.socket" 2> /dev/null || true
    fi
    rm -f "$user_units/default.target.wants/$1.service" "$user_units/sockets.target.wants/$1.socket"
    echo "Disabled the user service of $1, which its package's installation enabled beside" \
      "$2's: the desktop keeps $2 as its sound server; the tests start $1 as a private process."
  fi
}
keep_one_sound_server() {
  [ "$(id -u)" -eq 0 ] || return 0
  if [ "$had_pulseaudio" = true ] && [ "$had_pipewire_pulse" = false ]; then
    disable pipewire-pulse pulseaudio
  elif enabled pipewire-pulse; then
    disable pulseaudio pipewire-pulse
  fi
}
had_pulseaudio=false
had_pipewire_pulse=false
enabled pulseaudio && had_pulseaudio=true
enabled pipewire-pulse && had_pipewire_pulse=true

missing=""
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2> /dev/null || true)
  case "$status" in
    *"ok installed") ;;
    *) missing="$missing $package" ;;
  esac
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing" >&2
    echo "Install them as root (sudo make deps$([ "$with_tests" = true ] && echo -test)) and try again." >&2
    exit 1
  fi
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi
if [ "$with_tests" = true ]; then keep_one_sound_server; fi
