// SPDX-License-Identifier: GPL-2.0-or-later
// The Qt dock module as the bridge uses it, without Audacious: loaded into
// a small Qt application of the test's own on an X server of its own, its
// widget put into a window and shown. What the module reports is held
// against what the X server says of the window, and keys are real key
// presses (XTest) on it.
#include "dock.h"
#include "qt_application.h"
#include "support.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <dlfcn.h>
#include <gtest/gtest.h>
// After Qt's headers, whose names Xlib's macros (KeyPress, Expose) would
// rewrite.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the module reported.
struct Seen {
	int shown = 0, gone = 0;
	bool showing = false;
	unsigned long xid = 0;
	int width = 0, height = 0;
	std::vector<int> keys;
	std::vector<std::string> cannot;
	// Whether the X server still had the window when `gone` came.
	bool there_when_gone = false;
};
Seen seen;
Display *x = nullptr;

// The window's attributes, false once it is gone (an error, not the end
// of the program that Xlib's default handler would make of it).
bool attributes(Display *d, unsigned long w, XWindowAttributes &a)
{
	XErrorHandler before = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
	bool there = XGetWindowAttributes(d, w, &a);
	XSetErrorHandler(before);
	return there;
}

bool exists(Display *d, unsigned long w)
{
	XWindowAttributes a;
	return attributes(d, w, a);
}

bool viewable(Display *d, unsigned long w)
{
	XWindowAttributes a;
	return attributes(d, w, a) && a.map_state == IsViewable;
}

const qvl_dock_events events = {
	[](unsigned long xid, int width, int height) {
		seen.shown++;
		seen.showing = true;
		seen.xid = xid;
		seen.width = width;
		seen.height = height;
	},
	[] {
		seen.gone++;
		seen.showing = false;
		seen.there_when_gone = exists(x, seen.xid);
	},
	[](int key) { seen.keys.push_back(key); },
	[](const char *why) { seen.cannot.push_back(why); },
};

// The Qt application of this process (one test a process), on `display`.
void qt(const std::string &display, const char *platform)
{
	setenv("DISPLAY", display.c_str(), 1);
	setenv("QT_QPA_PLATFORM", platform, 1);
	qvltest::qt_application();
}

