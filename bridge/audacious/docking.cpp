// SPDX-License-Identifier: GPL-2.0-or-later
// The landscape docked in Audacious's window, or in its own: which one,
// the dock module loaded for the interface's toolkit, the record started
// and stopped with the dock's X window, its keys, and fullscreen, which
// SDL 1.2 can only make of a window of its own.
#include "docking.h"

#include "dock.h"
#include "record.h"
#include "x_error_trap.h"

#include <GL/glx.h>
#include <SDL_keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <libaudcore/hook.h>
#include <libaudcore/mainloop.h>
#include <libaudcore/runtime.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>

namespace qvl {
namespace bridge {

namespace {

enum class State {
	off,     // not enabled
	waiting, // enabled, docked, its window not shown (the record stopped)
	docked,  // drawing in the dock
	away,    // fullscreen in a window of its own, to come back to the dock
	own,     // in a window of its own till the next enable
};

State state = State::off;
unsigned long dock_window = 0; // the dock's X window while it is shown
// Read on SDL's event thread: the keys that bring the landscape back.
std::atomic<bool> coming_back_on_keys{false};
QueuedFunc come_back_later;

// The depth SDL asks for, in bits; a visual with none leaves the
// landscape drawn without hidden surfaces.
constexpr int depth_bits = 16;

void set_state(State s)
{
	state = s;
	coming_back_on_keys = s == State::away;
}

// A failure that moves the landscape to its own window: one line.
void to_own_window(const std::string &why)
{
	AUDERR("Quorvale: %s; the landscape opens in a window of its own\n", why.c_str());
	stop();
	set_state(State::own);
	start(0);
}

// The dock's X window as the X server has it: its visual's depth buffer,
// and where its middle lies on the screen.
struct DockWindow {
	bool known = false;
	int depth = 0;
	int centre_x = 0, centre_y = 0;
};

// The OpenGL depth buffer of an X visual, in bits (0 for none).
// Mesa 25 (Debian 13) keeps what its GLX learnt of a connection, about
// 110 kB on Xvfb, after the connection is closed: each visual is asked once
// per process, so an enable costs nothing. Visual IDs belong to the X
// server, which stays the same for Audacious's life.
int depth_buffer_bits(Display *d, VisualID id)
{
	static std::map<VisualID, int> known;
	if (auto it = known.find(id); it != known.end())
		return it->second;
	XVisualInfo wanted = {};
	wanted.visualid = id;
	int count = 0, gl = 0, depth = 0;
	XVisualInfo *v = XGetVisualInfo(d, VisualIDMask, &wanted, &count);
	if (!v)
		return 0;
	if (count > 0 && glXGetConfig(d, v, GLX_USE_GL, &gl) == 0 && gl)
		glXGetConfig(d, v, GLX_DEPTH_SIZE, &depth);
	XFree(v);
	known[id] = depth;
	return depth;
}

// A window gone meanwhile is an X error, which must not end Audacious
// (Xlib's own handler exits): it is only not known.
DockWindow look_at(unsigned long xid)
{
	DockWindow found;
	Display *d = XOpenDisplay(nullptr);
	if (!d)
		return found;
	set_x_error_trap();
	XWindowAttributes a;
	Window child;
	int x, y;
	if (XGetWindowAttributes(d, xid, &a) && XTranslateCoordinates(d, xid, a.root, 0, 0, &x, &y, &child)) {
		found.known = true;
		found.centre_x = x + a.width / 2;
		found.centre_y = y + a.height / 2;
		found.depth = depth_buffer_bits(d, XVisualIDFromVisual(a.visual));
	}
	XSync(d, False);
	std::string error;
	if (end_x_error_trap(error))
		found = DockWindow();
	XCloseDisplay(d);
	return found;
}

void start_in_dock()
{
	DockWindow w = look_at(dock_window);
	if (!w.known)
		return to_own_window("the dock's X window cannot be found");
	if (w.depth < depth_bits)
		return to_own_window("the dock's X visual has no OpenGL depth buffer");
	set_state(State::docked);
	if (!start(dock_window))
		to_own_window("the landscape could not start in the dock");
}

// SDL 1.2 cannot make a window it did not make fullscreen: the record is
// restarted in a window of its own, its middle where the dock's is (so on
// the dock's monitor, where the record puts its fullscreen), and handed
// the f that takes it there.
void go_fullscreen()
{
	DockWindow w = look_at(dock_window);
	stop();
	set_state(State::away);
	std::string place = std::to_string(w.centre_x - 320) + "," + std::to_string(w.centre_y - 240);
	if (start(0, w.known ? place.c_str() : nullptr))
		push_key(SDLK_f);
	else
		start_in_dock();
}

void come_back()
{
	if (state != State::away)
		return;
	stop();
	set_state(State::waiting);
	if (dock_window)
		start_in_dock();
}

// From SDL's event thread, in the record's own window while away: the f
// or Escape that leaves fullscreen brings the landscape back to the dock.
bool leaves_fullscreen(int key)
{
	if (!coming_back_on_keys || (key != SDLK_f && key != SDLK_ESCAPE))
		return false;
	come_back_later.queue(come_back);
	return true;
}

void shown(unsigned long xid, int, int)
{
	dock_window = xid;
	if (state == State::waiting)
		start_in_dock();
}

void gone()
{
	dock_window = 0;
	if (state == State::docked) {
		stop();
		set_state(State::waiting);
	}
}

void key(int sdl_key)
{
	if (state == State::docked) {
		if (sdl_key == SDLK_f)
			go_fullscreen();
		else
			push_key(sdl_key);
	} else if (state == State::away && (sdl_key == SDLK_f || sdl_key == SDLK_ESCAPE)) {
		come_back();
	}
}

void cannot(const char *why)
{
	AUDERR("Quorvale: %s; the landscape opens in a window of its own\n", why);
}

const qvl_dock_events events = {shown, gone, key, cannot};

// Each toolkit's module, loaded once and kept: the widgets it made hold
// its code in their signal handlers.
qvl_dock_new_widget_fn module(Toolkit toolkit, std::string &error)
{
	static qvl_dock_new_widget_fn loaded[2];
	int i = toolkit == Toolkit::gtk ? 0 : 1;
	if (loaded[i])
		return loaded[i];
	std::string path = library_folder() + (toolkit == Toolkit::gtk ? "/dock_gtk.so" : "/dock_qt.so");
	void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		error = std::string("cannot load its dock: ") + dlerror();
		return nullptr;
	}
	loaded[i] = reinterpret_cast<qvl_dock_new_widget_fn>(dlsym(handle, QVL_DOCK_NEW_WIDGET));
	if (!loaded[i]) {
		error = path + " has no " QVL_DOCK_NEW_WIDGET;
		dlclose(handle);
	}
	return loaded[i];
}

} // namespace

bool dock_enable(void (*disable)())
{
	if (!qvl::bridge::enable(disable))
		return false;
	watch_keys(leaves_fullscreen);
	dock_window = 0;
	// Without an interface no one asks for a widget.
	if (aud_get_bool(config_section, own_window_key) || aud_get_headless_mode()) {
		set_state(State::own);
		start(0);
	} else {
		set_state(State::waiting);
	}
	return true;
}

void dock_disable()
{
	come_back_later.stop();
	qvl::bridge::disable();
	set_state(State::off);
	dock_window = 0;
}

// The interface takes the dock item away, and with it the dock's window
// (the record stops, gone), then asks for the widget anew (dock_widget).
void dock_choice_changed(PluginHandle *self)
{
	if (state == State::off)
		return;
	const bool own = aud_get_bool(config_section, own_window_key);
	if (own == (state == State::own))
		return;
	come_back_later.stop();
	hook_call("dock plugin disabled", self);
	stop();
	dock_window = 0;
	if (own) {
		set_state(State::own);
		start(0);
	} else {
		// The record starts in the dock once it is shown.
		set_state(State::waiting);
	}
	hook_call("dock plugin enabled", self);
}

void *dock_widget(Toolkit toolkit)
{
	// An interface that was given a widget once may need a stand-in while
	// the landscape draws in its own window (dock.h).
	static bool gave[2];
	bool &given = gave[toolkit == Toolkit::gtk ? 0 : 1];
	std::string error;
	if (state == State::own) {
		qvl_dock_new_widget_fn new_widget = given ? module(toolkit, error) : nullptr;
		return new_widget ? new_widget(nullptr) : nullptr;
	}
	// Also while away in fullscreen: a new interface's dock is where
	// Escape brings the landscape back to.
	if (state != State::waiting && state != State::away)
		return nullptr;
	qvl_dock_new_widget_fn new_widget = module(toolkit, error);
	void *widget = new_widget ? new_widget(&events) : nullptr;
	if (!widget) {
		if (!new_widget)
			AUDERR("Quorvale %s; the landscape opens in a window of its own\n", error.c_str());
		set_state(State::own);
		start(0);
		return dock_widget(toolkit);
	}
	given = true;
	return widget;
}

} // namespace bridge
} // namespace qvl
