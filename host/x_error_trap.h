// SPDX-License-Identifier: GPL-2.0-or-later
/* X errors a plug-in causes, kept from ending its host. Xlib's own handler
 * for a protocol error prints it and exits, and many hosts keep that
 * handler (Qt does when it runs on Wayland), so one failed request of a
 * plug-in (a GLX make-current refused, a window that is gone) would end
 * the whole player.
 *
 * While a trap is set, an X error that reaches Xlib on the thread that set
 * it is the plug-in's: the host makes no X requests during a call into a
 * plug-in, and what the plug-in does on that thread is its own. The first
 * such error is kept; errors on other threads go to the handler that was
 * there before, as they would without the trap. When the trap ends, the
 * handler that was there before is back.
 *
 * A handler the plug-in installs during a call (SDL 1.2 puts one first
 * that lets some of its own errors pass) hands what it does not handle on
 * to the trap; it is put back at the start of each later call, so it keeps
 * working inside the plug-in's calls, and is out of the host's way between
 * them. `forget_guest_handler` drops it, for a plug-in starting anew.
 *
 * Traps do not nest: one call into one plug-in at a time. */
#ifndef QVL_HOST_X_ERROR_TRAP_H
#define QVL_HOST_X_ERROR_TRAP_H

#include <string>

namespace qvl {

void set_x_error_trap();
/* Ends the trap: true when an X error was caught during it, with `error`
 * set to one line saying what failed ("BadWindow (invalid Window
 * parameter) in X_MapWindow"). */
bool end_x_error_trap(std::string &error);
void forget_guest_x_error_handler();

} // namespace qvl

#endif
