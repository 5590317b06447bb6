// SPDX-License-Identifier: GPL-2.0-or-later
// X servers, window managers, compositors and their windows (support.h, "X servers").
#include "support.h"

// Before Xlib, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <glib.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvltest {

bool display_answers(const char *display)
{
	Display *d = XOpenDisplay(display);
	if (!d)
		return false;
	XCloseDisplay(d);
	return true;
}

namespace {

int (*default_x_error)(Display *, XErrorEvent *);

// Windows come and go while they are looked through (a window manager's
// frames, other programs' windows on a shared server, a program that ends);
// one gone is simply not there, not a reason to exit. A window asked for
// its pixels may also be gone (BadDrawable) or no longer shown (BadMatch)
// by the time the request reaches the server. Xlib's own handler would end
// the test program at once, leaving its children running.
int ignore_gone_windows(Display *d, XErrorEvent *e)
{
	if (e->error_code == BadWindow || e->error_code == BadDrawable ||
	    (e->error_code == BadMatch && e->request_code == X_GetImage))
		return 0;
	return default_x_error(d, e);
}

// Put in place before every look: SDL and GDK set handlers of their own
// when they start, and the one found is kept for the other errors.
void tolerate_gone_windows()
{
	int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(ignore_gone_windows);
	if (previous != ignore_gone_windows)
		default_x_error = previous;
}

void walk_windows(Display *x, Window w, Atom wm_pid, pid_t pid, const char *title, std::vector<Window> &out)
{
	Atom type;
	int format;
	unsigned long items, left;
	unsigned char *value = nullptr;
	if (XGetWindowProperty(x, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &value) ==
	        Success &&
	    value) {
		bool ours = items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long *>(value)) == pid;
		XFree(value);
		if (ours && window_title(x, w) == title)
			out.push_back(w);
	}
	Window root, parent, *children = nullptr;
	unsigned n = 0;
	if (XQueryTree(x, w, &root, &parent, &children, &n)) {
		for (unsigned i = 0; i < n; i++)
			walk_windows(x, children[i], wm_pid, pid, title, out);
		if (children)
			XFree(children);
	}
}

} // namespace

std::vector<Window> x_windows(Display *x, pid_t pid, const char *title)
{
	tolerate_gone_windows();
	std::vector<Window> out;
	walk_windows(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WM_PID", False), pid, title, out);
	return out;
}

OwnWindows own_windows(const char *title)
{
	OwnWindows n;
	Display *x = XOpenDisplay(nullptr);
	if (!x) {
		ADD_FAILURE() << "no X server (DISPLAY)";
		return n;
	}
	for (Window w : x_windows(x, getpid(), title)) {
		n.existing++;
		XWindowAttributes a;
		n.shown += XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
	}
	XCloseDisplay(x);
	return n;
}

namespace {
// The first window of `pid` titled `title`, or 0.
Window find_window(Display *d, int pid, const char *title)
{
	std::vector<Window> found = x_windows(d, pid, title);
	return found.empty() ? 0 : found[0];
}
} // namespace

bool has_window(const char *display, int pid, const char *title)
{
	Display *d = XOpenDisplay(display);
	if (!d)
		return false;
	bool found = find_window(d, pid, title) != 0;
	XCloseDisplay(d);
	return found;
}

bool window_shows_at(const char *display, int pid, const char *title, int x, int y)
{
	tolerate_gone_windows();
	Display *d = XOpenDisplay(display);
	if (!d)
		return false;
	bool shows = false;
	Window w = find_window(d, pid, title);
	XWindowAttributes attributes;
	if (w && XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable &&
	    x < attributes.width && y < attributes.height) {
		if (XImage *image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap)) {
			shows = (XGetPixel(image, 0, 0) & 0xffffff) != 0;
			XDestroyImage(image);
		}
	}
	XCloseDisplay(d);
	return shows;
}

namespace {
// The window a window manager names on the root window as its own.
bool managed(Display *d)
{
	Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), type;
	int format;
	unsigned long n, after;
	unsigned char *data = nullptr;
	bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
	                                &after, &data) == Success && n == 1;
	if (data)
		XFree(data);
	return found;
}

