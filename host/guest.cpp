// SPDX-License-Identifier: GPL-2.0-or-later
// The host's side of each call into a plug-in: its OpenGL context (GLX or
// EGL) made current around the call, its X errors caught, and its SDL
// window's close request watched.
#include "guest.h"

#include "gl_driver.h"
#include "x_error_trap.h"

#include <EGL/egl.h>
#include <GL/glx.h>
#include <SDL.h>
#include <glib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace qvl {

namespace {

// EGL as the process has it: only once something else loaded libEGL (a
// host's toolkit, or SDL 2 on Wayland) can any EGL context be current, and
// a host that never uses EGL does not get it loaded by this. Once found,
// the library is kept.
struct Egl {
	bool loaded = false;
	EGLDisplay (*get_display)() = nullptr;
	EGLContext (*get_context)() = nullptr;
	EGLSurface (*get_surface)(EGLint) = nullptr;
	EGLenum (*query_api)() = nullptr;
	EGLBoolean (*bind_api)(EGLenum) = nullptr;
	EGLBoolean (*make_current)(EGLDisplay, EGLSurface, EGLSurface, EGLContext) = nullptr;
};

const Egl &egl()
{
	static Egl e;
	if (e.loaded)
		return e;
	void *library = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
	if (!library)
		return e;
	auto get = [library](auto &fn, const char *name) {
		fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
		return fn != nullptr;
	};
	e.loaded = get(e.get_display, "eglGetCurrentDisplay") && get(e.get_context, "eglGetCurrentContext") &&
	           get(e.get_surface, "eglGetCurrentSurface") && get(e.query_api, "eglQueryAPI") &&
	           get(e.bind_api, "eglBindAPI") && get(e.make_current, "eglMakeCurrent");
	return e;
}

} // namespace

// What a thread has current, in GLX and in EGL: the context and the
// drawables (surfaces) it draws to and reads from, on the display they
// belong to; no context is nothing current. libglvnd lets a thread have a
// context of only one of the two current at a time, and refuses a make
// current of the other with an X error, so the one current is given up
// before the other is made current. EGL's current context is per API: the
// API bound at the time is the one kept, and bound again.
struct Guest::Binding {
	Display *display = nullptr;
	GLXDrawable draw = None, read = None;
	GLXContext context = nullptr;
	EGLDisplay egl_display = EGL_NO_DISPLAY;
	EGLSurface egl_draw = EGL_NO_SURFACE, egl_read = EGL_NO_SURFACE;
	EGLContext egl_context = EGL_NO_CONTEXT;
	EGLenum egl_api = EGL_NONE;

	static Binding current()
	{
		Binding b;
		b.context = glXGetCurrentContext();
		if (b.context) {
			b.display = glXGetCurrentDisplay();
			b.draw = glXGetCurrentDrawable();
			b.read = glXGetCurrentReadDrawable();
		}
		const Egl &e = egl();
		if (e.loaded) {
			b.egl_api = e.query_api();
			b.egl_context = e.get_context();
			if (b.egl_context != EGL_NO_CONTEXT) {
				b.egl_display = e.get_display();
				b.egl_draw = e.get_surface(EGL_DRAW);
				b.egl_read = e.get_surface(EGL_READ);
			}
		}
		return b;
	}
	bool same_glx(const Binding &o) const
	{
		return context == o.context && (!context || (display == o.display && draw == o.draw && read == o.read));
	}
	bool same_egl(const Binding &o) const
	{
		return egl_context == o.egl_context &&
		       (egl_context == EGL_NO_CONTEXT || (egl_display == o.egl_display && egl_draw == o.egl_draw &&
		                                          egl_read == o.egl_read && egl_api == o.egl_api));
	}
	bool operator==(const Binding &o) const { return same_glx(o) && same_egl(o) && egl_api == o.egl_api; }