// Runs Qt's loop until `done` holds or `seconds` pass; whether it holds.
// The bound is against a hang only.
bool until(double seconds, const std::function<bool()> &done)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (!done()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

// Whether `w` lies inside `top` on the X server.
bool inside(Display *d, unsigned long w, unsigned long top)
{
	while (w && w != top) {
		Window root, parent, *kids = nullptr;
		unsigned n;
		if (!XQueryTree(d, w, &root, &parent, &kids, &n))
			return false;
		if (kids)
			XFree(kids);
		w = parent == root ? 0 : parent;
	}
	return w == top;
}

class DockModule : public ::testing::Test {
protected:
	void start(const std::vector<std::string> &xvfb_args = {}, const char *platform = "xcb")
	{
		qvltest::private_home();
		seen = Seen();
		xvfb = std::make_unique<qvltest::Xvfb>(xvfb_args);
		ASSERT_TRUE(xvfb->ok()) << "Xvfb did not start";
		x = XOpenDisplay(xvfb->display().c_str());
		ASSERT_TRUE(x);
		qt(xvfb->display(), platform);
		top = std::make_unique<QWidget>();
		module = dlopen(QVL_DOCK_QT_MODULE, RTLD_NOW | RTLD_LOCAL);
		ASSERT_TRUE(module) << dlerror();
		new_widget = reinterpret_cast<qvl_dock_new_widget_fn>(dlsym(module, QVL_DOCK_NEW_WIDGET));
		ASSERT_TRUE(new_widget) << "no " << QVL_DOCK_NEW_WIDGET;
	}

	// The module's widget in a window of its own, as a dock of 400x300.
	void show_docked()
	{
		widget = static_cast<QWidget *>(new_widget(&events));
		ASSERT_TRUE(widget) << (seen.cannot.empty() ? "" : seen.cannot[0]);
		put_into(*top);
		ASSERT_TRUE(until(10, [] { return seen.showing; })) << "never shown";
	}

	void put_into(QWidget &window)
	{
		auto *layout = window.layout() ? window.layout() : new QVBoxLayout(&window);
		layout->setContentsMargins(0, 0, 0, 0);
		layout->addWidget(widget);
		window.resize(400, 300);
		window.show();
	}

	void TearDown() override
	{
		// Before the X server goes.
		delete widget;
		widget = nullptr;
		top.reset();
		if (x)
			XCloseDisplay(x);
		x = nullptr;
	}

	std::unique_ptr<qvltest::Xvfb> xvfb;
	void *module = nullptr;
	qvl_dock_new_widget_fn new_widget = nullptr;
	std::unique_ptr<QWidget> top;
	QWidget *widget = nullptr;
};

// Shown: a mapped X window of the dock's size inside the dock's window,
// whose visual OpenGL draws into with a depth buffer (what classic SDL
// will take as it is). Hidden, it is gone while the X server still has it;
// shown again, it comes back; put into another window, as a dock item
// floated, it is shown there; deleted, it is gone before its window.
TEST_F(DockModule, ShownAndGoneWithItsXWindow)
{
	start();
	show_docked();
	EXPECT_EQ(seen.cannot.size(), 0u);
	XWindowAttributes a;
	ASSERT_TRUE(XGetWindowAttributes(x, seen.xid, &a));
	EXPECT_EQ(a.map_state, IsViewable);
	EXPECT_EQ(seen.width, a.width);
	EXPECT_EQ(seen.height, a.height);
	EXPECT_EQ(seen.width, 400) << "not the dock's size";
	EXPECT_EQ(seen.height, 300) << "not the dock's size";
	EXPECT_TRUE(inside(x, seen.xid, top->winId())) << "not inside the dock's window";
	XVisualInfo wanted;
	wanted.visualid = XVisualIDFromVisual(a.visual);
	int n = 0, gl = 0, depth = 0;
	XVisualInfo *info = XGetVisualInfo(x, VisualIDMask, &wanted, &n);
	ASSERT_TRUE(info);
	glXGetConfig(x, info, GLX_USE_GL, &gl);
	glXGetConfig(x, info, GLX_DEPTH_SIZE, &depth);
	XFree(info);
	EXPECT_TRUE(gl) << "no OpenGL in visual 0x" << std::hex << wanted.visualid;
	EXPECT_GE(depth, 16) << "no depth buffer in visual 0x" << std::hex << wanted.visualid;

	SCOPED_TRACE("hidden");
	top->hide();
	EXPECT_TRUE(until(10, [] { return seen.gone == 1; })) << "not gone when hidden";
	EXPECT_TRUE(seen.there_when_gone) << "gone only after its window";
	top->show();
	EXPECT_TRUE(until(10, [] { return seen.shown == 2 && seen.showing; })) << "not shown again";
	EXPECT_TRUE(viewable(x, seen.xid));

	SCOPED_TRACE("floated");
	QWidget floating;
	put_into(floating);
	EXPECT_TRUE(until(10, [&] {
		return seen.showing && viewable(x, seen.xid) && inside(x, seen.xid, floating.winId());
	})) << "not shown in the other window";
	EXPECT_EQ(seen.gone + 1, seen.shown) << "shown and gone out of step";

	SCOPED_TRACE("deleted");
	int gone = seen.gone;
	delete widget;
	widget = nullptr;
	EXPECT_EQ(seen.gone, gone + 1) << "not gone on delete";
	EXPECT_TRUE(seen.there_when_gone) << "gone only after its window";
	XSync(x, False);
	EXPECT_TRUE(until(10, [] { return !exists(x, seen.xid); })) << "its window outlived it";
}

// A key pressed on the dock, with what the bridge is handed for it (0:
// nothing). The dock takes the focus from a click.
struct Key {
	const char *name;
	KeySym key, modifier;
	int sdl;
};

std::ostream &operator<<(std::ostream &os, const Key &k) { return os << k.name; }

class DockKeys : public DockModule, public ::testing::WithParamInterface<Key> {};

TEST_P(DockKeys, ReachTheBridgeAsSdlKeys)
{
	const Key &k = GetParam();
	start();
	show_docked();
	int rx, ry;
	Window child;
	XTranslateCoordinates(x, seen.xid, DefaultRootWindow(x), 200, 150, &rx, &ry, &child);
	XTestFakeMotionEvent(x, 0, rx, ry, 0);
	XTestFakeButtonEvent(x, 1, True, 0);
	XTestFakeButtonEvent(x, 1, False, 0);
	XSync(x, False);
	ASSERT_TRUE(until(10, [] {
		Window focus;
		int revert;
		XGetInputFocus(x, &focus, &revert);
		return focus == seen.xid;
	})) << "the click did not give the dock the focus";
	auto press = [](KeySym sym, bool down) {
		XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), down, 0);
	};
	if (k.modifier)
		press(k.modifier, true);
	press(k.key, true);
	press(k.key, false);
	if (k.modifier)
		press(k.modifier, false);
	// A key of its own after it, so that a key not handed over is seen
	// not to be, rather than waited for.
	press(XK_z, true);
	press(XK_z, false);
	XSync(x, False);
	std::vector<int> expected = {'z'};
	if (k.sdl)
		expected.insert(expected.begin(), k.sdl);
	until(10, [&] { return seen.keys.size() >= expected.size(); });
	EXPECT_EQ(seen.keys, expected) << k.name << ": expected " << k.sdl;
}

INSTANTIATE_TEST_SUITE_P(Keys, DockKeys,
                         ::testing::Values(Key{"f", XK_f, 0, 'f'}, Key{"m", XK_m, 0, 'm'}, Key{"p", XK_p, 0, 'p'},
                                           Key{"Escape", XK_Escape, 0, 27}, Key{"Shift_a", XK_a, XK_Shift_L, 'a'},
                                           Key{"digit7", XK_7, 0, '7'}, Key{"F1", XK_F1, 0, 282},
                                           Key{"Control_m", XK_m, XK_Control_L, 0},
                                           Key{"Shift_only", XK_Shift_L, 0, 0}),
                         [](const ::testing::TestParamInfo<Key> &p) { return std::string(p.param.name); });

// Where Qt has no X window to give, as natively on Wayland: one line for
// Audacious's log, and no widget.
TEST_F(DockModule, OnAnotherPlatformSaysWhyInOneLine)
{
	start({}, "offscreen");
	EXPECT_EQ(new_widget(&events), nullptr);
	ASSERT_EQ(seen.cannot.size(), 1u);
	EXPECT_EQ(seen.cannot[0], "the dock has no X window under Qt's offscreen platform");
	EXPECT_EQ(seen.shown, 0);
}

} // namespace
