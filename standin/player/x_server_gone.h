/* The X server going away (it ended, or the connection broke). Every
 * thread that talks to it then learns of it at once: GTK's main loop on
 * its connection, SDL's event thread on the plug-in's. Xlib's answer, and
 * GDK's, is exit() from whichever thread noticed, so two threads could run
 * the program's exit handlers at the same time and crash in them. Caught
 * here, the first thread says so in one line and ends the program with
 * status 1; any other waits for that end. Nothing is saved: the pictures
 * were on the server that went. */
#ifndef QVL_PLAYER_X_SERVER_GONE_H
#define QVL_PLAYER_X_SERVER_GONE_H

namespace qvl {

/* Call once GTK has opened the display, before the plug-in starts: SDL 1.2
 * hands a lost connection of its own on to the handler it found. */
void end_when_x_server_goes();

} // namespace qvl

#endif
