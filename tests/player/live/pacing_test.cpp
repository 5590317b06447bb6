// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player under a load it cannot keep up with: a plug-in whose frame is
// slower than the period, a rate above what a frame can take. Its control
// window and the plug-in's windows stay painted and answer keys while the
// deliveries run, and a plug-in's request to be switched off is honoured
// before the next delivery. Each run has an X server of its own, so no
// other test's window can cover the windows it reads.
#include "support.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
// After GoogleTest, whose names Xlib's macros (None) would rewrite.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Text: pixels far darker than any part of the GTK theme's grey background.
// An unpainted window is that grey alone.
int ink(const qvltest::Picture &p)
{
	return qvltest::count_pixels(p, {}, [](const unsigned char *c) { return c[0] < 90 && c[1] < 90 && c[2] < 90; });
}

struct LoadCase {
	const char *name;
	const char *plugin;
	std::vector<std::string> args;
	qvltest::Env env;
	const char *about, *preferences; // the plug-in's window titles
};

std::ostream &operator<<(std::ostream &o, const LoadCase &c)
{
	o << c.name << ":";
	for (const std::string &a : c.args)
		o << " " << a;
	for (const auto &[name, value] : c.env)
		o << " " << name << "=" << value.value_or("");
	return o;
}

class Load : public ::testing::TestWithParam<LoadCase> {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(xvfb.ok());
		x = XOpenDisplay(xvfb.display().c_str());
		ASSERT_TRUE(x);
		int a, b, c, d;
		ASSERT_TRUE(XTestQueryExtension(x, &a, &b, &c, &d)) << "no XTest";
	}

	void TearDown() override
	{
		qvltest::end_child(pid, SIGTERM);
		if (x)
			XCloseDisplay(x);
	}

	// The window titled `title` once it is shown, moved to (left, top)
	// where nothing covers it; 0 when it did not come.
	Window shown(const char *title, int left, int top)
	{
		Window w = 0;
		qvltest::poll_until(20, [&] {
			w = qvltest::find_window(x, DefaultRootWindow(x), title);
			return w && !qvltest::grab_window(x, w).rgb.empty();
		});
		if (w) {
			XMoveWindow(x, w, left, top);
			XSync(x, False);
		}
		return w;
	}

	// Alt and `key` pressed and let go with the focus in `w`, as a user
	// reaches a button by its underlined letter.
	void press_alt(Window w, KeySym key)
	{
		XSetInputFocus(x, w, RevertToPointerRoot, CurrentTime);
		for (auto [sym, down] : {std::pair{XK_Alt_L, true}, {key, true}, {key, false}, {XK_Alt_L, false}})
			XTestFakeKeyEvent(x, XKeysymToKeycode(x, KeySym(sym)), down, CurrentTime);
		XSync(x, False);
	}

	// Polls until the window shows text; the ink last seen.
	int painted(Window w)
	{
		int seen = 0;
		qvltest::poll_until(20, [&] { return (seen = ink(qvltest::grab_window(x, w))) >= 100; });
		return seen;
	}

	qvltest::Xvfb xvfb;
	Display *x = nullptr;
	pid_t pid = 0;
};

TEST_P(Load, WindowsStayPaintedAndAnswer)
{
	const LoadCase &c = GetParam();
	std::string home = qvltest::private_home(), spectra = qvltest::temp_dir() + "/spectra.bin";
	g_unlink(spectra.c_str());
	std::vector<std::string> argv = {QVL_PLAYER, "--plugin", c.plugin, "--no-audio"};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	qvltest::Env env = {{"DISPLAY", xvfb.display()}, {"HOME", home}, {"QVL_SPY_OUT", spectra}};
	env.insert(env.end(), c.env.begin(), c.env.end());
	pid = qvltest::spawn(argv, env, qvltest::temp_dir() + "/player.log");
	ASSERT_GT(pid, 0);

	// The landscape window opens over the control window; beside it, the
	// control window must paint itself while the deliveries run.
	Window control = shown("Quorvale player", 660, 0);
	ASSERT_TRUE(control) << "no control window";
	EXPECT_GE(painted(control), 100) << "the control window shows no text";
	// The time shown goes on: repainted, not painted once.
	qvltest::Picture first = qvltest::grab_window(x, control);
	EXPECT_TRUE(qvltest::poll_until(20, [&] { return qvltest::grab_window(x, control).rgb != first.rgb; }))
		<< "the control window stands still";

	press_alt(control, XK_a);
	Window about = shown(c.about, 660, 300);
	ASSERT_TRUE(about) << "Alt+A opened no \"" << c.about << "\"";
	EXPECT_GE(painted(about), 100) << c.about << " shows no text";

	press_alt(control, XK_c);
	Window preferences = shown(c.preferences, 660, 500);
	ASSERT_TRUE(preferences) << "Alt+C opened no \"" << c.preferences << "\"";
	EXPECT_GE(painted(preferences), 100) << c.preferences << " shows no text";

	if (std::string(c.plugin) == QVL_SPY_PLUGIN) {
		size_t before = qvltest::read_file(spectra).size();
		EXPECT_TRUE(qvltest::poll_until(20, [&] { return qvltest::read_file(spectra).size() > before; }))
			<< "the deliveries stopped";
	}
	// A signal to quit is still heard: the run ends itself, with 128 + the
	// signal.
	int status = qvltest::end_child(pid, SIGTERM);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(Cases, Load, ::testing::Values(
	LoadCase{"quorvale_at_1000", QVL_LIBQVL, {"--rate", "1000"}, {}, "About libqvl", "Quorvale Preferences"},
	LoadCase{"spy_of_20_ms_at_60", QVL_SPY_PLUGIN, {}, {{"QVL_SPY_FRAME_MS", "20"}, {"QVL_SPY_DIALOGS", "1"}},
	         "About Spy", "Spy Preferences"}),
	[](const ::testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.name); });

// A plug-in that takes 20 ms a frame at 60 a second asks to be switched
// off from inside its 10th delivery: that is its last.
TEST(Disable, HonouredBeforeTheNextDelivery)
{
	std::string home = qvltest::private_home(), spectra = qvltest::temp_dir() + "/disable.bin",
	            calls = qvltest::temp_dir() + "/disable.log";
	g_unlink(spectra.c_str());
	g_unlink(calls.c_str());
	qvltest::Run run = qvltest::run_program(
		{QVL_PLAYER, "--plugin", QVL_SPY_PLUGIN, "--no-audio", "--frames", "40"},
		{{"HOME", home}, {"QVL_SPY_OUT", spectra}, {"QVL_SPY_LOG", calls}, {"QVL_SPY_FRAME_MS", "20"},
		 {"QVL_SPY_DISABLE_AT", "10"}});
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(qvltest::read_file(spectra).size() / 1024, 10u) << "deliveries rendered";
	EXPECT_EQ(qvltest::filled_lines(qvltest::read_file(calls)),
	          (std::vector<std::string>{"init", "playback_start", "disable_plugin", "playback_stop", "cleanup"}));
}

} // namespace
