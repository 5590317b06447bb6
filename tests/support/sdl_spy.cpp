// SPDX-License-Identifier: GPL-2.0-or-later
// Interposes two SDL calls: the program's own definitions win over the
// library's, for the plug-in linked in and for one loaded with dlopen
// alike (the programs export their symbols).
#include "support.h"

#include <GL/gl.h>
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
int swaps = 0;
int polls = 0;
qvltest::Picture frame;
std::vector<unsigned char> bottom_up;

// SDL's own definition, the next one after the program's. Missing, every
// spied call would jump to null: better one line that says why.
template <typename F> F real(const char *name)
{
	void *next = dlsym(RTLD_NEXT, name);
	if (!next) {
		std::fprintf(stderr, "sdl_spy: no %s after the program's own: SDL is not a needed library of the program\n",
		             name);
		std::abort();
	}
	return reinterpret_cast<F>(next);
}
} // namespace

namespace qvltest {
int swap_count() { return swaps; }
int poll_count() { return polls; }
const Picture &last_frame() { return frame; }
} // namespace qvltest

extern "C" void SDL_GL_SwapBuffers(void)
{
	static auto next = real<void (*)(void)>("SDL_GL_SwapBuffers");
	swaps++;
	GLint viewport[4];
	glGetIntegerv(GL_VIEWPORT, viewport);
	frame.width = viewport[2];
	frame.height = viewport[3];
	const size_t row = size_t(frame.width) * 3;
	bottom_up.resize(row * size_t(frame.height));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, frame.width, frame.height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
	frame.rgb.resize(bottom_up.size());
	for (size_t y = 0; y < size_t(frame.height); y++)
		std::copy_n(&bottom_up[(size_t(frame.height) - 1 - y) * row], row, &frame.rgb[y * row]);
	next();
}

extern "C" int SDL_PollEvent(SDL_Event *event)
{
	static auto next = real<int (*)(SDL_Event *)>("SDL_PollEvent");
	polls++;
	return next(event);
}
