#!/usr/bin/env bash
# Checks a Quorvale package on a fresh Debian machine of the release it was
# built on, as root: apt-get installs it with its dependencies, the
# installed qvl-player saves a frame on an Xvfb, Audacious lists the
# installed plug-in, and apt-get remove leaves none of its files behind.
#   check-deb.sh quorvale_VERSION_amd64.deb
# It installs what the checks themselves need (Xvfb, Audacious) first.
set -euo pipefail

deb="$(realpath "$1")"
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -y -qq -o=Dpkg::Use-Pty=0 --no-install-recommends "$@" </dev/null; }

apt-get update -qq
apt_get install xvfb xauth audacious dbus-daemon >/dev/null

echo "check-deb: apt-get install ./$(basename "$deb")"
apt_get install "$deb" >/dev/null
files="$(dpkg -L quorvale)"

# Software OpenGL on an X server of its own, no sound device.
home="$(mktemp -d)"
HOME="$home" xvfb-run -a -s "-screen 0 1280x1024x24" \
	qvl-player --no-audio --frames 30 --screenshot "$home/frame.png"
[ -s "$home/frame.png" ] || { echo "check-deb: qvl-player saved no frame" >&2; exit 1; }
echo "check-deb: the installed qvl-player saved a frame"

# Audacious scans its plug-in folder at start-up and lists what it found in
# its plug-in registry.
HOME="$home" XDG_CONFIG_HOME="$home/config" dbus-run-session 2>/dev/null -- bash -c '
	audacious --headless </dev/null >/dev/null 2>&1 &
	pid=$!
	for _ in $(seq 150); do audtool version >/dev/null 2>&1 && break; sleep 0.2; done
	audtool shutdown
	wait "$pid"'
registry="$home/config/audacious/plugin-registry"
grep -q "Visualization/quorvale.so" "$registry" || { echo "check-deb: Audacious did not find quorvale.so" >&2; exit 1; }
echo "check-deb: Audacious found $(grep -o '[^ ]*Visualization/quorvale.so' "$registry")"

echo "check-deb: apt-get remove quorvale"
apt_get remove quorvale >/dev/null
status="$(dpkg-query -W -f='${db:Status-Status}' quorvale 2>/dev/null || echo not-installed)"
[ "$status" = not-installed ] || { echo "check-deb: quorvale is left $status" >&2; exit 1; }
left=0
while IFS= read -r f; do
	[ -e "$f" ] || [ -L "$f" ] || continue
	# Folders that other packages share stay.
	if [ -d "$f" ] && [ ! -L "$f" ] && dpkg -S "$f" >/dev/null 2>&1; then
		continue
	fi
	echo "check-deb: left behind: $f" >&2
	left=1
done <<<"$files"
[ "$left" -eq 0 ] || exit 1
rm -rf "$home"
echo "check-deb: removed without a trace"
