#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The benchmarks, from a fresh Debian 12 or 13 machine: installs what is missing,
# builds optimized into build-bench/, and runs them on the current display
# or on an Xvfb of their own. Every figure is a ratio against a baseline
# measured in the same run. About six minutes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QVL_BENCH_BUILD:-$root/build-bench}"

"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVL_TESTS=OFF -DQVL_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target frame_bench player_bench video_bench open_bench export_bench >/dev/null

# All on one display, 1920x1080 where it is their own, for fullscreen's
# 1440x1080; the build folder goes in as an argument, so no character of
# its path can change the command.
QVL_XVFB_SCREEN=1920x1080x24 "$root/scripts/with-display.sh" bash -c '"$1/bin/frame_bench" && "$1/bin/player_bench" && "$1/bin/video_bench" && "$1/bin/open_bench" && "$1/bin/export_bench"' bench "$build"
