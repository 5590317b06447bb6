// The host's side of each call into a plug-in: its OpenGL context made
// current around the call, and its SDL window's close request watched.
#include "guest.h"

#include "gl_driver.h"

#include <GL/glx.h>
#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace qvl {

// What a thread has current: the context and the drawables it draws to and
// reads from, on the display they belong to; no context is nothing current.
struct Guest::Binding {
	Display *display = nullptr;
	GLXDrawable draw = None, read = None;
	GLXContext context = nullptr;

	static Binding current()
	{
		return {glXGetCurrentDisplay(), glXGetCurrentDrawable(), glXGetCurrentReadDrawable(),
		        glXGetCurrentContext()};
	}
	bool operator==(const Binding &o) const
	{
		return context == o.context && (!context || (display == o.display && draw == o.draw && read == o.read));
	}
	void make_current() const
	{
		if (context)
			glXMakeContextCurrent(display, draw, read, context);
		else if (Display *d = glXGetCurrentDisplay())
			glXMakeContextCurrent(d, None, None, nullptr);
	}
};

namespace {

// The plug-in's SDL, reached through its own library's dependencies, so
// that a host needs no SDL of its own and a plug-in without SDL 1.2 (or
// with another SDL, whose calls of these names differ) is left alone.
struct Sdl {
	void (*set_filter)(SDL_EventFilter) = nullptr;
	SDL_EventFilter (*get_filter)() = nullptr;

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
	}
};

// The one close request watched, as SDL 1.2 has one window. The filter may
// run on SDL's event thread: what it reads is set before it is installed.
struct Watch {
	std::atomic<void (*)(void *)> on_close{nullptr};
	std::atomic<void *> data{nullptr};
	SDL_EventFilter previous = nullptr;
} watch;

int SDLCALL close_filter(const SDL_Event *event)
{
	if (event->type == SDL_QUIT) {
		if (auto on_close = watch.on_close.load())
			on_close(watch.data.load());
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

void Guest::set_on_disable(void (*on_disable)(void *), void *data)
{
	taking_disable_ = true;
	disabling = {on_disable, data};
	vp_->disable_plugin = disable_request;
}

template <class Call> void Guest::call(Call &&c)
{
	Binding before = Binding::current();
	if (!(before == *mine_))
		mine_->make_current();
	c();
	*mine_ = Binding::current();
	if (!(before == *mine_))
		before.make_current();
}

void Guest::init()
{
	// Read when SDL starts its video: the class that window managers and
	// task bars group the window by, in place of the host program's name.
	// Set for the process and never taken back, as other threads may read
	// the environment at any time.
	setenv("SDL_VIDEO_X11_WMCLASS", "Quorvale", 0);
	if (vp_->init)
		call([this] { vp_->init(); });
	keep_gl_driver_loaded();
	watch_close();
}

void Guest::cleanup()
{
	unwatch_close();
	if (vp_->cleanup)
		call([this] { vp_->cleanup(); });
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

// Installed after the plug-in's init, which starts SDL and with it a
// filter-less event queue.
void Guest::watch_close()
{
	Sdl sdl(vp_->handle);
	if (!sdl.set_filter || !on_close_)
		return;
	SDL_EventFilter current = sdl.get_filter();
	watch.previous = current == close_filter ? nullptr : current;
	watch.data = on_close_data_;
	watch.on_close = on_close_;
	sdl.set_filter(close_filter);
	watching_ = true;
}

void Guest::unwatch_close()
{
	if (!watching_)
		return;
	watching_ = false;
	watch.on_close = nullptr;
	Sdl sdl(vp_->handle);
	if (sdl.set_filter && sdl.get_filter() == close_filter)
		sdl.set_filter(watch.previous);
}

} // namespace qvl
