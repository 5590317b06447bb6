#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every test of Quorvale, from a fresh Debian 12 or 13 machine: installs
# what is missing (a sound server for the tests only where the machine has
# none), builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the tests under CTest on the current X display, or on an Xvfb of
# its own when there is none.
#   test.sh             on this machine (with CI=true: as --releases)
#   test.sh --here      on this machine only
#   test.sh --releases  and on fresh machines of both releases (test-releases.sh)
#   test.sh --quick     only the tests that need no X server, sound server,
#                       Audacious, root or network, built for them alone
# QVL_JOBS sets how many compilers and tests run at once (default: a core each).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QVL_TEST_BUILD:-$root/build-test}"
jobs="${QVL_JOBS:-$(nproc)}"

releases=0
quick=0
case "${1:-}" in
--here) ;;
--releases) releases=1 ;;
--quick) quick=1 ;;
"") [ "${CI:-}" != true ] || releases=1 ;;
*) sed -n '3,13p' "$0" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"

# The one configuration of the test build: the quick loop shares the tree
# with the whole run, so neither builds from scratch after the other, and
# its tests run under the sanitizers too.
# The benchmark is built, not run: timings have no place in a pass or fail.
configure() {
	cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQVL_SANITIZE=ON -DQVL_TESTS=ON -DQVL_BENCH=ON
}

# The quick loop: no display, so that a test labelled quick that opens one
# fails here rather than using the desktop's.
if [ "$quick" -eq 1 ]; then
	configure
	cmake --build "$build" --target quick_tests -j"$jobs"
	exec env -u DISPLAY -u WAYLAND_DISPLAY \
		ctest --test-dir "$build" -L '^quick$' --output-on-failure -j"$jobs"
fi

# The tests need an X display; without one, this script runs again on an
# Xvfb of its own (the set-up above is then a quick check).
if [ -z "${DISPLAY:-}" ]; then
	exec "$root/scripts/with-display.sh" "$0" "$@"
fi

fuzz_pid=
releases_pid=
cleanup() {
	if [ -n "$fuzz_pid" ]; then
		kill "$fuzz_pid" 2>/dev/null || true
		wait "$fuzz_pid" 2>/dev/null || true
	fi
	# The machines are made in a process group of their own.
	if [ -n "$releases_pid" ]; then
		kill -- "-$releases_pid" 2>/dev/null || true
		wait "$releases_pid" 2>/dev/null || true
	fi
}
trap cleanup EXIT

# The fresh machines are made while the tests here run.
mkdir -p "$build"
releases_log="$build/releases-prepare.log"
if [ "$releases" -eq 1 ]; then
	setsid "$root/scripts/test-releases.sh" prepare >"$releases_log" 2>&1 &
	releases_pid=$!
fi

configure
cmake --build "$build" -j"$jobs"

# The fuzz target of the configuration store needs clang's libFuzzer, and
# valgrind cannot run a sanitized program: each has a build of its own, with
# only the one program it runs.
fuzz_build="$build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVL_TESTS=OFF -DQVL_FUZZ=ON
cmake --build "$fuzz_build" --target config_fuzz -j"$jobs"
valgrind_build="$build-valgrind"
cmake -S "$root" -B "$valgrind_build" -DCMAKE_BUILD_TYPE=Debug -DQVL_SANITIZE=OFF -DQVL_TESTS=ON -DQVL_VALGRIND=ON
cmake --build "$valgrind_build" --target lifecycle_soak_test -j"$jobs"

# A minute of fuzzing runs beside the tests. New inputs go to a corpus in
# the fuzz build (kept for the next run), the fixtures only seed it; an
# input that fails is written to the fuzz build as crash-* or timeout-*.
mkdir -p "$fuzz_build/corpus" "$fuzz_build/tmp"
TMPDIR="$fuzz_build/tmp" "$fuzz_build/bin/config_fuzz" -max_total_time=60 -timeout=10 -print_final_stats=1 \
	-dict="$root/fuzz/config.dict" -artifact_prefix="$fuzz_build/" \
	"$fuzz_build/corpus" "$root/tests/fixtures/xmms-config" >"$fuzz_build/fuzz.log" 2>&1 &
fuzz_pid=$!

status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=1
ctest --test-dir "$valgrind_build" -R '^lifecycle_soak_valgrind$' --output-on-failure || status=1
if wait "$fuzz_pid"; then
	grep -E '^(Done|stat::number_of_executed_units)' "$fuzz_build/fuzz.log" || true
else
	echo "test: the configuration fuzzer failed ($fuzz_build/fuzz.log):" >&2
	tail -n 40 "$fuzz_build/fuzz.log" >&2
	status=1
fi
fuzz_pid=

if [ "$releases" -eq 1 ]; then
	if wait "$releases_pid"; then
		cat "$releases_log"
		"$root/scripts/test-releases.sh" check || status=1
	else
		echo "test: the fresh machines could not be made ($releases_log):" >&2
		tail -n 20 "$releases_log" >&2
		status=1
	fi
	releases_pid=
fi
exit "$status"
