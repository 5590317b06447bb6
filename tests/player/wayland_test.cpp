// SPDX-License-Identifier: GPL-2.0-or-later
// The player on a Wayland desktop: a weston of the test's own, its output a
// window on an Xvfb of the test's own, with XWayland. The player as a user
// starts it there: on XWayland, as SDL chooses by itself, and natively on
// Wayland where the user asks SDL for it (SDL_VIDEODRIVER=wayland, which
// SDL 1.2 only has through sdl12-compat over SDL 2).
#include "support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using qvltest::Env;
using qvltest::Picture;
using qvltest::poll_until;

class OnWeston : public ::testing::Test {
protected:
	void SetUp() override
	{
		home = qvltest::private_home();
		ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
		weston = std::make_unique<qvltest::Weston>(xvfb.display());
		if (weston->missing())
			GTEST_SKIP() << weston->why();
		ASSERT_TRUE(weston->ok()) << weston->why();
		screen = XOpenDisplay(xvfb.display().c_str());
		ASSERT_TRUE(screen);
		// The Xvfb's keyboard focus on weston's output window, long before
		// any key: weston's x11 backend learns that it has the keyboard from
		// the focus change, and a key right behind that change can be lost.
		Window root = DefaultRootWindow(screen), parent, *kids = nullptr;
		unsigned n = 0;
		XQueryTree(screen, root, &root, &parent, &kids, &n);
		for (unsigned i = 0; i < n; i++) {
			XWindowAttributes a;
			if (XGetWindowAttributes(screen, kids[i], &a) && a.map_state == IsViewable)
				XSetInputFocus(screen, kids[i], RevertToParent, CurrentTime);
		}
		if (kids)
			XFree(kids);
		XSync(screen, False);
	}

	void TearDown() override
	{
		qvltest::end_child(player, SIGKILL);
		if (xwayland)
			XCloseDisplay(xwayland);
		if (screen)
			XCloseDisplay(screen);
	}

	void start(Env env, const std::vector<std::string> &args = {})
	{
		Env with = weston->client_env();
		with.push_back({"HOME", home});
		with.insert(with.end(), env.begin(), env.end());
		std::vector<std::string> argv = {QVL_PLAYER, "--no-audio"};
		argv.insert(argv.end(), args.begin(), args.end());
		log = qvltest::temp_dir() + "/player.log";
		player = qvltest::spawn(argv, with, log);
		ASSERT_GT(player, 0);
	}

	// The wait status once the player ends by itself; a hang is a failure.
	int ended()
	{
		int status = -1;
		bool done = poll_until(60, [&] { return waitpid(player, &status, WNOHANG) == player; });
		if (!done) {
			ADD_FAILURE() << "the player hangs:\n" << qvltest::read_file(log);
			qvltest::end_child(player, SIGKILL);
			return -1;
		}
		player = 0;
		return status;
	}

	// What weston shows: its output, 1:1 at the top left of the Xvfb.
	Picture output() { return qvltest::grab_window(screen, DefaultRootWindow(screen)); }

	// The plug-in's window on XWayland, and its picture.
	Window quorvale()
	{
		if (!xwayland)
			xwayland = XOpenDisplay(weston->xwayland().c_str());
		std::vector<Window> w = xwayland ? qvltest::x_windows(xwayland, player, "Quorvale") : std::vector<Window>();
		return w.empty() ? 0 : w[0];
	}
	Picture quorvale_picture()
	{
		Window w = quorvale();
		return w ? qvltest::grab_window(xwayland, w) : Picture();
	}
	bool drawing()
	{
		Picture first = quorvale_picture();
		return !first.rgb.empty() && poll_until(10, [&] {
			Picture p = quorvale_picture();
			return !p.rgb.empty() && p.rgb != first.rgb;
		});
	}

	// The water of the plug-in's window as weston's output shows it: the
	// one deep blue there (weston's desktop is grey here). Weston places
	// windows where it likes and does not tell XWayland, so the window is
	// found on the output by what it shows. The water reaches the window's
	// sides and bottom; (x, y) is a point well inside it. All -1 when no
	// water is seen.
	struct Water {
		int left = -1, right = -1, bottom = -1, x = -1, y = -1;
	};
	Water water()
	{
		Picture o = output();
		Water w;
		for (int y = 40; y < std::min(o.height, 768); y++)
			for (int x = 0; x < std::min(o.width, 1024); x++) {
				if (!qvltest::is_water(o.at(x, y)))
					continue;
				w.left = w.left < 0 ? x : std::min(w.left, x);
				w.right = std::max(w.right, x + 1);
				w.bottom = std::max(w.bottom, y + 1);
				bool inside = w.x < 0 && x >= 8 && y >= 48 && x + 8 < o.width && y + 8 < o.height;
				for (int dy = -8; inside && dy <= 8; dy += 4)
					for (int dx = -8; inside && dx <= 8; dx += 4)
						inside = qvltest::is_water(o.at(x + dx, y + dy));
				if (inside)
					w.x = x, w.y = y;
			}
		return w;
	}

