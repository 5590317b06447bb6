// SPDX-License-Identifier: GPL-2.0-or-later
// Fullscreen on the monitor the window is on (see monitors.h).
#include "monitors.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

struct Rect {
	int x = 0, y = 0, width = 0, height = 0;
};

// The monitor chosen on the way into fullscreen, and where the window was,
// to put it back when we moved it ourselves.
struct Placement {
	bool have_monitor = false;
	Rect monitor;
	bool moved_window = false;
	Rect windowed;
	bool resized_picture = false; /* classic SDL's picture window, to the monitor */
	bool have_pointer = false;    /* where the pointer was before classic SDL took it */
	int pointer_x = 0, pointer_y = 0;
	bool moved_top = false;       /* classic SDL's emptied top-level window, onto the monitor */
} placed;

// What SDL says of its X11 window: under classic SDL 1.2 `window` is the
// one drawn into, `wmwindow` the top-level one and `fswindow` the black
// fullscreen one round it; sdl12-compat gives SDL 2's one window for all.
// Classic SDL 1.2's event thread shares the connection, hence the lock.
struct X11 {
	SDL_SysWMinfo info;
	Display *display() const { return info.info.x11.display; }
	void lock() const
	{
		if (info.info.x11.lock_func)
			info.info.x11.lock_func();
	}
	void unlock() const
	{
		if (info.info.x11.unlock_func)
			info.info.x11.unlock_func();
	}
};

bool x11(X11 &x)
{
	SDL_VERSION(&x.info.version);
	return SDL_GetWMInfo(&x.info) == 1 && x.info.subsystem == SDL_SYSWM_X11 && x.info.info.x11.display;
}

bool sdl12_compat()
{
	const SDL_version *v = SDL_Linked_Version();
	return v->major == 1 && v->minor == 2 && v->patch >= 50;
}

// A window manager names its own window on the root, and names it again
// on that window; a stale name from one that has gone does not count.
Window named_window(Display *d, Window w, Atom property)
{
	Atom type;
	int format;
	unsigned long count, left;
	unsigned char *value = nullptr;
	Window named = 0;
	if (XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &value) ==
	        Success &&
	    type == XA_WINDOW && format == 32 && count == 1)
		named = *reinterpret_cast<Window *>(value);
	if (value)
		XFree(value);
	return named;
}

bool window_manager_runs(Display *d)
{
	Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
	Window wm = named_window(d, DefaultRootWindow(d), check);
	if (!wm)
		return false;
	// The window named may be gone: its errors must not reach SDL's handler.
	XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
	bool runs = named_window(d, wm, check) == wm;
	XSync(d, False);
	XSetErrorHandler(previous);
	return runs;
}

// The window's place on the screen, in the root's coordinates.
bool place_of(Display *d, Window w, Rect &place)
{
	XWindowAttributes a;
	Window child;
	if (!XGetWindowAttributes(d, w, &a) ||
	    !XTranslateCoordinates(d, w, a.root, 0, 0, &place.x, &place.y, &child))
		return false;
	place.width = a.width;
	place.height = a.height;
	return true;
}

int overlap(const Rect &a, const XRRMonitorInfo &m)
{
	int w = std::min(a.x + a.width, m.x + m.width) - std::max(a.x, m.x);
	int h = std::min(a.y + a.height, m.y + m.height) - std::max(a.y, m.y);
	return w > 0 && h > 0 ? w * h : 0;
}

// XRandR's monitors (1.5: what the desktop set up, also a monitor made of
// part of one output): the one holding the window's middle, else the one
// it overlaps most.
bool monitor_of(Display *d, const Rect &window, Rect &found)
{
	int event, error, major = 0, minor = 0;
	if (!XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor) ||
	    major * 100 + minor < 105)
		return false;
	int count = 0;
	XRRMonitorInfo *monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
	const int mid_x = window.x + window.width / 2, mid_y = window.y + window.height / 2;
	int best = -1, best_overlap = 0;
	for (int i = 0; i < count; i++) {
		const XRRMonitorInfo &m = monitors[i];
		if (mid_x >= m.x && mid_x < m.x + m.width && mid_y >= m.y && mid_y < m.y + m.height) {
			best = i;
			break;
		}
		if (overlap(window, m) > best_overlap) {
			best = i;
			best_overlap = overlap(window, m);
		}
	}
	if (best >= 0)
		found = {monitors[best].x, monitors[best].y, monitors[best].width, monitors[best].height};
	if (monitors)
		XRRFreeMonitors(monitors);
	return best >= 0;
}

void move_over(Display *d, Window w, const Rect &to)
{
	XMoveResizeWindow(d, w, to.x, to.y, unsigned(to.width), unsigned(to.height));
}