	// From `now`, what the thread has current, to this.
	void make_current(const Binding &now) const
	{
		const Egl &e = egl();
		bool egl_changes = !same_egl(now), glx_changes = !same_glx(now);
		if (egl_changes && now.egl_context != EGL_NO_CONTEXT) {
			e.bind_api(now.egl_api);
			e.make_current(now.egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
		}
		if (glx_changes && now.context)
			glXMakeContextCurrent(now.display, None, None, nullptr);
		if (egl_changes && egl_context != EGL_NO_CONTEXT) {
			e.bind_api(egl_api);
			e.make_current(egl_display, egl_draw, egl_read, egl_context);
		}
		if (glx_changes && context)
			glXMakeContextCurrent(display, draw, read, context);
		if (e.loaded && egl_api != EGL_NONE && e.query_api() != egl_api)
			e.bind_api(egl_api);
	}
};

namespace {

// The plug-in's SDL, reached through its own library's dependencies, so
// that a host needs no SDL of its own and a plug-in without SDL 1.2 (or
// with another SDL, whose calls of these names differ) is left alone.
struct Sdl {
	void (*set_filter)(SDL_EventFilter) = nullptr;
	SDL_EventFilter (*get_filter)() = nullptr;
	int (*push_event)(SDL_Event *) = nullptr;

