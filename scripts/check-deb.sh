#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks a Quorvale package on a fresh Debian machine of the release it was
# built on, as root: lintian finds no error or warning in it; apt-get
# installs it with its dependencies; its menu entry and AppStream files
# validate, the menu entry's command starts the player, which saves a frame
# on an Xvfb, its icon is found through the hicolor theme and its manual
# page through man; Audacious lists the installed plug-in under its name,
# with its About; and apt-get remove leaves none of its files behind.
#   check-deb.sh quorvale_VERSION_amd64.deb
# It installs what the checks themselves need (lintian, Xvfb, Audacious, the
# desktop's tools) first.
set -euo pipefail

deb="$(realpath "$1")"
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -y -qq -o=Dpkg::Use-Pty=0 --no-install-recommends "$@" </dev/null; }

apt-get update -qq
# What a desktop brings that turns a package's files into a menu entry,
# an icon and an "Open with" entry: the triggers of desktop-file-utils and
# gtk-update-icon-cache, and the hicolor theme.
apt_get install xvfb xauth audacious dbus-daemon lintian desktop-file-utils appstream man-db \
	hicolor-icon-theme gtk-update-icon-cache shared-mime-info >/dev/null

fail() { echo "check-deb: $*" >&2; exit 1; }

# As a distribution's archive would take it: no error, no warning.
lintian --fail-on error,warning "$deb" || fail "lintian finds faults in $(basename "$deb")"
echo "check-deb: lintian $(lintian --version | cut -d' ' -f2): no error or warning"

echo "check-deb: apt-get install ./$(basename "$deb")"
apt_get install "$deb" >/dev/null
files="$(dpkg -L quorvale)"

desktop=/usr/share/applications/qvl-player.desktop
[ -f "$desktop" ] || fail "no menu entry $desktop"
desktop-file-validate "$desktop" || fail "$desktop is not valid"
metainfo=(/usr/share/metainfo/org.quorvale.*.metainfo.xml)
[ "${#metainfo[@]}" -eq 2 ] || fail "AppStream files: ${metainfo[*]}, not the player's and the plug-in's"
appstreamcli validate --no-net "${metainfo[@]}" || fail "the AppStream files are not valid"
echo "check-deb: the menu entry and ${#metainfo[@]} AppStream files are valid"
# "Open with": update-desktop-database listed the entry under its types.
grep -q "^audio/x-wav=.*qvl-player.desktop" /usr/share/applications/mimeinfo.cache ||
	fail "update-desktop-database did not list qvl-player.desktop for audio/x-wav"

# groff may justify the NAME line with more than one space.
man -P cat qvl-player 2>/dev/null | grep -qE "^ *qvl-player +- +show music" || fail "man qvl-player shows no page"
# The page itself (man -l), not a formatted copy man may keep in its cache.
page="$(man -w qvl-player)"
warnings="$(man --warnings -P cat -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
echo "check-deb: man qvl-player shows the page, without warnings"

# The icon as a desktop looks it up: in the hicolor theme's folders that
# its index declares, at the sizes menus ask for, and in the icon cache the
# trigger made (GTK takes the cache when there is one).
icon="$(sed -n 's/^Icon=//p' "$desktop")"
theme=/usr/share/icons/hicolor
for dir in 16x16/apps 24x24/apps 32x32/apps 48x48/apps 256x256/apps scalable/apps; do
	grep -qx "\[$dir\]" "$theme/index.theme" || fail "hicolor declares no folder $dir"
	ls "$theme/$dir/$icon".* >/dev/null 2>&1 || fail "icon $icon not in $theme/$dir"
done
grep -q "$icon" "$theme/icon-theme.cache" || fail "the hicolor icon cache does not list $icon"
echo "check-deb: icon $icon found through the hicolor theme and its cache"

# Software OpenGL on an X server of its own, no sound device. The menu
# entry's command, as a launcher runs it without a file (%f left out).
home="$(mktemp -d)"
exec_line="$(sed -n 's/^Exec=//p' "$desktop")"
read -r -a command <<<"${exec_line//%f/}"
[ "$(command -v "${command[0]}")" = /usr/bin/qvl-player ] || fail "Exec=$exec_line does not start /usr/bin/qvl-player"
HOME="$home" xvfb-run -a -s "-screen 0 1280x1024x24" \
	"${command[@]}" --no-audio --frames 30 --screenshot "$home/frame.png"
[ -s "$home/frame.png" ] || fail "qvl-player saved no frame"
echo "check-deb: the menu entry's command (Exec=$exec_line) started the player, which saved a frame"

# Audacious scans its plug-in folder at start-up and lists what it found in
# its plug-in registry.
HOME="$home" XDG_CONFIG_HOME="$home/config" dbus-run-session 2>/dev/null -- bash -c '
	audacious --headless </dev/null >/dev/null 2>&1 &
	pid=$!
	for _ in $(seq 150); do audtool version >/dev/null 2>&1 && break; sleep 0.2; done
	audtool shutdown
	wait "$pid"'
registry="$home/config/audacious/plugin-registry"
grep -q "Visualization/quorvale.so" "$registry" || fail "Audacious did not find quorvale.so"
echo "check-deb: Audacious found $(grep -o '[^ ]*Visualization/quorvale.so' "$registry")"
# Its entry in the registry, up to the next plug-in's: what the plug-in
# list shows of it.
entry="$(sed -n '/Visualization\/quorvale.so/,/^\(transport\|playlist\|input\|effect\|output\|vis\|general\|iface\) /p' "$registry")"
entry="$(echo "$entry" | sed '2,${/^[a-z]* \//d}')"
echo "$entry" | sed 's/^/check-deb:   /'
echo "$entry" | grep -qx "name Quorvale" || fail "Audacious lists the plug-in under another name"
echo "$entry" | grep -qx "about 1" || fail "Audacious shows no About for the plug-in"
echo "$entry" | grep -qx "config 1" || fail "Audacious shows no settings for the plug-in"

echo "check-deb: apt-get remove quorvale"
apt_get remove quorvale >/dev/null
status="$(dpkg-query -W -f='${db:Status-Status}' quorvale 2>/dev/null || echo not-installed)"
[ "$status" = not-installed ] || fail "quorvale is left $status"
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
# Nor in what the desktop's triggers built from its files.
! grep -q qvl-player.desktop /usr/share/applications/mimeinfo.cache || fail "mimeinfo.cache still lists qvl-player.desktop"
! grep -q "$icon" "$theme/icon-theme.cache" || fail "the hicolor icon cache still lists $icon"
rm -rf "$home"
echo "check-deb: removed without a trace"