// What a window manager's frame adds round a window at the left, right,
// top and bottom; none without a window manager.
struct Frame {
	long left = 0, right = 0, top = 0, bottom = 0;
};

Frame frame_of(Display *d, Window w)
{
	Frame f;
	Atom type;
	int format;
	unsigned long count = 0, left;
	unsigned char *value = nullptr;
	if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
	                       &format, &count, &left, &value) == Success &&
	    type == XA_CARDINAL && format == 32 && count == 4) {
		const long *e = reinterpret_cast<const long *>(value);
		f = {e[0], e[1], e[2], e[3]};
	}
	if (value)
		XFree(value);
	return f;
}

// A top-level window put with its own top-left corner at (x, y): through
// the window manager where one runs, which places the frame round it
// (StaticGravity: the position is the window's own, not its frame's).
void move_top(Display *d, Window w, int x, int y)
{
	if (!window_manager_runs(d)) {
		XMoveWindow(d, w, x, y);
		return;
	}
	XEvent e{};
	e.xclient.type = ClientMessage;
	e.xclient.window = w;
	e.xclient.message_type = XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False);
	e.xclient.format = 32;
	// The gravity, x and y given, from a normal application.
	e.xclient.data.l[0] = StaticGravity | 1L << 8 | 1L << 9 | 1L << 12;
	e.xclient.data.l[1] = x;
	e.xclient.data.l[2] = y;
	XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// Along one axis: where a window at `at`, `size` long with a frame of
// `before` and `after` round it, lies nearest to that inside a monitor from
// `start`, `length` long; `at` itself where it fits.
int inside(int at, int size, long before, long after, int start, int length)
{
	return std::max(start + int(before), std::min(at, start + length - size - int(after)));
}

// SDL 2's SDL_DisplayMode, laid out as its SDL_video.h has it since 2.0.0
// (its ABI is stable); the plug-in builds against SDL 1.2's headers only.
struct Sdl2DisplayMode {
	Uint32 format;
	int w, h, refresh_rate;
	void *driverdata;
};

// sdl12-compat makes an OpenGL window fullscreen the way that switches
// modes (SDL_WINDOW_FULLSCREEN), at the display mode nearest the window's
// 640x480: where the monitor offers 640x480, as nearly every one does, it
// would be switched to it. Given the display's own mode for its
// fullscreen, SDL 2 switches nothing and the window covers the monitor at
// its size. SDL 2 also minimizes such a window when it loses the focus,
// to give the desktop its mode back: with nothing switched there is
// nothing to give back, and on two monitors the user works on the other
// one while the landscape plays on, so it is told not to (a hint of
// normal priority: SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS set by the user
// stands). Where no SDL 2 is found in the process, SDL's own fullscreen
// stands.
void fullscreen_in_place()
{
	void *sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
	if (!sdl2)
		return;
	auto current_window = reinterpret_cast<void *(*)()>(dlsym(sdl2, "SDL_GL_GetCurrentWindow"));
	auto display_of = reinterpret_cast<int (*)(void *)>(dlsym(sdl2, "SDL_GetWindowDisplayIndex"));
	auto desktop_mode = reinterpret_cast<int (*)(int, Sdl2DisplayMode *)>(dlsym(sdl2, "SDL_GetDesktopDisplayMode"));
	auto set_mode = reinterpret_cast<int (*)(void *, const Sdl2DisplayMode *)>(dlsym(sdl2, "SDL_SetWindowDisplayMode"));
	auto set_hint = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(sdl2, "SDL_SetHint"));
	void *window = current_window && display_of && desktop_mode && set_mode ? current_window() : nullptr;
	const int display = window ? display_of(window) : -1;
	Sdl2DisplayMode mode{};
	if (display >= 0 && desktop_mode(display, &mode) == 0)
		set_mode(window, &mode);
	if (set_hint)
		set_hint("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", "0");
	dlclose(sdl2);
}

// Classic SDL 1.2 reads these when its video starts: XFree86-VidMode (on
// by default, and on every Xorg server) and XRandR (where it was built
// with it and asked to) are what it switches the screen's mode with.
const char *const mode_switches[] = {"SDL_VIDEO_X11_VIDMODE", "SDL_VIDEO_X11_XRANDR"};

} // namespace

// Turned off for the renderer's start only, and the host's environment
// put back as it was after it.
int fullscreen_sdl_init(Uint32 flags)
{
	if (sdl12_compat())
		return SDL_Init(flags);
	constexpr size_t n = sizeof mode_switches / sizeof mode_switches[0];
	std::string saved[n];
	bool had[n];
	for (size_t i = 0; i < n; i++) {
		const char *value = std::getenv(mode_switches[i]);
		had[i] = value != nullptr;
		if (value)
			saved[i] = value;
		setenv(mode_switches[i], "0", 1);
	}
	const int status = SDL_Init(flags);
	for (size_t i = 0; i < n; i++) {
		if (had[i])
			setenv(mode_switches[i], saved[i].c_str(), 1);
		else
			unsetenv(mode_switches[i]);
	}
	return status;
}

