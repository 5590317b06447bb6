// SPDX-License-Identifier: GPL-2.0-or-later
/* The terrain renderer's state, in one record private to render.cpp (the
 * test build reaches it through test_hooks.h). Everything in it lives as
 * long as the library; a stop and a new start renew only the window, the
 * texture and the ring's contents, so a pause, the display mode, the ring
 * row and the sky's angle carry over. */
#ifndef QVL_RENDER_STATE_H
#define QVL_RENDER_STATE_H

#include <GL/gl.h>
#include <SDL.h>

constexpr int ring_rows = 60;
constexpr int ring_cols = 100;

struct qvl_render_state {
	int initialized = 0; /* 1 from a start that opened its window to the stop */
	SDL_Surface *screen = nullptr;
	GLuint texture = 0; /* the water picture, on the water and the sky */
	/* The height-field ring: ring_rows rows of ring_cols heights, row-major.
	 * hf_row is the row the next delivery writes, and the newest one drawn. */
	float *data = nullptr;
	int hf_row = 0;
	int type = 0;      /* the display mode: the layout of new rows, 0..2 */
	int paused = 0;    /* no rows written, the ring stands still */
	int fullscreen = 0; /* as the keys asked, never read back from SDL */
	float rot = -30.0f; /* the sky's turn, in degrees */

	/* Under sdl12-compat the picture is drawn straight into SDL 2's window,
	 * which in fullscreen is the whole monitor: Reshape centres it there.
	 * placed_width x placed_height is what it was last placed in. */
	bool draws_into_window = false;
	int placed_width = 0, placed_height = 0;
	/* Started in a window another program made (SDL_WINDOWID, a host's
	 * dock): the size the picture is placed in is that window's, as the
	 * X server has it, which the other program may change at any time. */
	bool foreign_window = false;
	/* SDL 2's SDL_GL_GetCurrentWindow and SDL_GL_GetDrawableSize, from the
	 * SDL 2 under sdl12-compat: the size of that window. */
	void *(*sdl2_current_window)() = nullptr;
	void (*sdl2_drawable_size)(void *window, int *w, int *h) = nullptr;

#ifdef QVL_TEST_HOOKS
	bool fail_next_alloc = false;
#endif
};

#endif