// Whether the window manager shows a window that asks to be shown. A
// window asking too early is never shown, so each probe is given half a
// second, and a new one asks after it, for up to 10 s.
bool maps_windows(Display *d)
{
	for (int probes = 0; probes < 20; probes++) {
		Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0, 0);
		XMapWindow(d, probe);
		XSync(d, False);
		XWindowAttributes a{};
		for (int i = 0; i < 20 && XGetWindowAttributes(d, probe, &a) && a.map_state != IsViewable; i++)
			usleep(25000);
		XDestroyWindow(d, probe);
		XSync(d, False);
		if (a.map_state == IsViewable)
			return true;
	}
	return false;
}
} // namespace

WindowManager::WindowManager(const std::string &display)
{
	Display *d = XOpenDisplay(display.c_str());
	if (!d)
		return;
	pid_t pid = fork();
	if (pid == 0) {
		end_with_test();
		int devnull = open("/dev/null", O_RDWR);
		dup2(devnull, 1);
		dup2(devnull, 2);
		setenv("DISPLAY", display.c_str(), 1);
		execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
		_exit(127);
	}
	pid_ = pid;
	for (int i = 0; i < 400 && pid_ > 0 && !managed(d); i++) {
		usleep(25000);
		if (waitpid(pid_, nullptr, WNOHANG) == pid_)
			pid_ = -1;
	}
	// openbox names itself on the root window early in its start, before
	// it handles the windows that ask to be shown: one shown then could
	// wait for ever (SDL 2 waits for its window's MapNotify without a
	// bound). It is ready once it has shown one.
	if (pid_ > 0 && !(managed(d) && maps_windows(d))) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
	}
	XCloseDisplay(d);
}

WindowManager::~WindowManager()
{
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
	}
}

// The title as a window manager shows it: _NET_WM_NAME, else WM_NAME.
// SDL 2's windows (sdl12-compat's) in a UTF-8 locale type their WM_NAME
// "UTF-8", which XFetchName does not return.
std::string window_title(Display *d, Window w)
{
	tolerate_gone_windows();
	Atom type;
	int format;
	unsigned long n, left;
	unsigned char *data = nullptr;
	std::string text;
	if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
	                       XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &left, &data) == Success &&
	    data) {
		text.assign(reinterpret_cast<char *>(data), n);
		XFree(data);
		if (!text.empty())
			return text;
	}
	char *name = nullptr;
	if (XFetchName(d, w, &name) && name) {
		text = name;
		XFree(name);
	}
	return text;
}


Window find_window(Display *d, Window w, const char *title)
{
	tolerate_gone_windows();
	if (window_title(d, w) == title)
		return w;
	Window root, parent, *children = nullptr;
	unsigned n = 0;
	Window found = 0;
	if (XQueryTree(d, w, &root, &parent, &children, &n)) {
		for (unsigned i = 0; i < n && !found; i++)
			found = find_window(d, children[i], title);
		XFree(children);
	}
	return found;
}

Picture grab_window(Display *d, Window w)
{
	tolerate_gone_windows();
	Picture p;
	XWindowAttributes a;
	if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
		return p;
	XImage *img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
	if (!img)
		return p;
	p.width = a.width;
	p.height = a.height;
	for (int y = 0; y < a.height; y++)
		for (int x = 0; x < a.width; x++) {
			unsigned long px = XGetPixel(img, x, y);
			for (unsigned long mask : {img->red_mask, img->green_mask, img->blue_mask})
				p.rgb.push_back(static_cast<unsigned char>((px & mask) >> __builtin_ctzl(mask)));
		}
	XDestroyImage(img);
	return p;
}

std::string window_class(Display *d, Window w)
{
	tolerate_gone_windows();
	XClassHint hint = {};
	if (!w || !XGetClassHint(d, w, &hint))
		return "";
	std::string c = hint.res_class ? hint.res_class : "";
	XFree(hint.res_name);
	XFree(hint.res_class);
	return c;
}

void close_through_window_manager(Display *d, Window w)
{
	XEvent e = {};
	e.xclient.type = ClientMessage;
	e.xclient.window = w;
	e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
	e.xclient.format = 32;
	e.xclient.data.l[0] = CurrentTime;
	e.xclient.data.l[1] = 2; // from a pager or task bar: the user's own request
	XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
	XFlush(d);
}