	// Weston's desktop, grey, seen below its panel: none once a window
	// fills the screen.
	int desktop()
	{
		Picture o = output();
		return qvltest::count_pixels(o, {0, 40, 1024, 768}, [](const unsigned char *p) {
			return p[0] == 0x80 && p[1] == 0x80 && p[2] == 0x80;
		});
	}
	// Focused by a click, f fills the screen (the desktop is gone), drawn
	// natively as the largest 4:3 area of the output, centred: all of
	// weston's 1024x768. Escape brings the 640-wide window back; `w` is its
	// water.
	// With `x_window_fills`, the window on XWayland is then as large as the
	// output: drawn at its size, not a 640x480 one that XWayland's mode
	// emulation has the compositor scale up.
	void fullscreen_and_back(Water &w, bool x_window_fills = false)
	{
		press(XK_f);
		EXPECT_TRUE(poll_until(10, [&] { return desktop() == 0; })) << "f did not make it fill the screen";
		XWindowAttributes a{};
		if (x_window_fills) {
			EXPECT_TRUE(poll_until(10, [&] {
				Window q = quorvale();
				return q && XGetWindowAttributes(xwayland, q, &a) && a.width == 1024 && a.height == 768;
			})) << "the window on XWayland is " << a.width << "x" << a.height << " in fullscreen";
		}
		if (centred) {
			w = water();
			EXPECT_EQ(w.right - w.left, 1024) << "not the output's largest 4:3 area";
			EXPECT_EQ(w.left + w.right, 1024) << "not centred: water from " << w.left << " to " << w.right;
		}
		press(XK_Escape);
		EXPECT_TRUE(poll_until(10, [&] { w = water(); return desktop() > 0 && w.right - w.left == 640; }))
			<< "Escape did not bring the window back: water from " << w.left << " to " << w.right;
	}
	bool centred = false;

	// The window's water found on the output and clicked, and the focus
	// waited for; `w` is the water.
	void focus_by_click(Water &w)
	{
		ASSERT_TRUE(poll_until(30, [&] { return (w = water()).x >= 0; }))
			<< "no water on weston's output:\n" << qvltest::read_file(log);
		click(w.x, w.y);
		ASSERT_TRUE(poll_until(10, [&] {
			Window q = quorvale(), focus = 0;
			int revert;
			if (q)
				XGetInputFocus(xwayland, &focus, &revert);
			return q && focus == q;
		})) << "the click at " << w.x << "," << w.y << " did not give it the focus";
	}

	// Weston's x11 backend follows the pointer only once it has seen it
	// come into its window: the pointer starts inside it, so it is taken
	// out first and brought in.
	void point_at(int x, int y)
	{
		XTestFakeMotionEvent(screen, 0, 1270, 1010, 0);
		XSync(screen, False);
		XTestFakeMotionEvent(screen, 0, x, y, 0);
		XSync(screen, False);
	}
	void click(int x, int y)
	{
		point_at(x, y);
		poll_until(0.2, [] { return false; });
		XTestFakeButtonEvent(screen, 1, True, 0);
		XTestFakeButtonEvent(screen, 1, False, 0);
		XSync(screen, False);
	}
	// A key on the Xvfb's keyboard, which is weston's seat; weston hands it
	// to the window it gave the focus to.
	void press(KeySym key)
	{
		KeyCode code = XKeysymToKeycode(screen, key);
		XTestFakeKeyEvent(screen, code, True, 0);
		XTestFakeKeyEvent(screen, code, False, 0);
		XSync(screen, False);
	}

	std::string home, log;
	qvltest::Xvfb xvfb;
	std::unique_ptr<qvltest::Weston> weston;
	Display *screen = nullptr, *xwayland = nullptr;
	pid_t player = 0;
};