	explicit Sdl(void *library)
	{
		using Version = const SDL_version *(*)();
		auto version = reinterpret_cast<Version>(dlsym(library, "SDL_Linked_Version"));
		if (!version || !version() || version()->major != 1)
			return;
		set_filter = reinterpret_cast<void (*)(SDL_EventFilter)>(dlsym(library, "SDL_SetEventFilter"));
		get_filter = reinterpret_cast<SDL_EventFilter (*)()>(dlsym(library, "SDL_GetEventFilter"));
		if (!set_filter || !get_filter)
			set_filter = nullptr;
		push_event = reinterpret_cast<int (*)(SDL_Event *)>(dlsym(library, "SDL_PushEvent"));
	}
};

// The one close request and the keys watched, as SDL 1.2 has one window.
// The filter may run on SDL's event thread: what it reads is set before it
// is installed.
struct Watch {
	std::atomic<void (*)(void *)> on_close{nullptr};
	std::atomic<void *> data{nullptr};
	std::atomic<bool (*)(int, void *)> on_key{nullptr};
	std::atomic<void *> key_data{nullptr};
	SDL_EventFilter previous = nullptr;
} watch;

// A key the X server reported has the key's scancode (an X keycode, 8 and
// up); one pushed by push_key has none.
int SDLCALL close_filter(const SDL_Event *event)
{
	if (event->type == SDL_QUIT) {
		if (auto on_close = watch.on_close.load())
			on_close(watch.data.load());
	}
	if (event->type == SDL_KEYDOWN && event->key.keysym.scancode != 0) {
		auto on_key = watch.on_key.load();
		if (on_key && on_key(event->key.keysym.sym, watch.key_data.load()))
			return 0;
	}
	return watch.previous ? watch.previous(event) : 1;
}

// The one plug-in whose disable requests are taken.
struct Disabling {
	void (*on_disable)(void *) = nullptr;
	void *data = nullptr;
} disabling;

void disable_request(VisPlugin *)
{
	if (disabling.on_disable)
		disabling.on_disable(disabling.data);
}

} // namespace

Guest::Guest(VisPlugin *vp) : vp_(vp), mine_(std::make_unique<Binding>()) {}

Guest::~Guest()
{
	unwatch_close();
	// The record is left pointing at the router, which from now on does
	// nothing: the library may be unloaded already.
	if (taking_disable_)
		disabling = Disabling();
}

void Guest::set_on_close(void (*on_close)(void *), void *data)
{
	on_close_ = on_close;
	on_close_data_ = data;
}

void Guest::set_on_key(bool (*on_key)(int, void *), void *data)
{
	on_key_ = on_key;
	on_key_data_ = data;
}

void Guest::set_on_disable(void (*on_disable)(void *), void *data)
{
	taking_disable_ = true;
	disabling = {on_disable, data};
	vp_->disable_plugin = disable_request;
}

template <class Call> void Guest::call(Call &&c)
{
	if (x_failed_)
		return;
	Binding before = Binding::current();
	set_x_error_trap();
	if (unseen_) {
		// Nothing current, and the plug-in's context kept as it was for
		// the calls that are seen.
		const Binding none;
		if (!(before == none))
			none.make_current(before);
		c();
		if (!keeps_context_ && !(before == none))
			before.make_current(none);
	} else {
		if (!(before == *mine_))
			mine_->make_current(before);
		c();
		*mine_ = Binding::current();
	}
	if (!unseen_ && !keeps_context_ && !(before == *mine_))
		before.make_current(*mine_);
	std::string error;
	if (end_x_error_trap(error) && !quiet_) {
		// Once: what follows from the same fault is no news. Switched off
		// as a plug-in asks to be, from the host's main loop; till then
		// nothing more is called but its cleanup.
		const char *program = g_get_prgname();
		std::fprintf(stderr, "%s%s%s: X error %s; the plug-in is switched off\n", program ? program : "",
		             program ? ": " : "", vp_->filename ? vp_->filename : vp_->description, error.c_str());
		x_failed_ = true;
		if (vp_->disable_plugin)
			vp_->disable_plugin(vp_);
	}
}

void Guest::init()
{
	// Read when SDL starts its video: the class that window managers and
	// task bars group the window by, in place of the host program's name.
	// Set for the process and never taken back, as other threads may read
	// the environment at any time.
	setenv("SDL_VIDEO_X11_WMCLASS", "Quorvale", 0);
	// SDL 2 natively on Wayland (sdl12-compat, where the user asked for
	// SDL_VIDEODRIVER=wayland) draws its decorations through libdecor,
	// whose preferred plug-in on recent releases is GTK 3's: loaded into a
	// process that runs GTK+ 2 it hangs it. Without libdecor, SDL asks the
	// compositor for decorations of its own (KDE's, for one); a user's
	// choice of this setting stands.
	if (void *gtk2 = dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
		dlclose(gtk2);
		setenv("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR", "0", 0);
	}
	x_failed_ = false;
	forget_guest_x_error_handler();
	if (vp_->init)
		call([this] { vp_->init(); });
	keep_gl_driver_loaded();
	watch_close();
}

void Guest::cleanup()
{
	unwatch_close();
	// After an X error its cleanup still runs, to close what it opened;
	// what fails in it then was said already.
	quiet_ = x_failed_;
	x_failed_ = false;
	if (vp_->cleanup)
		call([this] { vp_->cleanup(); });
	quiet_ = false;
	// Whatever it leaves current went with its display.
	*mine_ = Binding();
}

void Guest::about()
{
	if (vp_->about)
		call([this] { vp_->about(); });
}

void Guest::configure()
{
	if (vp_->configure)
		call([this] { vp_->configure(); });
}

void Guest::playback_start()
{
	if (vp_->playback_start)
		call([this] { vp_->playback_start(); });
}

void Guest::playback_stop()
{
	if (vp_->playback_stop)
		call([this] { vp_->playback_stop(); });
}

void Guest::render_pcm(gint16 pcm[2][512])
{
	if (vp_->render_pcm)
		call([&] { vp_->render_pcm(pcm); });
}

void Guest::render_freq(gint16 freq[2][256])
{
	if (vp_->render_freq)
		call([&] { vp_->render_freq(freq); });
}

void Guest::keep_context(bool keep)
{
	keeps_context_ = keep;
}

void Guest::set_unseen(bool unseen)
{
	unseen_ = unseen;
}

void Guest::with_context(void (*fn)(void *), void *data)
{
	call([&] { fn(data); });
}

bool Guest::push_key(int sdl_key)
{
	Sdl sdl(vp_->handle);
	if (!sdl.push_event)
		return false;
	SDL_Event event = {};
	event.type = SDL_KEYDOWN;
	event.key.state = SDL_PRESSED;
	event.key.keysym.sym = static_cast<SDLKey>(sdl_key);
	return sdl.push_event(&event) == 0;
}

// Installed after the plug-in's init, which starts SDL and with it a
// filter-less event queue.
void Guest::watch_close()
{
	Sdl sdl(vp_->handle);
	if (!sdl.set_filter || (!on_close_ && !on_key_))
		return;
	SDL_EventFilter current = sdl.get_filter();
	watch.previous = current == close_filter ? nullptr : current;
	watch.data = on_close_data_;
	watch.on_close = on_close_;
	watch.key_data = on_key_data_;
	watch.on_key = on_key_;
	sdl.set_filter(close_filter);
	watching_ = true;
}

void Guest::unwatch_close()
{
	if (!watching_)
		return;
	watching_ = false;
	watch.on_close = nullptr;
	watch.on_key = nullptr;
	Sdl sdl(vp_->handle);
	if (sdl.set_filter && sdl.get_filter() == close_filter)
		sdl.set_filter(watch.previous);
}

} // namespace qvl
