#!/usr/bin/env bash
# Every test of Quorvale, from a fresh Debian 12 machine: installs what is
# missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs the tests under CTest on the current X display, or on an Xvfb of its
# own when there is none.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QVL_TEST_BUILD:-$root/build-test}"

"$root/scripts/install-deps.sh"

# The benchmark is built, not run: timings have no place in a pass or fail.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQVL_SANITIZE=ON -DQVL_TESTS=ON -DQVL_BENCH=ON
cmake --build "$build" -j"$(nproc)"

xvfb_pid=
cleanup() {
	if [ -n "$xvfb_pid" ]; then
		kill "$xvfb_pid" 2>/dev/null || true
		wait "$xvfb_pid" 2>/dev/null || true
	fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
	# Xvfb chooses a free display and reports it; -noreset keeps it from
	# dropping every client when the last one of a test disconnects.
	number_file="$(mktemp)"
	Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
	xvfb_pid=$!
	for _ in $(seq 100); do
		[ -s "$number_file" ] && break
		sleep 0.1
	done
	export DISPLAY=":$(head -n1 "$number_file")"
	rm -f "$number_file"
	for _ in $(seq 100); do
		xdpyinfo >/dev/null 2>&1 && break
		sleep 0.1
	done
	xdpyinfo >/dev/null 2>&1 || { echo "test: Xvfb did not start" >&2; exit 1; }
fi

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
