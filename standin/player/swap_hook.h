// SPDX-License-Identifier: GPL-2.0-or-later
/* The plug-in's buffer swap, as the player sees it. The player defines
 * SDL_GL_SwapBuffers itself, exported to the plug-in it loads (swap.list,
 * the one name the program exports), and swaps through SDL's own function
 * after it: there the back buffer still holds the finished frame, which
 * after a swap is nowhere reliable to read back (OpenGL's front buffer
 * reads black under Mesa's software renderer, and the X window is clipped
 * by whatever covers it). */
#ifndef QVL_PLAYER_SWAP_HOOK_H
#define QVL_PLAYER_SWAP_HOOK_H

namespace qvl {

/* Called at every swap, before the screenshot's grab, while the back
 * buffer holds the finished frame and the plug-in's GL context is current
 * (null: none). */
void set_swap_hook(void (*hook)(void *data), void *data);

} // namespace qvl

#endif
