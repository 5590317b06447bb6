#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages that Quorvale needs, those that are missing
# only, with apt-get (as root or through sudo), without recommended ones.
#   install-deps.sh --build  what building Quorvale by hand, its Debian package and
#                            running the player need (scripts/run.sh; the README)
#   install-deps.sh          that, and what the tests need (scripts/test.sh), with a
#                            sound server for them only where the machine has none
# Neither adds a sound server beside the one a machine has, nor removes a
# package: what a desktop runs stays as it was.
set -euo pipefail

case "${1:-}" in
--build) tests=0 ;;
"") tests=1 ;;
*) sed -n '3,10p' "$0" >&2; exit 2 ;;
esac
release="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"

# The Audacious plug-in and its dock modules are part of the build and of
# the package: audacious-dev, and the GTK and Qt of Audacious's interfaces
# (GTK+ 2 and Qt 5 in Audacious 4.2 on Debian 12, GTK 3 and Qt 6 in 4.4 on
# 13). dpkg-dev and file are cpack's, for the package's dependencies.
build=(
	g++ make cmake pkg-config binutils
	libsdl1.2-dev libgl-dev libegl-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev libxrandr-dev
	libgtk2.0-dev libglib2.0-dev
	libfftw3-dev libpng-dev libpulse-dev
	libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
	audacious-dev
	help2man librsvg2-bin
	dpkg-dev file
)
testing=(
	libgtest-dev libbenchmark-dev libsndfile1-dev
	libxtst-dev xvfb xauth x11-utils x11-xserver-utils openbox
	audacious audacious-plugins dbus-daemon
	clang libclang-rt-dev valgrind
	libsdl2-2.0-0
	locales
	debootstrap
	lintian desktop-file-utils appstream man-db xz-utils
)

# A Wayland compositor of the tests' own, with XWayland, Qt's Wayland
# platform for Audacious's Qt interface and libdecor's decorations for
# SDL 2 on Wayland: the plug-in that draws them itself (cairo) on both, and
# on 13 also the GTK 3 one that libdecor recommends there, which must never
# be loaded into the player's GTK+ 2 process.
case "$release" in
bookworm)
	build+=(qtbase5-dev)
	testing+=(weston xwayland qtwayland5 libdecor-0-plugin-1-cairo)
	;;
*)
	build+=(libgtk-3-dev qt6-base-dev)
	testing+=(weston xwayland qt6-wayland libdecor-0-plugin-1-cairo libdecor-0-plugin-1-gtk)
	;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The packages of the sound servers, their session manager and their user
# units and autostart entries: none of them is installed beside what the
# machine has.
servers=(pulseaudio pipewire pipewire-pulse wireplumber pipewire-media-session pipewire-media-session-pulseaudio)
allowed=()

# The tests start a sound server of their own in a private runtime folder,
# of the kind the machine has: PulseAudio where it is installed (beside
# PipeWire too: a machine that has it was set up for it), else PipeWire with
# WirePlumber and its PulseAudio service. What is installed decides, not
# what runs (a desktop's server is not running for root, nor in CI). Beside
# the machine's server only clients are added: pactl and pacat
# (pulseaudio-utils, no daemon in it nor in what it depends on). A machine
# with neither gets its release's desktop default, PulseAudio on Debian 12
# and PipeWire on 13, so that the tests run against both.
if [ "$tests" -eq 1 ]; then
	if installed pulseaudio; then
		testing+=(pulseaudio-utils)
	elif installed pipewire-pulse; then
		if ! installed wireplumber; then
			echo "install-deps: this machine's PipeWire has no WirePlumber, which the tests' private PipeWire" \
				"needs; installing it would change what the desktop runs: apt-get install wireplumber" >&2
			exit 1
		fi
		testing+=(pulseaudio-utils)
	elif installed pipewire; then
		echo "install-deps: this machine has PipeWire without its PulseAudio service, which the tests' private" \
			"sound server needs; installing it (or PulseAudio) would change what the desktop runs:" \
			"apt-get install pipewire-pulse wireplumber" >&2
		exit 1
	elif [ "$release" = bookworm ]; then
		allowed=(pulseaudio)
		testing+=(pulseaudio pulseaudio-utils)
	else
		allowed=(pipewire pipewire-pulse wireplumber)
		testing+=(pipewire pipewire-bin pipewire-pulse wireplumber pulseaudio-utils)
	fi
fi

packages=("${build[@]}")
[ "$tests" -eq 0 ] || packages+=("${testing[@]}")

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
	installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
	"${as_root[@]}" apt-get update -qq
	# What apt would do, first: a package that brings a sound server along
	# or takes one of the machine's away stops the set-up, before anything
	# has changed. A server the machine has may be upgraded with its
	# libraries.
	plan="$(apt-get install -s -qq --no-install-recommends "${missing[@]}")"
	refused=()
	while read -r action name _; do
		case "$action" in
		Remv) refused+=("$name (removed)") ;;
		Inst)
			! installed "$name" || continue
			for s in "${servers[@]}"; do
				[ "$name" != "$s" ] || [[ " ${allowed[*]} " == *" $s "* ]] || refused+=("$name")
			done
			;;
		esac
	done <<<"$plan"
	if [ ${#refused[@]} -gt 0 ]; then
		echo "install-deps: what the set-up needs would change this machine's sound server or packages:" \
			"${refused[*]}; nothing installed (apt-get install -s --no-install-recommends ${missing[*]}" \
			"shows apt's plan)" >&2
		exit 1
	fi
	echo "install-deps: installing ${missing[*]}"
	"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
		apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The settings must be written the same whatever the user's locale; the
# tests show it under a German one, whose decimal separator is a comma.
if [ "$tests" -eq 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
	"${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
