// SPDX-License-Identifier: GPL-2.0-or-later
// The player on a Wayland desktop: a weston of the test's own, its output a
// window on an Xvfb of the test's own, with XWayland. The player as a user
// starts it there: on XWayland, as SDL chooses by itself, and natively on
// Wayland where the user asks SDL for it (SDL_VIDEODRIVER=wayland, which
// SDL 1.2 only has through sdl12-compat over SDL 2).
#include "support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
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
