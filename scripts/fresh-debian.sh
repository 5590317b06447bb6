#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A fresh Debian machine in a folder, for the test command's checks on each
# supported release (as root).
#   fresh-debian.sh make SUITE DIR   debootstraps SUITE (bookworm, trixie) into DIR,
#                                    the minimal system and git, sudo, ca-certificates,
#                                    from the Debian mirror this machine's apt uses
#   fresh-debian.sh run DIR SCRIPT   runs the bash SCRIPT as root inside DIR, in a clean
#                                    environment without a display or standard input
# A machine is used once: copy a made one (cp -a) for each run.
set -euo pipefail

# The mirror that serves this machine's own release, as its apt sources
# name it.
mirror()
{
	local release uri
	release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
	find_uri() { apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk -v r="$release" '$2 == r { print $1; exit }'; }
	uri="$(find_uri)"
	if [ -z "$uri" ]; then
		apt-get update -qq
		uri="$(find_uri)"
	fi
	[ -n "$uri" ] || { echo "fresh-debian: no Debian mirror for $release in apt's sources" >&2; return 1; }
	echo "$uri"
}

case "${1:-}" in
make)
	suite="$2" dir="$3"
	command -v debootstrap >/dev/null || { echo "fresh-debian: debootstrap is not installed" >&2; exit 1; }
	uri="$(mirror)"
	mkdir -p "$dir"
	# In a mount namespace of its own, as the runs below: what debootstrap
	# mounts inside goes away with it, even when it is killed, and a later
	# rm -rf of the folder cannot reach this machine's /proc, /sys or /dev.
	unshare --mount --propagation private \
		debootstrap --variant=minbase --include=git,sudo,ca-certificates "$suite" "$dir" "$uri" >"$dir.log" 2>&1 ||
		{ echo "fresh-debian: debootstrap $suite failed ($dir.log):" >&2; tail -n 5 "$dir.log" >&2; exit 1; }
	;;
run)
	dir="$2" script="$3"
	cp /etc/resolv.conf "$dir/etc/resolv.conf"
	# A mount namespace of its own: the machine's /proc, /sys and /dev go
	# away with the command, however it ends.
	exec unshare --mount --propagation private bash -c '
		set -e
		dir="$1"
		for m in proc sys dev; do mount --rbind "/$m" "$dir/$m"; done
		exec chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
			HOME=/root TERM=dumb /bin/bash -c "$2" </dev/null' bash "$dir" "$script"
	;;
*)
	sed -n '2,10p' "$0" >&2
	exit 2
	;;
esac
