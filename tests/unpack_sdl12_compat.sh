#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Unpacks Debian's sdl12-compat (the SDL 1.2 interface over SDL 2) into DIR,
# its libSDL-1.2.so.0 in DIR/lib, for tests to put first on the library
# path where the system's SDL 1.2 is the classic one. The system's SDL is
# left alone. Kept from an earlier run when it is there.
#   unpack_sdl12_compat.sh DIR
set -eu
dir=$1
lib="$dir/lib/libSDL-1.2.so.0"
if [ ! -e "$lib" ]; then
	rm -rf "$dir"
	mkdir -p "$dir/deb" "$dir/lib"
	# apt-get download needs no root, only the package lists.
	(cd "$dir/deb" && apt-get download -qq libsdl1.2-compat)
	dpkg -x "$dir"/deb/libsdl1.2-compat_*.deb "$dir/root"
	found=$(find "$dir/root" -name libSDL-1.2.so.0 | head -n1)
	[ -n "$found" ] || { echo "no libSDL-1.2.so.0 in libsdl1.2-compat" >&2; exit 1; }
	ln -s "$(realpath "$found")" "$lib"
fi
# It loads SDL 2 at run time; without it every SDL_Init would fail.
if ! /sbin/ldconfig -p | grep -q 'libSDL2-2\.0\.so\.0 '; then
	echo "sdl12-compat needs SDL 2: install libsdl2-2.0-0" >&2
	exit 1
fi
echo "sdl12-compat: $(dpkg-deb -f "$dir"/deb/libsdl1.2-compat_*.deb Version)"
