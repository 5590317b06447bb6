#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The files a distribution installs beside the programs, as the build made
# them: each check prints what it looked at, what was expected and what
# was found, and the test fails if any check does.
#   release_files_test.sh SOURCE_DIR DATA_BUILD_DIR QVL_PLAYER VERSION
set -uo pipefail

src="$1" data="$2" player="$3" version="$4"
for tool in desktop-file-validate appstreamcli man dpkg-parsechangelog; do
	command -v "$tool" >/dev/null || { echo "release_files_test: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

failed=0
# check NAME EXPECTED ACTUAL
check()
{
	if [ "$2" = "$3" ]; then
		echo "ok   $1"
	else
		printf 'FAIL %s\n     expected: %s\n     actual:   %s\n' "$1" "$2" "$3"
		failed=1
	fi
}

check "desktop-file-validate qvl-player.desktop" "" "$(desktop-file-validate "$src/data/qvl-player.desktop" 2>&1)"
for file in "$data"/*.metainfo.xml; do
	out="$(appstreamcli validate --no-net "$file" 2>&1)"
	status=$?
	check "appstreamcli validate --no-net $(basename "$file")" 0 "$status"
	[ "$status" -eq 0 ] || echo "$out"
done
# LC_ALL: the page is checked as groff renders it anywhere, not in this
# machine's locale only.
check "man --warnings -l qvl-player.1" "" "$(LC_ALL=C.UTF-8 man --warnings -P cat -l "$data/qvl-player.1" 2>&1 >/dev/null)"

# The page never drifts from the program: every option --help lists is on it.
page="$(MANWIDTH=200 LC_ALL=C.UTF-8 man -P cat -l "$data/qvl-player.1" 2>/dev/null | sed 's/‐/-/g')"
options="$(env -u DISPLAY "$player" --help | grep -o -- '^ *--[a-z-]*' | tr -d ' ' | sort -u | tr '\n' ' ')"
missing=""
for option in $options; do
	grep -q -- "$option" <<<"$page" || missing+="$option "
done
check "every option of qvl-player --help ($options) on the page" "" "$missing"

# One version everywhere.
check "qvl-player --version" "qvl-player $version" "$("$player" --version)"
check "the page's version" "qvl-player $version" "$(sed -n 's/^\.TH [^ ]* [^ ]* "[^"]*" "\([^"]*\)".*/\1/p' "$data/qvl-player.1")"
check "changelog's version" "$version" "$(dpkg-parsechangelog -l "$data/changelog" -S Version)"
check "changelog, compressed, is the changelog" "$(cat "$data/changelog")" "$(gzip -dc "$data/changelog.gz")"
# Each entry later than the one before it, also two releases of one day,
# as Debian's tools (lintian) ask.
check "changelog's entries, newest first, each later" "" "$(dpkg-parsechangelog -l "$data/changelog" --format rfc822 --all |
	sed -n 's/^Timestamp: //p' | awk 'NR > 1 && $1 >= last { print "not later: " $1 " after " last } { last = $1 }')"
for file in "$data"/*.metainfo.xml; do
	check "$(basename "$file")'s release" "$version" "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$file" | head -n 1)"
done

# Each icon is the size of the folder it goes to (its PNG header's width and height).
for png in "$data"/icons/*/quorvale.png; do
	size="$(basename "$(dirname "$png")")"
	read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
	check "icon $size" "$size" "${w}x${h}"
done

# The copyright file's patterns name files of the source.
while read -r pattern; do
	matched="$(cd "$src" && compgen -G "$pattern" | head -n 1)"
	check "copyright's Files: $pattern names a file" yes "$([ -n "$matched" ] && echo yes || echo no)"
done < <(sed -n 's/^Files: //p' "$data/copyright" | tr ' ' '\n' | grep -vx '\*')

exit "$failed"
