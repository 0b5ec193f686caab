#!/bin/sh
# Installs the Debian packages that building, running and testing need.
# Idempotent: asks apt only when a package is missing, and updates the index once.
set -eu

packages="
  g++ make cmake pkg-config
  libfmt-dev libyaml-dev libsndfile1-dev libsamplerate0-dev libebur128-dev libsdl2-dev
  libpipewire-0.3-dev
  libglfw3-dev libimgui-dev libgl-dev libgl1-mesa-dri fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils imagemagick libx11-dev libxtst-dev pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber dbus-daemon
  librsvg2-bin dpkg-dev file desktop-file-utils appstream groff-base lintian
"
if [ "$#" -gt 0 ]; then packages="$packages $*"; fi

missing=""
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *"ok installed") ;;
    *) missing="$missing $package" ;;
  esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing" >&2
  echo "Run as root (or install them with apt-get) and try again." >&2
  exit 1
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
