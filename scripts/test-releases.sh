#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The test command's checks on every supported release, Debian 12 and 13,
# as root, on fresh machines made with debootstrap (fresh-debian.sh) into
# build-releases/, each with a clean clone of the checkout's committed HEAD:
# - on one of each release, after only `scripts/install-deps.sh --build`,
#   which must install no sound server: the README's commands verbatim,
#   building by hand, the Debian package and the Audacious plug-in's
#   install; the package then checked on another fresh machine of its
#   release (check-deb.sh): lintian, installed, run from its menu entry,
#   found by man, the icon theme and Audacious, and removed;
# - on one of the other release: the whole test suite, whose set-up installs
#   that release's desktop sound server, and the source tarball built
#   outside git with its quick tests;
# - on a machine of each release with PipeWire's PulseAudio service: both
#   set-ups add no sound server.
#   test-releases.sh prepare   makes the machines and installs what they start from
#                              (network, little CPU: runs beside the tests on this machine)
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

# The sound servers a machine has, as dpkg has them installed.
sound_servers()
{
	local p
	for p in pulseaudio pipewire pipewire-pulse wireplumber; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && echo "$p"
	done
	return 0
}

# What the tests' set-up installs on a fresh machine of a release: its
# desktop's default sound server, which the tests start a private one of.
desktop_servers()
{
	case "$1" in
	bookworm) echo pulseaudio ;;
	*) echo pipewire pipewire-pulse wireplumber ;;
	esac
}

