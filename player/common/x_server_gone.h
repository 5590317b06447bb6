// SPDX-License-Identifier: GPL-2.0-or-later
/* The X server going away (it ended, or the connection broke). Every
 * thread that talks to it then learns of it at once: GTK's main loop on
 * its connection, SDL's event thread on the plug-in's. Xlib's answer, and
 * GDK's, is exit() from whichever thread noticed, so two threads could run
 * the program's exit handlers at the same time and crash in them. Caught
 * here, the first thread says so in one line and ends the program with
 * status 1; any other waits for that end. Nothing is saved: the pictures
 * were on the server that went; an unfinished video is removed. */
#ifndef QVL_PLAYER_X_SERVER_GONE_H
#define QVL_PLAYER_X_SERVER_GONE_H

namespace qvl {

/* Call once GTK has opened the display, and again each time the plug-in
 * has started: SDL 1.2 puts a handler of its own first, which forgets its
 * event connection (leaving its event thread to crash on it) before it
 * hands any lost connection on. This one never returns. */
void end_when_x_server_goes();

} // namespace qvl

#endif
