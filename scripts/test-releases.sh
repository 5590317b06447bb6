#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The test command's checks on every supported release, Debian 12 and 13,
# as root: the whole test suite once more on a fresh machine of the other
# release, and there the source tarball built outside git with its quick
# tests; and on a fresh machine of each, the Debian package built on that
# release checked by lintian, installed, run from its menu entry, found by
# man, the icon theme and Audacious, and removed (check-deb.sh). Fresh machines
# are made with debootstrap (fresh-debian.sh) into build-releases/, from a
# clean clone of the checkout's committed HEAD.
#   test-releases.sh prepare   makes the machines and installs the other release's
#                              build dependencies (network, little CPU: runs beside
#                              the tests on this machine)
#   test-releases.sh check     the checks themselves, after prepare
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${QVL_RELEASES_DIR:-$root/build-releases}"
fresh="$root/scripts/fresh-debian.sh"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

here="$(. /etc/os-release && echo "$VERSION_CODENAME")"
case "$here" in
bookworm) other=trixie ;;
trixie) other=bookworm ;;
*) echo "test-releases: runs on Debian 12 or 13, not on $here" >&2; exit 1 ;;
esac

# A clone inside a machine, where a newcomer would put it.
project=/home/user/quorvale

stage_start=
stage() { stage_name="$1"; stage_start=$SECONDS; echo "test-releases: $1"; }
stage_done() { echo "test-releases: $stage_name took $((SECONDS - stage_start)) s"; }

# Removes a folder of machines, never through a mount into this machine
# (the machines' mounts live in namespaces of their own; this is a guard).
remove()
{
	if grep -q " $1[/ ]" /proc/mounts; then
		echo "test-releases: $1 still has mounts; left as it is" >&2
		return 1
	fi
	"${as_root[@]}" rm -rf --one-file-system "$1"
}

prepare()
{
	remove "$work"
	mkdir -p "$work"
	stage "fresh Debian $here and $other machines"
	"${as_root[@]}" "$fresh" make "$here" "$work/$here" &
	local a=$!
	"${as_root[@]}" "$fresh" make "$other" "$work/$other" &
	local b=$!
	wait "$a" && wait "$b"
	stage_done

	stage "the $other machine's build dependencies"
	"${as_root[@]}" cp -a "$work/$other" "$work/$other-tests"
	"${as_root[@]}" git clone -q "$root" "$work/$other-tests$project"
	"${as_root[@]}" "$fresh" run "$work/$other-tests" "cd $project && scripts/install-deps.sh"
	stage_done
}

# The package, built as a user would (README), in a build folder of its own.
build_package()
{
	local src="$1" build="$2"
	cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVL_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	cmake --build "$build" -j"$(nproc)" >/dev/null
	(cd "$build" && cpack -G DEB >/dev/null)
	# The package is the install rules' tree, packed: the same files.
	local tree
	tree="$(mktemp -d)"
	DESTDIR="$tree" cmake --install "$build" >/dev/null
	if ! diff <(cd "$tree" && find . -mindepth 1 | sort) \
		<(dpkg-deb -c "$build"/quorvale_*_amd64.deb | awk '{ print $6 }' | sed 's|/$||' | grep -vx . | sort) >&2; then
		echo "test-releases: the package's files are not those cmake --install installs" >&2
		rm -rf "$tree"
		return 1
	fi
	rm -rf "$tree"
	ls "$build"/quorvale_*_amd64.deb
}

# The source release as a distribution takes it: the tarball of the
# committed tree, unpacked outside any git checkout, built, and its quick
# tests run.
build_tarball()
{
	local src="$1" out tree status=0
	out="$(mktemp -d)"
	# Open to all, as a folder a user unpacks into: the tests that switch
	# to another user run the build's programs from here.
	chmod 755 "$out"
	"$src/scripts/release.sh" "$out" &&
		tar -xJf "$out"/quorvale-*.tar.xz -C "$out" &&
		tree="$(ls -d "$out"/quorvale-*/)" || status=1
	if [ "$status" -eq 0 ] && git -C "$tree" rev-parse --git-dir >/dev/null 2>&1; then
		echo "test-releases: $tree is inside a git checkout" >&2
		status=1
	fi
	[ "$status" -ne 0 ] ||
		{ cmake -S "$tree" -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVL_TESTS=ON >/dev/null &&
		cmake --build "$out/build" -j"$(nproc)" >/dev/null &&
		env -u DISPLAY ctest --test-dir "$out/build" -j"$(nproc)" --output-on-failure -L '^quick$'; } ||
		status=1
	rm -rf "$out"
	return "$status"
}

# A fresh machine of `suite` checks the package.
check_package()
{
	local suite="$1" deb="$2" machine="$work/$1-package" status=0
	"${as_root[@]}" cp -a "$work/$suite" "$machine" &&
		"${as_root[@]}" cp "$deb" "$root/scripts/check-deb.sh" "$machine/root/" &&
		"${as_root[@]}" "$fresh" run "$machine" "cd /root && ./check-deb.sh $(basename "$deb")" || status=1
	remove "$machine" || status=1
	return "$status"
}

check()
{
	local status=0
	stage "the Debian $here package"
	local deb
	deb="$(build_package "$root" "$work/$here-build-deb")"
	stage_done

	# The other release's tests take both cores; the package check beside
	# them mostly waits for apt.
	stage "Debian $here package check beside the Debian $other tests"
	check_package "$here" "$deb" >"$work/$here-package.log" 2>&1 &
	local check_pid=$!
	local tests_start=$SECONDS
	"${as_root[@]}" "$fresh" run "$work/$other-tests" "cd $project && scripts/test.sh --here" || status=1
	echo "test-releases: the Debian $other tests took $((SECONDS - tests_start)) s"
	local tarball_start=$SECONDS
	if "${as_root[@]}" "$fresh" run "$work/$other-tests" \
		"cd $project && { $(declare -f build_tarball); build_tarball .; }"; then
		echo "test-releases: the source tarball built outside git and passed its quick tests on Debian $other" \
			"($((SECONDS - tarball_start)) s)"
	else
		echo "test-releases: the source tarball failed on Debian $other" >&2
		status=1
	fi
	wait "$check_pid" || { echo "test-releases: the Debian $here package check failed:" >&2; status=1; }
	cat "$work/$here-package.log"
	stage_done

	stage "the Debian $other package and its check"
	if "${as_root[@]}" "$fresh" run "$work/$other-tests" \
		"cd $project && { $(declare -f build_package); build_package . build-deb; } >/dev/null"; then
		check_package "$other" "$(ls "$work/$other-tests$project"/build-deb/quorvale_*_amd64.deb)" || status=1
	else
		echo "test-releases: the Debian $other package did not build" >&2
		status=1
	fi
	stage_done

	if [ "$status" -eq 0 ]; then
		remove "$work"
	else
		echo "test-releases: the machines are kept in $work" >&2
	fi
	return "$status"
}

case "${1:-}" in
prepare) prepare ;;
check) check ;;
*) sed -n '2,11p' "$0" >&2; exit 2 ;;
esac
