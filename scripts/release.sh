#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The source release: quorvale-VERSION.tar.xz of the committed tree (HEAD),
# every file under quorvale-VERSION/, VERSION the CMake project's. It builds
# outside any git checkout; nothing that is not committed goes in, so a tree
# with uncommitted changes to its files is refused.
#   release.sh [DIR]   writes the tarball into DIR (default: the current folder)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-.}"
[ -d "$out" ] || { echo "release: $out is not a folder" >&2; exit 2; }

cd "$root"
version="$(sed -n 's/^project(quorvale VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "release: no project version in CMakeLists.txt" >&2; exit 1; }
grep -q "^## $version (" NEWS.md || { echo "release: NEWS.md has no heading for $version" >&2; exit 1; }
if ! git diff --quiet HEAD --; then
	echo "release: the tree has uncommitted changes; the tarball is made of HEAD only, so commit them first" >&2
	exit 1
fi

name="quorvale-$version"
tarball="$(cd "$out" && pwd)/$name.tar.xz"
tmp="$tarball.tmp"
trap 'rm -f "$tmp"' EXIT
# git archive gives every file the commit's time, so one commit makes one
# tarball byte for byte.
git archive --format=tar --prefix="$name/" HEAD | xz -9 --threads=1 >"$tmp"
mv "$tmp" "$tarball"
trap - EXIT
echo "release: $tarball ($(git rev-parse --short HEAD))"
