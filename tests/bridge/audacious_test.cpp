// SPDX-License-Identifier: GPL-2.0-or-later
// Quorvale inside the real Audacious, end to end, in a window of its own:
// enabled and disabled from the remote control, its settings page, beside
// Audacious's own OpenGL visualization, closed by the window manager
// (audacious_session.h).
#include "audacious_session.h"

namespace {

using namespace audtest;
// next start opens it at once.
TEST_F(Audacious, GtkInterfaceFromEnableToQuit)
{
	SCOPED_TRACE("first start");
	start("--gtk");
	EXPECT_FALSE(audtool({"plugin-is-enabled", "quorvale"})) << "a fresh config enabled it already";
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	expect_green_terrain(terrain());
	EXPECT_EQ(qvltest::window_class(x, quorvale()), "Quorvale") << "grouped under the host's name";

	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "off"}));
	EXPECT_TRUE(poll_until(30, [&] { return !quorvale(); })) << "the window stayed after a disable";
	EXPECT_TRUE(audtool({"playback-playing"}));
	{
		SCOPED_TRACE("enabled again");
		ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
		expect_green_terrain(terrain());
	}
	EXPECT_EQ(quit(), 0) << log();
	EXPECT_FALSE(quorvale());

	SCOPED_TRACE("second start");
	start("--gtk");
	expect_green_terrain(terrain());
	EXPECT_EQ(quit(), 0) << log();
	EXPECT_FALSE(quorvale());
	expect_clean_log();
}

// The Qt interface runs on GLib's main loop here as well; the window, its
// class and the landscape come the same way.
TEST_F(Audacious, QtInterfaceShowsTerrain)
{
	start("--qt");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	expect_green_terrain(terrain());
	EXPECT_EQ(qvltest::window_class(x, quorvale()), "Quorvale") << "grouped under the host's name";
	EXPECT_EQ(quit(), 0) << log();
	EXPECT_FALSE(quorvale());
	expect_clean_log();
}

