#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command on the current X display, or on an Xvfb of its own when
# there is none, and returns the command's status.
#   with-display.sh COMMAND [ARGS...]
# QVL_XVFB_SCREEN sets that Xvfb's screen (default 1280x1024x24).
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
	exec "$@"
fi

xvfb_pid=
cleanup() {
	if [ -n "$xvfb_pid" ]; then
		kill "$xvfb_pid" 2>/dev/null || true
		wait "$xvfb_pid" 2>/dev/null || true
	fi
}
trap cleanup EXIT

# Xvfb chooses a free display and reports it; -noreset keeps it from
# dropping every client when the last one of a program disconnects.
number_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 "${QVL_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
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
xdpyinfo >/dev/null 2>&1 || { echo "with-display: Xvfb did not start" >&2; exit 1; }
"$@"