Xvfb::Xvfb(const std::vector<std::string> &extra_args)
{
	// Xvfb picks a free display itself and writes its number to -displayfd.
	int fds[2];
	if (pipe(fds) != 0)
		return;
	pid_t pid = fork();
	if (pid == 0) {
		end_with_test();
		close(fds[0]);
		int devnull = open("/dev/null", O_RDWR);
		dup2(devnull, 1);
		dup2(devnull, 2);
		std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
		                                  "1280x1024x24", "-nolisten", "tcp", "-noreset"};
		args.insert(args.end(), extra_args.begin(), extra_args.end());
		std::vector<char *> argv;
		for (auto &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		execvp("Xvfb", argv.data());
		_exit(127);
	}
	close(fds[1]);
	if (pid < 0) {
		close(fds[0]);
		return;
	}
	pid_ = pid;
	std::string number;
	char c;
	while (read(fds[0], &c, 1) == 1 && c != '\n')
		number += c;
	close(fds[0]);
	if (number.empty()) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
		return;
	}
	display_ = ":" + number;
	for (int i = 0; i < 200 && !display_answers(display_.c_str()); i++)
		usleep(25000);
}

Xvfb::~Xvfb()
{
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
	}
}

Weston::Weston(const std::string &x_display, int width, int height)
{
	gchar *program = g_find_program_in_path("weston");
	if (!program) {
		why_ = "weston is not installed (scripts/install-deps.sh installs it)";
		missing_ = true;
		return;
	}
	gchar *dir = g_dir_make_tmp("qvl-weston-XXXXXX", nullptr);
	if (!dir) {
		g_free(program);
		why_ = "no folder for the compositor";
		return;
	}
	dir_ = dir;
	g_free(dir);
	socket_ = "wayland-qvl";
	// A plain grey desktop on every weston release (their default
	// backgrounds differ: a picture, or dark blue), so that what a window
	// shows stands out on the output.
	write_file(dir_ + "/weston.ini", "[shell]\nbackground-image=\nbackground-color=0xff808080\n");
	// Its own runtime folder: the socket, XWayland's and the log, apart
	// from any other compositor on the machine. No idle time: a screen
	// that blanks shows nothing.
	pid_ = spawn({program, "--backend=x11-backend.so", "--xwayland", "--socket=" + socket_,
	              "--width=" + std::to_string(width), "--height=" + std::to_string(height), "--idle-time=0",
	              "--config=" + dir_ + "/weston.ini", "--log=" + dir_ + "/weston.log"},
	             {{"DISPLAY", x_display}, {"XDG_RUNTIME_DIR", dir_}, {"WAYLAND_DISPLAY", std::nullopt},
	              {"WAYLAND_SOCKET", std::nullopt}},
	             dir_ + "/weston.out");
	g_free(program);
	if (pid_ <= 0) {
		why_ = "weston did not start";
		return;
	}
	const std::string line = "xserver listening on display ";
	poll_until(20, [&] {
		std::string text = log();
		size_t at = text.find(line);
		if (at == std::string::npos)
			return waitpid(pid_, nullptr, WNOHANG) == pid_ && (pid_ = 0, true);
		size_t end = text.find_first_not_of(":0123456789", at + line.size());
		if (end == std::string::npos)
			return false;
		xwayland_ = text.substr(at + line.size(), end - at - line.size());
		return true;
	});
	// XWayland starts at the first client and ends with the last one
	// (weston starts it with -terminate): a connection of the fixture's
	// own, the first, starts it and keeps it for the fixture's life, so
	// that no client meets one that is just ending.
	if (ok() && !poll_until(20, [&] { return (keep_ = XOpenDisplay(xwayland_.c_str())) != nullptr; }))
		xwayland_.clear();
	if (!ok())
		why_ = "weston or its XWayland did not start:\n" + log() + read_file(dir_ + "/weston.out");
}

Weston::~Weston()
{
	if (keep_)
		XCloseDisplay(keep_);
	end_child(pid_, SIGTERM);
	if (!dir_.empty())
		std::system(("rm -rf '" + dir_ + "'").c_str());
}

Env Weston::client_env() const
{
	return {{"XDG_RUNTIME_DIR", dir_}, {"WAYLAND_DISPLAY", socket_}, {"DISPLAY", xwayland_}};
}

std::string Weston::log() const
{
	return read_file(dir_ + "/weston.log");
}

} // namespace qvltest
