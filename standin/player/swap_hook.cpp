// SPDX-License-Identifier: GPL-2.0-or-later
// The buffer swap the plug-in calls, found before SDL's (see swap_hook.h).
#include "swap_hook.h"

#include "screenshot.h"

#include <dlfcn.h>

namespace {

void (*swap_hook)(void *);
void *swap_hook_data;

} // namespace

void qvl::set_swap_hook(void (*hook)(void *data), void *data)
{
	swap_hook = hook;
	swap_hook_data = data;
}

// SDL's own is the next definition in the search order.
extern "C" void SDL_GL_SwapBuffers(void)
{
	using Swap = void (*)(void);
	static Swap sdl_swap = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers"));
	if (swap_hook)
		swap_hook(swap_hook_data);
	qvl::grab_armed_frame();
	if (sdl_swap)
		sdl_swap();
}
