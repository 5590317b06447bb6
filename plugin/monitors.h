// SPDX-License-Identifier: GPL-2.0-or-later
/* Fullscreen on the monitor the window is on. Neither SDL 1.2 knows the
 * monitors of a screen that spans several: classic SDL 1.2 blanks the whole
 * screen (or its first monitor) and centres the picture there, sdl12-compat
 * leaves fullscreen to the window manager and, where none runs, does not
 * go fullscreen at all. On X11 these calls, made on either side of SDL's
 * switch, put the fullscreen window over the monitor that holds the
 * middle of the window (XRandR's monitors) and, without a window manager,
 * move SDL 2's window there themselves. Elsewhere (Wayland, an X server
 * without RandR 1.5) they do nothing and SDL's own fullscreen stands.
 * Neither SDL changes the screen's mode for it. */
#ifndef QVL_MONITORS_H
#define QVL_MONITORS_H

#include <SDL.h>

/* SDL_Init for the renderer: classic SDL 1.2 is kept from switching the
 * screen's mode in fullscreen, which it would otherwise do by itself. */
int fullscreen_sdl_init(Uint32 flags);
void fullscreen_before_toggle(bool entering);
/* Only after a switch that SDL made. */
void fullscreen_after_toggle(SDL_Surface *screen, bool entering);
/* Under classic SDL 1.2, the size of the window the picture is drawn into
 * in fullscreen: the monitor's, where the picture was put on one; else
 * width and height stay as they are. */
void fullscreen_picture_window(int &width, int &height);
/* The size of the window SDL draws into, as the X server has it; false,
 * with width and height as they were, where it cannot be asked. */
bool sdl_window_size(int &width, int &height);
/* The window is gone (a stop): nothing to bring back. */
void fullscreen_forget();

#endif