// The colour chosen on Audacious's own settings page of the plug-in, under
// the GTK interface (GTK 3 in Audacious 4.4, where the plug-in's own GTK+ 2
// dialog cannot open): a driver plug-in opens the page and sets its spin
// buttons as a user would. The landscape turns red while it plays, and is
// red again after a restart.
TEST_F(Audacious, GtkSettingsPageSetsTheColour)
{
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	expect_green_terrain(terrain());
	ASSERT_TRUE(audtool({"plugin-enable", "audacious_prefs_driver", "on"}));
	Picture p = terrain(red_terrain);
	EXPECT_GT(red_terrain(p), 500) << "the terrain did not take the page's colour\n" << log();
	EXPECT_EQ(green_terrain(p), 0);
	EXPECT_NE(log().find("prefs driver: set Red Green Blue"), std::string::npos) << log();
	ASSERT_TRUE(audtool({"plugin-enable", "audacious_prefs_driver", "off"}));
	EXPECT_EQ(quit(), 0) << log();

	SCOPED_TRACE("after a restart");
	start("--gtk");
	p = terrain(red_terrain);
	EXPECT_GT(red_terrain(p), 500) << "the colour was not kept";
	EXPECT_EQ(green_terrain(p), 0);
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

// A colour the page cannot save (~/.xmms/config a link to a folder):
// Audacious's error window says why, in the system's words, and its log
// has the line; nothing under ~/.xmms changes.
TEST_F(Audacious, GtkSettingsPageSaysWhyASaveFailed)
{
	const std::string dir = root + "/home/.xmms";
	ASSERT_EQ(unlink((dir + "/config").c_str()), 0);
	ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
	ASSERT_EQ(symlink("folder", (dir + "/config").c_str()), 0);
	const auto before = qvltest::tree(dir);
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(audtool({"plugin-enable", "audacious_prefs_driver", "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return shown("Error"); })) << "no message for the user\n" << log();
	EXPECT_NE(log().find("Could not save the settings in ~/.xmms/config: Is a directory"), std::string::npos) << log();
	EXPECT_EQ(quit(), 0) << log();
	EXPECT_EQ(qvltest::listing(qvltest::tree(dir)), qvltest::listing(before));
	expect_clean_log();
}

// Without libqvl.so enabling fails where the user sees it: Audacious
// leaves the plug-in off and shows why, and says so in its log in one line;
// it plays on and quits as usual.
TEST_F(Audacious, MissingLibraryFailsTheEnableVisibly)
{
	env.push_back({"QUORVALE_LIBQVL", root + "/nowhere/libqvl.so"});
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	EXPECT_FALSE(audtool({"plugin-is-enabled", "quorvale"}));
	EXPECT_TRUE(poll_until(30, [&] { return shown("Error"); })) << "no message for the user";
	EXPECT_TRUE(audtool({"playback-playing"}));
	EXPECT_FALSE(quorvale());
	EXPECT_EQ(quit(), 0) << log();
	std::vector<std::string> lines;
	for (auto &line : qvltest::filled_lines(log()))
		if (line.find("no such file") != std::string::npos)
			lines.push_back(line);
	ASSERT_EQ(lines.size(), 1u) << log();
	EXPECT_NE(lines[0].find("Quorvale cannot start: " + root + "/nowhere/libqvl.so: no such file"),
	          std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("QUORVALE_LIBQVL"), std::string::npos) << lines[0];
}

class BesideGlSpectrum : public Audacious, public ::testing::WithParamInterface<Beside> {};

// Audacious's own OpenGL Spectrum Analyzer draws on Audacious's main thread
// with a context of its own, as Quorvale does: both keep drawing, whichever
// came first, and the analyzer also once Quorvale is off and on again.
TEST_P(BesideGlSpectrum, BothKeepDrawing)
{
	const Beside &b = GetParam();
	const char *analyzer = gl_spectrum_title;
	start_beside(b);
	for (const std::string &plugin : b.order()) {
		const char *title = plugin == "quorvale" ? "Quorvale" : analyzer;
		ASSERT_TRUE(audtool({"plugin-enable", plugin, "on"}));
		ASSERT_TRUE(poll_until(30, [&] { return shown(title); })) << title << " did not open";
	}
	// Clear of Quorvale's window and Audacious's own, on a screen without
	// a window manager.
	XMoveWindow(x, window(analyzer), 900, 600);
	EXPECT_TRUE(keeps_drawing("Quorvale"));
	EXPECT_TRUE(keeps_drawing(analyzer));

	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "off"}));
	ASSERT_TRUE(poll_until(30, [&] { return !quorvale(); }));
	EXPECT_TRUE(keeps_drawing(analyzer)) << "with Quorvale switched off";
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(poll_until(30, [&] { return shown("Quorvale"); }));
	EXPECT_TRUE(keeps_drawing("Quorvale")) << "switched on again";
	EXPECT_TRUE(keeps_drawing(analyzer)) << "with Quorvale switched on again";
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

INSTANTIATE_TEST_SUITE_P(Orders, BesideGlSpectrum,
                         ::testing::Values(Beside{"--gtk", "gl-spectrum", false}, Beside{"--gtk", "gl-spectrum", true},
                                           Beside{"--qt", "gl-spectrum-qt", false},
                                           Beside{"--qt", "gl-spectrum-qt", true},
                                           Beside{"--qt", "gl-spectrum-qt", false, true},
                                           Beside{"--qt", "gl-spectrum-qt", true, true}));

class BesideGlSpectrumOnWayland : public Audacious, public ::testing::WithParamInterface<bool> {};

// Audacious's Qt interface natively on Wayland, where Qt's OpenGL is EGL and
// Quorvale's window is on XWayland, beside the analyzer in either order: no
// abort, Quorvale keeps drawing, and the analyzer shows on the compositor's
// output (its black field, which nothing else there has) and changes.
TEST_P(BesideGlSpectrumOnWayland, BothKeepDrawing)
{
	bool quorvale_first = GetParam();
	qvltest::Weston weston(xvfb.display());
	if (weston.missing())
		GTEST_SKIP() << weston.why();
	ASSERT_TRUE(weston.ok()) << weston.why();
	env.push_back({"QT_QPA_PLATFORM", "wayland"});
	// Weston's output, 1:1 on the Xvfb; Quorvale's window is on XWayland.
	OnXWayland on(x, env, weston);
	ASSERT_TRUE(x);
	Display *output = on.output;
	// The analyzer's black, below weston's panel.
	auto analyzer = [&] {
		Picture p = qvltest::grab_window(output, DefaultRootWindow(output));
		int black = qvltest::count_pixels(p, {0, 40, 1024, 768}, [](const unsigned char *c) {
			return c[0] < 8 && c[1] < 8 && c[2] < 8;
		});
		return std::make_pair(black, p);
	};
	start("--qt");
	std::vector<std::string> order = {"quorvale", "gl-spectrum-qt"};
	if (!quorvale_first)
		std::swap(order[0], order[1]);
	for (auto &plugin : order) {
		ASSERT_TRUE(audtool({"plugin-enable", plugin, "on"}));
		if (plugin == "quorvale")
			ASSERT_TRUE(poll_until(30, [&] { return shown("Quorvale"); })) << "Quorvale did not open\n" << log();
		else
			ASSERT_TRUE(poll_until(30, [&] { return analyzer().first > 5000; }))
				<< "the analyzer did not show\n" << log();
	}
	EXPECT_TRUE(keeps_drawing("Quorvale"));
	Picture first = analyzer().second;
	EXPECT_TRUE(poll_until(20, [&] { return analyzer().second.rgb != first.rgb; })) << "nothing changes on the output";
	EXPECT_TRUE(audtool({"playback-playing"})) << log();
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

INSTANTIATE_TEST_SUITE_P(Orders, BesideGlSpectrumOnWayland, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
	                         return std::string(p.param ? "QuorvaleFirst" : "AnalyzerFirst");
                         });

class ClosedByWindowManager : public Audacious, public ::testing::WithParamInterface<const char *> {};

// The window manager's close on the landscape switches Quorvale off, as
// Audacious's own visualizations go with their windows: Audacious plays
// on, and enabling it again opens a new window.
TEST_P(ClosedByWindowManager, SwitchesTheVisualizationOff)
{
	qvltest::WindowManager manager(xvfb.display());
	ASSERT_TRUE(manager.ok()) << "openbox did not start";
	start(GetParam());
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(poll_until(30, [&] { return shown("Quorvale"); }));
	qvltest::close_through_window_manager(x, quorvale());
	EXPECT_TRUE(poll_until(30, [&] { return !quorvale() && !audtool({"plugin-is-enabled", "quorvale"}); }))
		<< "still enabled, or its window still there";
	EXPECT_TRUE(audtool({"playback-playing"}));
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return shown("Quorvale"); })) << "no window after enabling again";
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

