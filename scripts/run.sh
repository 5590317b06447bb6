#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Quorvale on music, from a fresh Debian 12 or 13 machine: installs what the
# build is missing (never a sound server: the player plays through the one
# the desktop has, else through SDL's audio, else silently), builds into
# build/, and starts the player with the plug-in enabled, on the built-in
# demo or on the file and options given.
#   scripts/run.sh                 the demo
#   scripts/run.sh song.flac       a file of your own
#   scripts/run.sh --help          the player's options
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QVL_BUILD:-$root/build}"

"$root/scripts/install-deps.sh" --build >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
exec "$build/bin/qvl-player" "$@"
