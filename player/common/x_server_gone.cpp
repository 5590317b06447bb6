// SPDX-License-Identifier: GPL-2.0-or-later
// One way out when the X server goes, whichever thread finds out first.
#include "x_server_gone.h"

#include "stop_signals.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace qvl {

namespace {

std::atomic_flag ending = ATOMIC_FLAG_INIT;

int x_server_gone(Display *display)
{
	if (!ending.test_and_set()) {
		char why[256];
		std::snprintf(why, sizeof why, "lost the X server %s", DisplayString(display));
		end_at_once(why, 1);
	}
	// Xlib exits as soon as a handler returns; this thread waits for the
	// first one's end instead.
	for (;;)
		pause();
}

} // namespace

void end_when_x_server_goes()
{
	XSetIOErrorHandler(x_server_gone);
}

} // namespace qvl
