// SPDX-License-Identifier: GPL-2.0-or-later
#include "record.h"

#include "delivery.h"
#include "downmix.h"
#include "guest.h"
#include "vis_host.h"

#include <libaudcore/interface.h>
#include <libaudcore/runtime.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace qvl {
namespace bridge {

namespace {

// Loaded once and kept for the life of the process: an About box or a
// settings dialog the record opened may outlive a disable, and its signal
// handlers live in the library.
VisPlugin *record = nullptr;
// Every call into the record goes through it.
std::unique_ptr<Guest> guest;
// Present only while the record is enabled.
std::unique_ptr<Delivery> delivery;
// Between a start and its stop.
bool running = false;
void (*disable_request)() = nullptr;
bool (*key_watch)(int) = nullptr;

std::string library_path()
{
	const char *path = std::getenv(library_variable);
	return path && *path ? path : QVL_INSTALLED_PLUGIN;
}

void on_disable_request(VisPlugin *)
{
	if (disable_request)
		disable_request();
}

// A library that cannot be loaded is shown to the user, who asked for what
// needs it; Audacious writes what it shows to its log as well (and only
// there when it runs without an interface).
bool load()
{
	if (record)
		return true;
	std::string error;
	record = load_vis_plugin(library_path(), 0, on_disable_request, error);
	if (!record) {
		std::string text = "Quorvale cannot start: " + error + " (" + library_variable +
		                   " names another path for libqvl.so)";
		aud_ui_show_error(text.c_str());
		return false;
	}
	guest = std::make_unique<Guest>(record);
	guest->set_on_close([](void *) { on_disable_request(nullptr); }, nullptr);
	guest->set_on_key([](int key, void *) { return key_watch && key_watch(key); }, nullptr);
	return true;
}

// A variable set around the record's init only, and given back as it was:
// the record's SDL reads it there, and nothing else in Audacious should.
class ScopedEnv {
public:
	ScopedEnv(const char *name, const char *value) : name_(name)
	{
		if (const char *old = std::getenv(name))
			old_ = old, had_ = true;
		setenv(name, value, 1);
	}
	~ScopedEnv()
	{
		if (had_)
			setenv(name_, old_.c_str(), 1);
		else
			unsetenv(name_);
	}
	ScopedEnv(const ScopedEnv &) = delete;
	ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
	const char *name_;
	std::string old_;
	bool had_ = false;
};

// Whether the record's SDL opened its window: SDL 1.2 has its surface
// from then on. A record without SDL 1.2 is taken at its word.
bool has_window()
{
	using Surface = void *(*)();
	auto surface = reinterpret_cast<Surface>(dlsym(record->handle, "SDL_GetVideoSurface"));
	return !surface || surface();
}

// The record's dialogs are GTK+ 2. Under Audacious's GTK interface GTK is
// running already and this changes nothing; under its Qt interface GTK is
// started here, and its windows are served by the GLib main loop that Qt
// runs on. GTK 3 in the same process (a Qt theme may bring it) would clash
// with GTK+ 2, so then the dialogs stay shut.
bool gtk_ready()
{
	static int ready = -1;
	if (ready < 0) {
		if (void *gtk3 = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
			dlclose(gtk3);
			AUDERR("Quorvale cannot show its GTK+ 2 windows beside GTK 3\n");
			ready = 0;
		} else {
			using Init = int (*)(int *, char ***);
			auto init = reinterpret_cast<Init>(dlsym(record->handle, "gtk_init_check"));
			ready = init && init(nullptr, nullptr);
			if (!ready)
				AUDERR("Quorvale cannot start GTK for its windows\n");
		}
	}
	return ready;
}

} // namespace

bool enable(void (*disable)())
{
	disable_request = disable;
	if (!load())
		return false;
	// Constructed here, on the thread that renders: FFTW plans in the
	// constructor.
	delivery = std::make_unique<Delivery>(*guest, record);
	return true;
}

bool start(unsigned long xid, const char *position)
{
	if (!delivery || running)
		return running;
	if (position) {
		ScopedEnv place("SDL_VIDEO_WINDOW_POS", position);
		guest->init();
	} else if (xid) {
		// SDL 1.2 draws into the window SDL_WINDOWID names; sdl12-compat
		// takes a window it did not make for OpenGL only when told so.
		ScopedEnv window("SDL_WINDOWID", std::to_string(xid).c_str());
		ScopedEnv opengl("SDL_VIDEO_FOREIGN_WINDOW_OPENGL", "1");
		guest->init();
	} else {
		guest->init();
	}
	running = true;
	if (!has_window()) {
		stop();
		return false;
	}
	return true;
}

void stop()
{
	if (!running)
		return;
	running = false;
	guest->cleanup();
}

void push_key(int sdl_key)
{
	if (running)
		guest->push_key(sdl_key);
}

void watch_keys(bool (*on_key)(int)) { key_watch = on_key; }

void disable()
{
	stop();
	delivery.reset();
}

std::string library_folder()
{
	std::string path = library_path();
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : path.substr(0, slash);
}

void render(const float *pcm, int channels)
{
	if (!running || channels <= 0 || !delivery->wanted())
		return;
	float stereo[2 * Spectrum::frames];
	to_stereo(pcm, channels, Spectrum::frames, stereo);
	delivery->hand_over(stereo);
}

void *library() { return load() ? record->handle : nullptr; }

void about()
{
	if (load() && record->about && gtk_ready())
		guest->about();
}

void configure()
{
	if (load() && record->configure && gtk_ready())
		guest->configure();
}

} // namespace bridge
} // namespace qvl
