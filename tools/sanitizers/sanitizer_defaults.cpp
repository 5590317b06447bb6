// SPDX-License-Identifier: GPL-2.0-or-later
// Defaults for the sanitizers of the sanitized build, so that running a
// program by hand behaves as under CTest. The libraries under the plug-in
// (X, Mesa, GTK, fontconfig) keep caches for the life of the process, which
// LeakSanitizer would report at exit; our own code gets no such pass.
//
// intercept_tls_get_addr=0: up to GCC 13 the runtime's hook on
// __tls_get_addr takes a dynamic TLS block that happens to start 16 bytes
// into a page for one with the header glibc dropped in 2.25, and reads the
// two words before it as the block's bounds; the leak check at exit then
// dies on them ("Tracer caught signal 11"), by chance, in any program whose
// libraries use dynamic TLS (Mesa's, loaded with SDL's OpenGL). Pointers
// held only in such blocks are Mesa's and X's, which the rules below pass.
extern "C" const char *__asan_default_options()
{
	return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0";
}

extern "C" const char *__ubsan_default_options()
{
	return "print_stacktrace=1:halt_on_error=1";
}

extern "C" const char *__lsan_default_options()
{
	return "print_suppressions=0";
}

extern "C" const char *__lsan_default_suppressions()
{
	return "leak:libX11.so\n"
	       "leak:libxcb.so\n"
	       "leak:libGLX_mesa.so\n"
	       "leak:libGLdispatch.so\n"
	       "leak:libGLX.so\n"
	       "leak:swrast_dri.so\n"
	       // Mesa 25 (Debian 13): the driver itself, under swrast_dri.so.
	       "leak:libgallium\n"
	       "leak:libLLVM\n"
	       "leak:libSDL-1.2.so\n"
	       "leak:libSDL2-2.0.so\n"
	       "leak:libgtk-x11-2.0.so\n"
	       "leak:libgdk-x11-2.0.so\n"
	       "leak:libgobject-2.0.so\n"
	       "leak:libglib-2.0.so\n"
	       "leak:libfontconfig.so\n"
	       "leak:libpango\n"
	       "leak:libcairo.so\n"
	       "leak:libharfbuzz.so\n"
	       "leak:libgio-2.0.so\n"
	       "leak:libdbus\n"
	       // SDL 2 on Wayland: libdecor and its plug-ins keep a frame's
	       // parts, and the Wayland client library its proxies, past SDL's
	       // shutdown.
	       "leak:libdecor\n"
	       "leak:libwayland-client.so\n";
}

// SDL unloads the OpenGL driver at shutdown, and sdl12-compat unloads SDL 2
// too; a leak found at exit in a library no longer mapped cannot be matched
// by name. Keeping those libraries mapped for the life of the program lets the rules above see
// them.
#include <dlfcn.h>

namespace {
__attribute__((constructor)) void keep_gl_driver_mapped()
{
	const char *libs[] = {
		"libGLX_mesa.so.0",
		"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
		"/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so",
		"libSDL2-2.0.so.0",
	};
	for (const char *lib : libs)
		dlopen(lib, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
}
} // namespace
