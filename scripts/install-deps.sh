#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages that Quorvale needs, those that are missing
# only, with apt-get (as root or through sudo).
#   install-deps.sh          what building and running every test needs
#   install-deps.sh --build  only what building and running the player needs
set -euo pipefail

build=(
	g++ make cmake pkg-config binutils
	libsdl1.2-dev libgl-dev libegl-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev libxrandr-dev
	libgtk2.0-dev libglib2.0-dev
	libsndfile1-dev libfftw3-dev libpng-dev libpulse-dev
	libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
	help2man librsvg2-bin
)
testing=(
	libgtest-dev libbenchmark-dev
	libxtst-dev xvfb xauth x11-utils x11-xserver-utils openbox
	pulseaudio pulseaudio-utils
	audacious audacious-plugins audacious-dev dbus-daemon
	clang libclang-rt-dev valgrind
	libsdl2-2.0-0
	locales
	dpkg-dev file debootstrap
	lintian desktop-file-utils appstream man-db xz-utils
)

# A Wayland compositor of the tests' own, with XWayland, Qt's Wayland
# platform for Audacious's Qt interface (Qt 5 for Audacious 4.2 on Debian
# 12, Qt 6 for 4.4 on 13) and libdecor's decorations for SDL 2 on Wayland:
# the plug-in that draws them itself (cairo) on both, and on 13 also the
# GTK 3 one that libdecor recommends there, which must never be loaded
# into the player's GTK+ 2 process. Audacious 4.4's GTK interface is GTK 3,
# which the GTK dock module then links; the Qt dock module links the Qt
# of Audacious's Qt interface.
case "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" in
bookworm) testing+=(weston xwayland qtwayland5 libdecor-0-plugin-1-cairo qtbase5-dev) ;;
*) testing+=(weston xwayland qt6-wayland libdecor-0-plugin-1-cairo libdecor-0-plugin-1-gtk libgtk-3-dev qt6-base-dev) ;;
esac

packages=("${build[@]}")
if [ "${1:-}" != "--build" ]; then
	packages+=("${testing[@]}")
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
	if ! command -v sudo >/dev/null; then
		echo "install-deps: need root or sudo to install packages" >&2
		exit 1
	fi
	as_root=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
	echo "install-deps: installing ${missing[*]}"
	"${as_root[@]}" apt-get update -qq
	"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
		apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The settings must be written the same whatever the user's locale; the
# tests show it under a German one, whose decimal separator is a comma.
if [ "${1:-}" != "--build" ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
	"${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