// SDL's own choice on a Wayland desktop is XWayland: the landscape draws
// there and keeps drawing, and the player ends when it is told to.
TEST_F(OnWeston, PlayerUnderXWayland)
{
	start({});
	ASSERT_TRUE(poll_until(30, [&] { return qvltest::terrain_pixels(quorvale_picture()) > 500; }))
		<< "no landscape on XWayland:\n" << qvltest::read_file(log);
	EXPECT_TRUE(drawing());
	int status = qvltest::end_child(player, SIGTERM);
	EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << qvltest::read_file(log);
}

// As a user acts on it there: a click gives it the focus, and the close
// button of the frame weston draws switches the plug-in off while the
// player runs on.
TEST_F(OnWeston, PlayerUnderXWaylandFocusAndClose)
{
	start({});
	Water w;
	ASSERT_NO_FATAL_FAILURE(focus_by_click(w));
	centred = true;
	fullscreen_and_back(w);

	// The close button: at the right end of the title bar above the window,
	// once weston has put the window where it stays (weston 14 may place
	// it anew after it first showed).
	ASSERT_TRUE(poll_until(10, [&] {
		Water before = water();
		poll_until(0.3, [] { return false; });
		w = water();
		return w.right > 0 && w.right == before.right && w.bottom == before.bottom;
	})) << "the window does not stay in one place";
	click(w.right - 15, w.bottom - 480 - 14);
	EXPECT_TRUE(poll_until(20, [&] { return !quorvale(); })) << "the window stayed after the close button";
	EXPECT_EQ(waitpid(player, nullptr, WNOHANG), 0) << "the player ended with the window";
}

// Under XWayland with sdl12-compat too (where the system's SDL 1.2 is the
// classic one; else the test above runs on it): fullscreen fills the
// output with a window of its size, the picture centred in it.
TEST_F(OnWeston, PlayerUnderXWaylandSdl12CompatFullscreen)
{
	if (!*QVL_SDL12_COMPAT_LIB)
		GTEST_SKIP() << "the system's SDL 1.2 is sdl12-compat: PlayerUnderXWaylandFocusAndClose runs on it";
	start({{"LD_LIBRARY_PATH", QVL_SDL12_COMPAT_LIB}});
	Water w;
	ASSERT_NO_FATAL_FAILURE(focus_by_click(w));
	centred = true;
	fullscreen_and_back(w, true);
}

// Natively on Wayland, in fullscreen, the picture fills the output's
// largest 4:3 area, centred, by the size SDL gives the window, not by what
// GLX or Xlib (which know nothing of it) would say.
TEST_F(OnWeston, PlayerNativeFullscreenCentred)
{
	Env env = {{"SDL_VIDEODRIVER", "wayland"}};
	if (*QVL_SDL12_COMPAT_LIB)
		env.push_back({"LD_LIBRARY_PATH", QVL_SDL12_COMPAT_LIB});
	start(env);
	Water w;
	ASSERT_TRUE(poll_until(30, [&] { return (w = water()).x >= 0; }))
		<< "no water on weston's output:\n" << qvltest::read_file(log);
	click(w.x, w.y);
	centred = true;
	fullscreen_and_back(w);
}

// Natively on Wayland, asked for by the user: the landscape shows on the
// compositor's output, the run ends when its frames are done (libdecor's
// decorations in a GTK+ 2 process, whatever plug-ins it has), and the last
// frame is saved.
TEST_F(OnWeston, PlayerNativeOnWayland)
{
	Env env = {{"SDL_VIDEODRIVER", "wayland"}};
	if (*QVL_SDL12_COMPAT_LIB)
		env.push_back({"LD_LIBRARY_PATH", QVL_SDL12_COMPAT_LIB});
	std::string shot = qvltest::temp_dir() + "/last.png";
	start(env, {"--frames=300", "--screenshot=" + shot});
	Picture seen;
	EXPECT_TRUE(poll_until(30, [&] {
		seen = output();
		return qvltest::terrain_pixels(seen) > 500 || waitpid(player, nullptr, WNOHANG) != 0;
	}) && qvltest::terrain_pixels(seen) > 500)
		<< "no landscape on the compositor's output:\n" << qvltest::read_file(log);
	EXPECT_FALSE(quorvale()) << "drawn on XWayland, not natively";
	int status = ended();
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		<< "status " << status << "\n" << qvltest::read_file(log);
	Picture last;
	ASSERT_TRUE(qvltest::read_png(shot, last));
	EXPECT_GT(qvltest::terrain_pixels(last), 500);
}

} // namespace
