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

#include <string>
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
		if (!weston->ok() && weston->why() == "weston is not installed")
			GTEST_SKIP() << weston->why() << " (scripts/install-deps.sh installs it)";
		ASSERT_TRUE(weston->ok()) << weston->why();
		screen = XOpenDisplay(xvfb.display().c_str());
		ASSERT_TRUE(screen);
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

	// A key pressed on the Xvfb, whose keyboard is weston's seat: weston
	// hands it to the window it gave the focus to.
	void press(KeySym key)
	{
		// The keyboard's focus on weston's output window: with the focus
		// following the pointer, as the X server starts, weston's x11
		// backend is never told that it has the keyboard.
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
		KeyCode code = XKeysymToKeycode(screen, key);
		XTestFakeKeyEvent(screen, code, True, 0);
		XTestFakeKeyEvent(screen, code, False, 0);
		XSync(screen, False);
	}

	// Where a point of the plug-in's window is on weston's output, which
	// places XWayland's screen on its own 1:1.
	std::pair<int, int> on_output(int x, int y)
	{
		int rx = 0, ry = 0;
		Window child;
		XTranslateCoordinates(xwayland, quorvale(), DefaultRootWindow(xwayland), x, y, &rx, &ry, &child);
		return {rx, ry};
	}
	// A point of the plug-in's window that the player's control window,
	// with its frame, does not cover.
	std::pair<int, int> clear_of_control_window()
	{
		std::vector<Window> control = qvltest::x_windows(xwayland, player, "Quorvale player");
		int left = 0, top = 0, right = 0, bottom = 0;
		if (!control.empty()) {
			XWindowAttributes a;
			Window child;
			XGetWindowAttributes(xwayland, control[0], &a);
			XTranslateCoordinates(xwayland, control[0], DefaultRootWindow(xwayland), 0, 0, &left, &top, &child);
			right = left + a.width + 40, bottom = top + a.height + 40;
			left -= 40, top -= 60;
		}
		for (int y = 20; y < 480; y += 40)
			for (int x = 20; x < 640; x += 40) {
				auto [ox, oy] = on_output(x, y);
				if (ox < left || ox >= right || oy < top || oy >= bottom)
					return {x, y};
			}
		return {320, 240};
	}
	void click_at(int x, int y)
	{
		// The pointer comes to it first, as a user's would: weston's frames
		// take a press as their button's only where the pointer is seen
		// over the button.
		auto [ox, oy] = on_output(x, y);
		XTestFakeMotionEvent(screen, 0, ox - 2, oy, 0);
		XTestFakeMotionEvent(screen, 0, ox, oy, 100);
		XTestFakeButtonEvent(screen, 1, True, 100);
		XTestFakeButtonEvent(screen, 1, False, 100);
		XSync(screen, False);
	}

	std::string home, log;
	qvltest::Xvfb xvfb;
	std::unique_ptr<qvltest::Weston> weston;
	Display *screen = nullptr, *xwayland = nullptr;
	pid_t player = 0;
};

// SDL's own choice on a Wayland desktop is XWayland: the landscape draws,
// f makes it fill the screen and Escape brings the
// window back, and the compositor's close switches the plug-in off while
// the player runs on until it is told to end.
TEST_F(OnWeston, PlayerUnderXWayland)
{
	start({});
	ASSERT_TRUE(poll_until(30, [&] { return qvltest::terrain_pixels(quorvale_picture()) > 500; }))
		<< "no landscape on XWayland:\n" << qvltest::read_file(log);
	EXPECT_TRUE(drawing());
	// Given the focus as a user does, with a click into it; weston tells
	// XWayland where the focus went. Weston places new windows anywhere
	// on its output, so the click goes where the control window is not.
	auto [cx, cy] = clear_of_control_window();
	click_at(cx, cy);
	ASSERT_TRUE(poll_until(10, [&] {
		Window focus;
		int revert;
		XGetInputFocus(xwayland, &focus, &revert);
		return focus == quorvale();
	})) << "the click did not give it the focus " << cx << "," << cy << " -> " << on_output(cx, cy).first << "," << on_output(cx, cy).second << [&]{ Window f; int r; XGetInputFocus(xwayland, &f, &r); char b[64]; snprintf(b, 64, " focus %lx q %lx", f, quorvale()); return std::string(b);}();
	// Fullscreen as seen on the output: the landscape reaches its right
	// side, well beyond where the window was, and is gone from there
	// once Escape put the window back.
	const qvltest::Area beyond{800, 0, 1024, 768};
	press(XK_f);
	EXPECT_TRUE(poll_until(10, [&] { return qvltest::terrain_pixels(output(), beyond) > 500; }))
		<< "f did not make it fill the screen";
	press(XK_Escape);
	EXPECT_TRUE(poll_until(10, [&] { return qvltest::terrain_pixels(output(), beyond) == 0; }))
		<< "Escape did not bring the window back";

	// The close button of the frame weston draws around it: at the right
	// end of its title bar, which lies above the window.
	click_at(640 - 15, -14);
	EXPECT_TRUE(poll_until(20, [&] { return !quorvale(); })) << "the window stayed after the compositor's close";
	EXPECT_EQ(waitpid(player, nullptr, WNOHANG), 0) << "the player ended with the window";
	int status = qvltest::end_child(player, SIGTERM);
	EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << qvltest::read_file(log);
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