void fullscreen_before_toggle(bool entering)
{
	if (entering && sdl12_compat())
		fullscreen_in_place();
	X11 x;
	if (!entering || !x11(x))
		return;
	x.lock();
	// sdl12-compat names no top-level window of its own: its one window is.
	Window top = x.info.info.x11.wmwindow ? x.info.info.x11.wmwindow : x.info.info.x11.window;
	Rect place;
	placed.have_monitor =
	    top && place_of(x.display(), top, place) && monitor_of(x.display(), place, placed.monitor);
	if (placed.have_monitor)
		placed.windowed = place;
	// Classic SDL puts the pointer in the middle of the screen for its
	// fullscreen and leaves it there. Where no window manager gives the
	// keyboard to a window, it goes to the window under the pointer: left
	// there, the window would get no key after the first fullscreen.
	if (!sdl12_compat()) {
		Window root, child;
		int wx, wy;
		unsigned mask;
		placed.have_pointer = XQueryPointer(x.display(), DefaultRootWindow(x.display()), &root, &child,
		                                    &placed.pointer_x, &placed.pointer_y, &wx, &wy, &mask);
	}
	x.unlock();
}

void fullscreen_after_toggle(SDL_Surface *screen, bool entering)
{
	X11 x;
	if (!x11(x))
		return;
	Display *d = x.display();
	const Rect &m = placed.monitor;
	x.lock();
	if (!sdl12_compat()) {
		// Classic SDL 1.2 blanks the screen with its own window and holds the
		// picture's window in it: both go to the monitor, the picture in
		// its middle.
		// The picture's window covers the monitor, so the picture is drawn
		// at its size, and is 640x480 again on the way out; SDL's surface and
		// the monitor's mode stay as they are.
		// The top-level window SDL took the picture out of stays where it
		// was, black in its frame; where it reaches onto another monitor
		// it moves into this one, under the black, and back on the way
		// out.
		const Window top = x.info.info.x11.wmwindow;
		if (entering && placed.have_monitor && screen) {
			move_over(d, x.info.info.x11.fswindow, m);
			move_over(d, x.info.info.x11.window, {0, 0, m.width, m.height});
			placed.resized_picture = true;
			const Rect &w = placed.windowed;
			const Frame f = frame_of(d, top);
			const int to_x = inside(w.x, w.width, f.left, f.right, m.x, m.width);
			const int to_y = inside(w.y, w.height, f.top, f.bottom, m.y, m.height);
			if (top && (to_x != w.x || to_y != w.y)) {
				move_top(d, top, to_x, to_y);
				placed.moved_top = true;
			}
		} else if (!entering && placed.resized_picture && screen) {
			XResizeWindow(d, x.info.info.x11.window, unsigned(screen->w), unsigned(screen->h));
			placed.resized_picture = false;
		}
		if (!entering && placed.moved_top) {
			move_top(d, top, placed.windowed.x, placed.windowed.y);
			placed.moved_top = false;
		}
		if (!entering && placed.have_pointer) {
			XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, placed.pointer_x, placed.pointer_y);
			placed.have_pointer = false;
		}
	} else if (entering) {
		// SDL 2 asked a window manager for fullscreen; where none runs, the
		// window covers the monitor by our hand, above the others.
		if (placed.have_monitor && !window_manager_runs(d)) {
			move_over(d, x.info.info.x11.window, m);
			XRaiseWindow(d, x.info.info.x11.window);
			placed.moved_window = true;
		}
	} else if (placed.moved_window) {
		move_over(d, x.info.info.x11.window, placed.windowed);
		placed.moved_window = false;
	}
	XFlush(d);
	x.unlock();
}

void fullscreen_picture_window(int &width, int &height)
{
	if (placed.resized_picture) {
		width = placed.monitor.width;
		height = placed.monitor.height;
	}
}

void fullscreen_forget()
{
	placed.resized_picture = false;
	placed.have_monitor = false;
	placed.moved_window = false;
	placed.have_pointer = false;
	placed.moved_top = false;
}

bool sdl_window_size(int &width, int &height)
{
	X11 x;
	if (!x11(x))
		return false;
	XWindowAttributes a;
	x.lock();
	bool ok = XGetWindowAttributes(x.display(), x.info.info.x11.window, &a) && a.width > 0 && a.height > 0;
	x.unlock();
	if (ok) {
		width = a.width;
		height = a.height;
	}
	return ok;
}