# A copy `name` of the fresh `suite` machine with a clone, set up by
# `command`, after which it has the sound servers `expected` (a list), and
# no others.
setup_machine()
{
	local suite="$1" machine="$work/$2" command="$3" expected="$4"
	"${as_root[@]}" cp -a "$work/$suite" "$machine"
	"${as_root[@]}" git clone -q "$root" "$machine$project"
	"${as_root[@]}" "$fresh" run "$machine" "$(declare -f sound_servers)
		cd $project && $command || exit 1
		found=\"\$(sound_servers | xargs)\"
		if [ \"\$found\" != '$expected' ]; then
			echo \"test-releases: $command on a fresh Debian $suite installed the sound servers '\$found', not '$expected'\" >&2
			exit 1
		fi"
	echo "test-releases: $command on a fresh Debian $suite: sound servers '$expected'"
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

	# The README's set-up on a fresh machine of each release, the tests' on
	# the other release's, all at once: apt's downloads, mostly.
	stage "the README's set-up on fresh Debian $here and $other, the tests' on Debian $other"
	local pids=() logs=() suite pid log status=0
	for suite in "$here" "$other"; do
		setup_machine "$suite" "$suite-readme" "scripts/install-deps.sh --build" "" >"$work/$suite-readme.log" 2>&1 &
		pids+=($!) logs+=("$work/$suite-readme.log")
	done
	setup_machine "$other" "$other-tests" scripts/install-deps.sh "$(desktop_servers "$other")" \
		>"$work/$other-tests.log" 2>&1 &
	pids+=($!) logs+=("$work/$other-tests.log")
	for pid in "${pids[@]}"; do wait "$pid" || status=1; done
	for log in "${logs[@]}"; do
		if [ "$status" -eq 0 ]; then grep '^test-releases:' "$log"; else tail -n 20 "$log"; fi
	done
	stage_done
	return "$status"
}

# Inside a machine, in the clone: the commands under a heading of the
# README (the indented lines of its code blocks, up to the next heading),
# each run verbatim as a user types it, their output into `log`. The user
# answers yes where apt asks (apt-get remove does), and has no debconf
# dialog to show.
readme_run()
{
	local heading="$1" log="$2" line ran=0
	while IFS= read -r line; do
		echo "test-releases:   \$ $line"
		if ! DEBIAN_FRONTEND=noninteractive bash -ec "$line" < <(yes) >>"$log" 2>&1; then
			tail -n 30 "$log" >&2
			echo "test-releases: the README's \"$line\" failed (under \"$heading\")" >&2
			return 1
		fi
		ran=1
	done < <(awk -v h="$heading" '/^#/ { on = ($0 == h); next } on && /^    / { print substr($0, 5) }' README.md)
	[ "$ran" -eq 1 ] || { echo "test-releases: the README has no commands under \"$heading\"" >&2; return 1; }
}

# Inside a machine: the package is the install rules' tree of its build,
# packed: the same files.
same_files()
{
	local build="$1" tree status=0
	tree="$(mktemp -d)"
	DESTDIR="$tree" cmake --install "$build" >/dev/null
	if ! diff <(cd "$tree" && find . -mindepth 1 | sort) \
		<(dpkg-deb -c "$build"/quorvale_*_amd64.deb | awk '{ print $6 }' | sed 's|/$||' | grep -vx . | sort) >&2; then
		echo "test-releases: the package's files are not those cmake --install installs" >&2
		status=1
	fi
	rm -rf "$tree"
	return "$status"
}

# Inside a machine set up by the README's `install-deps.sh --build` alone:
# the README's commands, building by hand, the package, and the install
# with the Audacious plug-in, in its order; and the tests, which that
# set-up leaves out, asked for with one line that says what they need.
readme_commands()
{
	local log=/root/readme-commands.log out
	echo "test-releases: the README's commands on a fresh Debian $1 after install-deps.sh --build:"
	readme_run "### Building by hand" "$log" || return 1
	ls build/lib/libqvl.so build/lib/libxmms.so.1 build/bin/qvl-player >/dev/null || return 1
	readme_run "### A Debian package" "$log" && same_files build-deb || return 1
	readme_run "## Quorvale in Audacious" "$log" || return 1
	ls /usr/local/lib/quorvale/libqvl.so "$(pkg-config --variable=plugin_dir audacious)/Visualization/quorvale.so" \
		>/dev/null || return 1
	if out="$(cmake -S . -B /tmp/build-tests -DQVL_TESTS=ON 2>&1)"; then
		echo "test-releases: -DQVL_TESTS=ON configured without GoogleTest" >&2
		return 1
	fi
	grep -q -- "-DQVL_TESTS=ON needs GoogleTest" <<<"$out" ||
		{ echo "$out" | tail -n 20 >&2; echo "test-releases: -DQVL_TESTS=ON failed without naming GoogleTest" >&2; return 1; }
	echo "test-releases: all passed; -DQVL_TESTS=ON stops the configure and names GoogleTest"
}

# The files of the sound servers' daemons, user units and autostart entries.
sound_files()
{
	ls /usr/bin /usr/lib/systemd/user /etc/systemd/user /etc/xdg/autostart 2>/dev/null |
		grep -E '^(pulseaudio|pipewire|wireplumber)' | sort
}

# Inside a fresh machine made a desktop's as to sound (PipeWire, its
# PulseAudio service and WirePlumber, as GNOME has them on Debian 12 and
# every desktop on 13): neither set-up, the README's nor the tests', adds a
# sound server, a daemon, a user unit or an autostart entry of one.
pipewire_setups()
{
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq && apt-get install -y -qq --no-install-recommends pipewire-pulse wireplumber >/dev/null ||
		return 1
	local servers files setup
	servers="$(sound_servers | xargs)"
	files="$(sound_files)"
	cd "$1"
	for setup in "scripts/install-deps.sh --build" scripts/install-deps.sh; do
		$setup >/dev/null || { echo "test-releases: $setup failed on Debian $2 with pipewire-pulse" >&2; return 1; }
		if ! diff <(echo "$servers"; echo "$files") <(sound_servers | xargs; sound_files) >&2; then
			echo "test-releases: $setup on Debian $2 with pipewire-pulse changed its sound servers (above)" >&2
			return 1
		fi
		echo "test-releases: $setup on Debian $2 with pipewire-pulse added no sound server: still $servers"
	done
}

pipewire_desktop()
{
	local suite="$1" machine="$work/$1-pipewire" status=0
	"${as_root[@]}" cp -a "$work/$suite" "$machine" &&
		"${as_root[@]}" git clone -q "$root" "$machine$project" &&
		"${as_root[@]}" "$fresh" run "$machine" \
			"$(declare -f sound_servers sound_files pipewire_setups); pipewire_setups $project $suite" || status=1
	remove "$machine" || status=1
	return "$status"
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
	local status=0 suite pid
	local -A deb=()
	stage "the README's commands on fresh Debian $here and $other"
	local -A pids=()
	for suite in "$here" "$other"; do
		"${as_root[@]}" "$fresh" run "$work/$suite-readme" \
			"$(declare -f readme_run same_files readme_commands)
			cd $project && CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) readme_commands $suite" >"$work/$suite-readme-commands.log" 2>&1 &
		pids[$suite]=$!
	done
	for suite in "$here" "$other"; do
		if wait "${pids[$suite]}"; then
			deb[$suite]="$(ls "$work/$suite-readme$project"/build-deb/quorvale_*_amd64.deb)"
		else
			echo "test-releases: the README's commands failed on Debian $suite" >&2
			status=1
		fi
		cat "$work/$suite-readme-commands.log"
	done
	stage_done

	# The other release's tests take the cores; the package checks and the
	# PipeWire desktop beside them mostly wait for apt.
	stage "the packages' checks and PipeWire desktops' set-ups beside the Debian $other tests"
	local -A side=()
	for suite in "${!deb[@]}"; do
		check_package "$suite" "${deb[$suite]}" >"$work/$suite-package.log" 2>&1 &
		side[$suite-package]=$!
	done
	for suite in "$here" "$other"; do
		pipewire_desktop "$suite" >"$work/$suite-pipewire-desktop.log" 2>&1 &
		side[$suite-pipewire-desktop]=$!
	done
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
	local name
	for name in "${!side[@]}"; do
		wait "${side[$name]}" || { echo "test-releases: $name failed:" >&2; status=1; }
		cat "$work/$name.log"
	done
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
*) sed -n '3,19p' "$0" >&2; exit 2 ;;
esac
