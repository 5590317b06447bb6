// SPDX-License-Identifier: GPL-2.0-or-later
/* A plug-in that draws through SDL 1.2 as libqvl.so does, but whose start
 * fails in a window it did not make (SDL_WINDOWID): a host's fallback to a
 * window of its own, tested. Its own window, titled "Quorvale", is green. */
#include <xmms/plugin.h>

#include <GL/gl.h>
#include <SDL.h>
#include <stdlib.h>

static int drawing;

static void refusing_init(void)
{
	const char *foreign = getenv("SDL_WINDOWID");
	if (SDL_Init(SDL_INIT_VIDEO) != 0)
		return;
	if (foreign && *foreign)
		return; /* no surface: the start failed */
	SDL_WM_SetCaption("Quorvale", NULL);
	drawing = SDL_SetVideoMode(640, 480, 16, SDL_OPENGL) != NULL;
}

static void refusing_cleanup(void)
{
	drawing = 0;
	SDL_Quit();
}

static void refusing_render_freq(gint16 freq[2][256])
{
	(void)freq;
	if (!drawing)
		return;
	glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	SDL_GL_SwapBuffers();
}

static char description[] = "Refuses a window it did not make";

static VisPlugin refusing_vp = {
	NULL, NULL, 0, description, 0, 2,
	refusing_init, refusing_cleanup, NULL, NULL, NULL,
	NULL, NULL, NULL, refusing_render_freq,
};

__attribute__((visibility("default"))) VisPlugin *get_vplugin_info(void)
{
	return &refusing_vp;
}