INSTANTIATE_TEST_SUITE_P(Interfaces, ClosedByWindowManager, ::testing::Values("--gtk", "--qt"));

class FreshSettingsPage : public Audacious, public ::testing::WithParamInterface<const char *> {};

// Before anything saved the colour (no ~/.xmms/config yet), the page shows
// the colour the landscape is drawn in, the defaults; a change of one field
// keeps the other two as they were shown, on the page, in the file and
// after a restart. Under both interfaces, by their drivers.
TEST_P(FreshSettingsPage, ShowsTheDefaultsAndKeepsThemOnAChange)
{
	const bool qt = std::string(GetParam()) == "--qt";
#ifndef QVL_QT_PREFS_DRIVER
	if (qt)
		GTEST_SKIP() << "no Qt settings page driver built";
#endif
	const std::string driver = qt ? "audacious_qt_prefs_driver" : "audacious_prefs_driver";
	const std::string config = root + "/home/.xmms/config";
	ASSERT_EQ(unlink(config.c_str()), 0);
	extra_env.push_back({"QVL_PREFS_SET", "Green=0.8"});
	start(GetParam());
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(audtool({"plugin-enable", driver, "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return log().find("prefs driver: then shows") != std::string::npos; })) << log();
	EXPECT_NE(log().find("prefs driver: shows Red 0.65 Green 0.46 Blue 0.14\n"), std::string::npos) << log();
	EXPECT_NE(log().find("prefs driver: set Green\n"), std::string::npos) << log();
	EXPECT_NE(log().find("prefs driver: then shows Red 0.65 Green 0.80 Blue 0.14\n"), std::string::npos) << log();
	ASSERT_TRUE(audtool({"plugin-enable", driver, "off"}));
	EXPECT_EQ(quit(), 0) << log();
	const std::string saved = qvltest::read_file(config);
	EXPECT_NE(saved.find("terrain_clr_1=0.8"), std::string::npos) << saved;

	SCOPED_TRACE("after a restart");
	extra_env = {{"QVL_PREFS_SET", ""}};
	ASSERT_EQ(unlink(log_path().c_str()), 0);
	start(GetParam());
	ASSERT_TRUE(audtool({"plugin-enable", driver, "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return log().find("prefs driver: then shows") != std::string::npos; })) << log();
	EXPECT_NE(log().find("prefs driver: shows Red 0.65 Green 0.80 Blue 0.14\n"), std::string::npos) << log();
	EXPECT_EQ(qvltest::read_file(config), saved) << "the page saved what it only showed";
	ASSERT_TRUE(audtool({"plugin-enable", driver, "off"}));
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

INSTANTIATE_TEST_SUITE_P(Interfaces, FreshSettingsPage, ::testing::Values("--gtk", "--qt"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param + 2); });

} // namespace
