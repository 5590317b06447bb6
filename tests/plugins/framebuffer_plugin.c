// SPDX-License-Identifier: GPL-2.0-or-later
/* A plug-in that draws through SDL 1.2 into a framebuffer of its own and
 * copies it into its window before each swap, as one that draws in passes
 * does: each frame one grey, from 32 in steps of 24 (the first delivery's
 * 32, the second's 56, ...), all over its 64x64 window. */
#include <xmms/plugin.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

// drawing becomes 1 only at the end of a complete init, so a start that stops halfway leaves the
// render callback doing nothing. delivery is not reset by init or cleanup: after a stop and a new
// start the greys carry on where they were.
static int drawing, delivery;
static GLuint framebuffer, colour;
static PFNGLBINDFRAMEBUFFERPROC bind_framebuffer;
static PFNGLBLITFRAMEBUFFERPROC blit_framebuffer;

static void framebuffer_init(void)
{
	if (SDL_Init(SDL_INIT_VIDEO) != 0)
		return;
	SDL_WM_SetCaption("Quorvale", NULL);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
	if (!SDL_SetVideoMode(64, 64, 0, SDL_OPENGL))
		return;
	// Looked up only now because SDL_GL_GetProcAddress needs the OpenGL context that
	// SDL_SetVideoMode has just made.
	PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = (PFNGLGENFRAMEBUFFERSPROC)SDL_GL_GetProcAddress("glGenFramebuffers");
	PFNGLGENRENDERBUFFERSPROC gen_renderbuffers =
		(PFNGLGENRENDERBUFFERSPROC)SDL_GL_GetProcAddress("glGenRenderbuffers");
	PFNGLBINDRENDERBUFFERPROC bind_renderbuffer =
		(PFNGLBINDRENDERBUFFERPROC)SDL_GL_GetProcAddress("glBindRenderbuffer");
	PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage =
		(PFNGLRENDERBUFFERSTORAGEPROC)SDL_GL_GetProcAddress("glRenderbufferStorage");
	PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer =
		(PFNGLFRAMEBUFFERRENDERBUFFERPROC)SDL_GL_GetProcAddress("glFramebufferRenderbuffer");
	bind_framebuffer = (PFNGLBINDFRAMEBUFFERPROC)SDL_GL_GetProcAddress("glBindFramebuffer");
	blit_framebuffer = (PFNGLBLITFRAMEBUFFERPROC)SDL_GL_GetProcAddress("glBlitFramebuffer");
	if (!gen_framebuffers || !gen_renderbuffers || !bind_renderbuffer || !renderbuffer_storage ||
	    !framebuffer_renderbuffer || !bind_framebuffer || !blit_framebuffer)
		return;
	gen_renderbuffers(1, &colour);
	bind_renderbuffer(GL_RENDERBUFFER, colour);
	// The same 64x64 as the window, so the later blit copies pixel for pixel without scaling.
	renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, 64, 64);
	gen_framebuffers(1, &framebuffer);
	bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
	framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
	bind_framebuffer(GL_FRAMEBUFFER, 0);
	drawing = 1;
}

static void framebuffer_cleanup(void)
{
	// Cleared before SDL_Quit takes the context away, so that a later delivery makes no OpenGL
	// calls.
	drawing = 0;
	SDL_Quit();
}

static void framebuffer_render_freq(gint16 freq[2][256])
{
	(void)freq;
	if (!drawing)
		return;
	// Deliveries 0, 1 and 8 give 32, 56 and 224; the tenth (9 % 9 = 0) starts again at 32, which
	// keeps the value within a byte. Deliveries that arrive while not drawing are not counted.
	const float grey = (float)(32 + 24 * (delivery++ % 9)) / 255.0f;
	bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
	glClearColor(grey, grey, grey, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	// GL_FRAMEBUFFER had bound both targets to the plug-in's own framebuffer; the blit needs them
	// apart, reading from that one and drawing to the window's, which is 0.
	bind_framebuffer(GL_READ_FRAMEBUFFER, framebuffer);
	bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
	blit_framebuffer(0, 0, 64, 64, 0, 0, 64, 64, GL_COLOR_BUFFER_BIT, GL_NEAREST);
	// Puts the read target back on the window too, so whatever reads pixels at the swap sees the
	// window's picture.
	bind_framebuffer(GL_FRAMEBUFFER, 0);
	SDL_GL_SwapBuffers();
}

static char description[] = "Draws into a framebuffer of its own";

// The 0 and 2 ask for no sample channels and two spectrum channels, which is why only the last
// callback, the spectrum one, draws.
static VisPlugin framebuffer_vp = {
	NULL, NULL, 0, description, 0, 2,
	framebuffer_init, framebuffer_cleanup, NULL, NULL, NULL,
	NULL, NULL, NULL, framebuffer_render_freq,
};

__attribute__((visibility("default"))) VisPlugin *get_vplugin_info(void)
{
	return &framebuffer_vp;
}
