// SPDX-License-Identifier: GPL-2.0-or-later
/* Starts SDL 1.2's OpenGL video in an X window it did not make and stops
 * it, as the landscape does in a host's dock at each enable, and prints the
 * heap each start leaves behind, in bytes: what SDL and the OpenGL driver
 * keep of their own, which a host that enables the landscape again and
 * again sees grow with no fault of the plug-in.
 *   sdl_starts [STARTS]   (default 10)
 */
#include "heap_in_use.h"

#include <GL/glx.h>
#include <SDL.h>
#include <SDL_opengl.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

// A mapped 640x480 window on a visual with a depth buffer, as a dock's.
static Window make_window(Display *d)
{
	int wanted[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
	XVisualInfo *v = glXChooseVisual(d, DefaultScreen(d), wanted);
	if (!v)
		return 0;
	Window root = RootWindow(d, v->screen);
	XSetWindowAttributes a = {0};
	a.colormap = XCreateColormap(d, root, v->visual, AllocNone);
	Window w = XCreateWindow(d, root, 0, 0, 640, 480, 0, v->depth, InputOutput, v->visual, CWColormap, &a);
	XFree(v);
	XMapWindow(d, w);
	XSync(d, False);
	return w;
}

int main(int argc, char **argv)
{
	int starts = argc > 1 ? atoi(argv[1]) : 10;
	if (starts < 1)
		starts = 1;
	Display *d = XOpenDisplay(NULL);
	Window w = d ? make_window(d) : 0;
	if (!w) {
		fprintf(stderr, "sdl_starts: no X window with a depth buffer\n");
		return 1;
	}
	char id[32];
	snprintf(id, sizeof id, "%lu", (unsigned long)w);
	setenv("SDL_WINDOWID", id, 1);
	setenv("SDL_VIDEO_FOREIGN_WINDOW_OPENGL", "1", 1);
	// The first starts load the driver and fill caches kept once per
	// process: they are not counted.
	const int warm = 2;
	size_t before = 0;
	for (int i = 0; i < warm + starts; i++) {
		if (i == warm)
			before = heap_in_use();
		if (SDL_Init(SDL_INIT_VIDEO) < 0 || !SDL_SetVideoMode(640, 480, 0, SDL_OPENGL)) {
			fprintf(stderr, "sdl_starts: %s\n", SDL_GetError());
			return 1;
		}
		glClear(GL_COLOR_BUFFER_BIT);
		SDL_GL_SwapBuffers();
		SDL_Quit();
	}
	printf("%ld\n", ((long)heap_in_use() - (long)before) / starts);
	XCloseDisplay(d);
	return 0;
}
