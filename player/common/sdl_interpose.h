// SPDX-License-Identifier: GPL-2.0-or-later
/* What the player puts in front of two of the plug-in's SDL calls. The
 * player defines SDL_GL_SwapBuffers and SDL_SetVideoMode itself, exported
 * to the plug-in it loads (sdl_interpose.list, the only names the program
 * exports), and calls SDL's own after its part:
 *  - at the swap, the back buffer still holds the finished frame, which
 *    after a swap is nowhere reliable to read back (OpenGL's front buffer
 *    reads black under Mesa's software renderer, and the X window is
 *    clipped by whatever covers it);
 *  - the window the plug-in asks for is made at the size chosen for an
 *    unattended run (--video-size), the plug-in placing its picture in
 *    the window SDL gave it. Without a size chosen the plug-in's own
 *    request goes to SDL as it is. */
#ifndef QVL_PLAYER_SDL_INTERPOSE_H
#define QVL_PLAYER_SDL_INTERPOSE_H

namespace qvl {

struct VideoSize {
	int width = 0, height = 0; // 0 x 0: the plug-in's own
};

/* Called at every swap, after the screenshot's grab, while the back
 * buffer (or the framebuffer bound) holds the finished frame and the
 * plug-in's GL context is current (null: none). True from the hook: the
 * frame was drawn off the window, into a framebuffer of the hook's, and
 * SDL's swap is not made. */
void set_swap_hook(bool (*hook)(void *data), void *data);

/* The size every later window of the plug-in's is made at, in place of
 * the one it asks for (fullscreen requests aside); 0 x 0: as it asks. */
void set_video_size(VideoSize size);
VideoSize video_size();

} // namespace qvl

#endif
