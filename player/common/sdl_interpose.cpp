// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's buffer swap and window, found before SDL's (see
// sdl_interpose.h).
#include "sdl_interpose.h"

#include "screenshot.h"

#include <SDL.h>

#include <dlfcn.h>

namespace {

bool (*swap_hook)(void *);
void *swap_hook_data;
qvl::VideoSize chosen;

} // namespace

void qvl::set_swap_hook(bool (*hook)(void *data), void *data)
{
	swap_hook = hook;
	swap_hook_data = data;
}

void qvl::set_video_size(VideoSize size)
{
	chosen = size;
}

qvl::VideoSize qvl::video_size()
{
	return chosen;
}

// SDL's own is the next definition in the search order.
extern "C" void SDL_GL_SwapBuffers(void)
{
	using Swap = void (*)(void);
	static Swap sdl_swap = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers"));
	qvl::grab_armed_frame();
	bool taken = swap_hook && swap_hook(swap_hook_data);
	if (sdl_swap && !taken)
		sdl_swap();
}

// A fullscreen request keeps its size: that is the monitor's mode, not the
// video's.
extern "C" SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
	using SetVideoMode = SDL_Surface *(*)(int, int, int, Uint32);
	static SetVideoMode sdl_set = reinterpret_cast<SetVideoMode>(dlsym(RTLD_NEXT, "SDL_SetVideoMode"));
	if (!sdl_set)
		return nullptr;
	if (chosen.width > 0 && !(flags & SDL_FULLSCREEN)) {
		width = chosen.width;
		height = chosen.height;
	}
	return sdl_set(width, height, bpp, flags);
}
