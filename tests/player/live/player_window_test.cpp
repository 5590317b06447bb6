// SPDX-License-Identifier: GPL-2.0-or-later
// The player's control window driven in-process with the real plug-in: its
// buttons open the plug-in's windows, its switch starts and stops the
// plug-in, and closing it quits in order.
#include "album.h"
#include "control_window.h"
#include "encoded_sound.h"
#include "player.h"
#include "player_run.h"
#include "support.h"
#include "vis_host.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sndfile.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qvltest::button_labelled;
using qvltest::poll_until;
using qvltest::toplevel_titled;

class ControlWindow : public ::testing::Test {
protected:
	void SetUp() override
	{
		qvltest::private_home();
		ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
		std::string error;
		vp = qvl::load_vis_plugin(QVL_LIBQVL, 0, nullptr, error);
		ASSERT_TRUE(vp) << error;
		playback = std::make_unique<qvl::Playback>(qvl::make_demo_source());
		// SDL's disk driver stands in for a sound card: the sound goes
		// to a file, at about the pace of a device.
		setenv("SDL_AUDIODRIVER", "disk", 1);
		setenv("SDL_DISKAUDIOFILE", (qvltest::temp_dir() + "/sound.raw").c_str(), 1);
		setenv("SDL_DISKAUDIODELAY", "23", 1);
		std::string no_device;
		ASSERT_TRUE(playback->open_audio(no_device)) << no_device;
		player = std::make_unique<qvl::Player>(vp, *playback, qvl::PlayerOptions{});
		window = qvl::create_control_window(*player);
		gtk_widget_show_all(window);
		enable = nullptr;
		for (GtkWidget *w : qvltest::widget_tree(window))
			if (GTK_IS_CHECK_BUTTON(w))
				enable = w;
		ASSERT_TRUE(enable);
		player->set_enabled(true);
		player->play();
	}

	void TearDown() override
	{
		if (player) {
			player->set_enabled(false);
			player->on_change = nullptr;
		}
		if (window)
			gtk_widget_destroy(window);
		player.reset();
		playback.reset();
		// The library stays loaded: GTK and SDL under it keep state for
		// the process.
	}

	bool delivered_after(long n)
	{
		return poll_until(10, [&] { return player->deliveries() > n; });
	}

	VisPlugin *vp = nullptr;
	std::unique_ptr<qvl::Playback> playback;
	std::unique_ptr<qvl::Player> player;
	GtkWidget *window = nullptr, *enable = nullptr;
};

TEST_F(ControlWindow, ListsThePluginAndStartsItEnabled)
{
	EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(enable)), "Quorvale " QVL_VERSION);
	EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(enable)));
	EXPECT_TRUE(SDL_GetVideoSurface()) << "the plug-in's window";
	EXPECT_TRUE(delivered_after(3));
}

TEST_F(ControlWindow, AboutAndConfigureOpenThePluginsWindows)
{
	GtkWidget *about = button_labelled(window, "_About"), *configure = button_labelled(window, "_Configure");
	ASSERT_TRUE(about && configure);
	gtk_button_clicked(GTK_BUTTON(about));
	EXPECT_TRUE(poll_until(10, [] { return toplevel_titled("About libqvl") != nullptr; }));
	gtk_button_clicked(GTK_BUTTON(configure));
	EXPECT_TRUE(poll_until(10, [] { return toplevel_titled("Quorvale Preferences") != nullptr; }));
	// Deliveries go on while the plug-in's windows are open.
	EXPECT_TRUE(delivered_after(player->deliveries()));
}

TEST_F(ControlWindow, SwitchOffAndOnTenTimes)
{
	for (int round = 0; round < 10; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable), FALSE);
		ASSERT_FALSE(player->enabled());
		EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO)) << "the plug-in shut its window";
		gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable), TRUE);
		ASSERT_TRUE(player->enabled());
		ASSERT_TRUE(SDL_GetVideoSurface()) << "the plug-in opened its window again";
		EXPECT_TRUE(delivered_after(player->deliveries() + 2));
		// The plug-in's shutdown ends all of SDL, the sound device with
		// it; the player opened it again and the sound goes on.
		EXPECT_TRUE(playback->has_audio());
		EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
	}
}

TEST_F(ControlWindow, ClosingQuitsInOrder)
{
	g_idle_add(+[](gpointer w) -> gboolean {
		GdkEvent *close = gdk_event_new(GDK_DELETE);
		close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
		gtk_main_do_event(close);
		gdk_event_free(close);
		return G_SOURCE_REMOVE;
	}, window);
	gtk_main(); // returns once the player quit
	EXPECT_FALSE(player->enabled());
	EXPECT_EQ(playback->state(), qvl::Playback::stopped);
	EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
	// The sound device was closed before the plug-in went, so the
	// plug-in's shutdown of SDL left nothing to open again: closing a
	// device just opened waits for the sound server to play its buffer,
	// seconds on PulseAudio, before the program can end.
	EXPECT_FALSE(SDL_WasInit(SDL_INIT_AUDIO)) << "a sound device is open after quitting";
	EXPECT_FALSE(playback->has_audio());
	EXPECT_TRUE(gtk_widget_get_visible(window)) << "the window goes with the program, not before";
}

// A file name that is not UTF-8 (Latin-1 here) is shown with the
// replacement character, and GTK and Pango are never handed the raw bytes
// (they would warn and draw it garbled).
TEST(ControlWindowTitle, NameInAnotherEncoding)
{
	qvltest::private_home();
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
	g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
	std::string error;
	VisPlugin *vp = qvl::load_vis_plugin(QVL_LIBQVL, 0, nullptr, error);
	ASSERT_TRUE(vp) << error;
	// A second of silence, as WAV.
	std::string path = qvltest::temp_dir() + "/caf\xe9.wav";
	ASSERT_TRUE(qvltest::write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, std::vector<float>(44100)));
	std::unique_ptr<qvl::Source> source = qvl::open_file_source(path, error);
	ASSERT_TRUE(source) << error;
	qvl::Playback playback(std::move(source));
	qvl::Player player(vp, playback, qvl::PlayerOptions{});
	GtkWidget *window = qvl::create_control_window(player);
	gtk_widget_show_all(window);
	qvltest::pump_gtk();
	bool shown = false;
	for (GtkWidget *w : qvltest::widget_tree(window))
		if (GTK_IS_FRAME(w) && gtk_frame_get_label(GTK_FRAME(w)))
			shown = shown || std::string(gtk_frame_get_label(GTK_FRAME(w))) == "caf\xef\xbf\xbd.wav";
	EXPECT_TRUE(shown) << "the track's frame shows caf\\xef\\xbf\\xbd.wav, U+FFFD for the Latin-1 byte";
	player.on_change = nullptr;
	gtk_widget_destroy(window);
}

// The track's title and artist, as its tags name them, title the control
// window on the X server (the file's name without tags), and its frame
// shows the title over the artist and album; the demo keeps the player's
// name alone.
struct TrackCase {
	const char *name;
	std::map<std::string, std::string> tags;
	const char *window;  // its title on the X server
	const char *frame;   // the track's frame
	const char *by;      // the line under it; empty: none shown
};

std::ostream &operator<<(std::ostream &o, const TrackCase &c)
{
	return o << c.name << " -> window \"" << c.window << "\", frame \"" << c.frame << "\" over \"" << c.by << "\"";
}

class TrackTitle : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackTitle, OnTheWindowAndItsFrame)
{
	const TrackCase &c = GetParam();
	qvltest::private_home();
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
	std::string error;
	VisPlugin *vp = qvl::load_vis_plugin(QVL_LIBQVL, 0, nullptr, error);
	ASSERT_TRUE(vp) << error;
	std::unique_ptr<qvl::Source> source = qvl::make_demo_source();
	qvl::PlayerOptions options;
	if (std::string(c.name) != "demo") {
		options.track = qvltest::temp_dir() + "/" + c.name + ".m4a";
		qvltest::EncodedSound m4a("ipod", "aac");
		m4a.frames = 44100;
		m4a.tags = c.tags;
		ASSERT_TRUE(qvltest::write_encoded(options.track, m4a, error)) << error;
		source = qvl::open_file_source(options.track, error);
		ASSERT_TRUE(source) << error;
	}
	qvl::Playback playback(std::move(source));
	qvl::Player player(vp, playback, options);
	GtkWidget *window = qvl::create_control_window(player);
	gtk_widget_show_all(window);
	qvltest::pump_gtk();
	EXPECT_TRUE(poll_until(10, [&] { return qvltest::own_windows(c.window).shown == 1; }))
		<< "no window titled " << c.window;
	// The plug-in's frame comes first, the track's after it.
	std::string frame, by = "(none shown)";
	for (GtkWidget *w : qvltest::widget_tree(window)) {
		if (GTK_IS_FRAME(w) && gtk_frame_get_label(GTK_FRAME(w)))
			frame = gtk_frame_get_label(GTK_FRAME(w));
		if (*c.by && GTK_IS_LABEL(w) && gtk_widget_get_visible(w) && gtk_label_get_text(GTK_LABEL(w)) == std::string(c.by))
			by = c.by;
	}
	EXPECT_EQ(frame, c.frame);
	if (*c.by) {
		EXPECT_EQ(by, c.by);
	}
	player.on_change = nullptr;
	gtk_widget_destroy(window);
}

INSTANTIATE_TEST_SUITE_P(Tracks, TrackTitle, ::testing::Values(
	TrackCase{"tagged", {{"title", "Caf\u00e9 Song"}, {"artist", "The Band"}, {"album", "First"}},
	          "Caf\u00e9 Song \u2013 The Band \u2013 Quorvale player", "Caf\u00e9 Song", "The Band \u2014 First"},
	TrackCase{"title_only", {{"title", "Song"}}, "Song \u2013 Quorvale player", "Song", ""},
	TrackCase{"untagged", {}, "untagged.m4a \u2013 Quorvale player", "untagged.m4a", ""},
	TrackCase{"demo", {}, "Quorvale player", "Built-in demo", ""}),
	[](const ::testing::TestParamInfo<TrackCase> &i) { return std::string(i.param.name); });

// A file cut short while it plays: the control window stops there and says
// so under the time, until the track plays again; the window stays.
TEST(ControlWindowNotice, FileCutShort)
{
	qvltest::private_home();
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
	std::string error;
	VisPlugin *vp = qvl::load_vis_plugin(QVL_LIBQVL, 0, nullptr, error);
	ASSERT_TRUE(vp) << error;
	long frames = 0;
	// Cut to a tenth: about a second of sound, of ten promised.
	std::string path = qvltest::cut_flac(qvltest::temp_dir() + "/cut.flac", 10, 0.1, frames);
	std::unique_ptr<qvl::Source> source = qvl::open_file_source(path, error);
	ASSERT_TRUE(source) << error;
	qvl::Playback playback(std::move(source));
	qvl::PlayerOptions options;
	options.track = "cut.flac";
	qvl::Player player(vp, playback, options);
	GtkWidget *window = qvl::create_control_window(player);
	gtk_widget_show_all(window);
	player.play();
	auto said = [&] {
		for (GtkWidget *w : qvltest::widget_tree(window))
			if (GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).find("ended early") != std::string::npos)
				return std::string(gtk_label_get_text(GTK_LABEL(w)));
		return std::string();
	};
	EXPECT_TRUE(poll_until(20, [&] { return playback.state() == qvl::Playback::stopped; }));
	EXPECT_EQ(said(), "Stopped   0:00 / 0:10\ncut.flac: ended early at " + qvltest::clock_at(frames, 44100) +
	                      ": the file was cut short");
	player.play();
	qvltest::pump_gtk();
	EXPECT_EQ(said(), "") << "played again";
	player.stop();
	player.on_change = nullptr;
	gtk_widget_destroy(window);
}

// Several tracks: the window says which is heard, of how many, under its
// title, and its Previous and Next buttons, clicked as a user clicks them
// (through the X server), go from one to another.
class AlbumWindow : public ::testing::Test {
protected:
	// The clicks go to whatever window lies under the pointer: on an X
	// server of its own, so that no other test's window (a plug-in's
	// 640x480 at the same corner) can take them.
	void SetUp() override
	{
		ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
		setenv("DISPLAY", xvfb.display().c_str(), 1);
		qvltest::private_home();
		ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
		std::vector<std::string> paths;
		for (const char *name : {"one.wav", "two.wav", "three.wav"}) {
			paths.push_back(qvltest::temp_dir() + "/" + name);
			// 10 s of silence each: longer than the test.
			ASSERT_TRUE(qvltest::write_sound(paths.back(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
			                                 std::vector<float>(80000)));
		}
		std::string error;
		vp = qvl::load_vis_plugin(QVL_LIBQVL, 0, nullptr, error);
		ASSERT_TRUE(vp) << error;
		std::vector<std::string> skipped;
		std::unique_ptr<qvl::Album> album = qvl::Album::open(paths, skipped, error);
		ASSERT_TRUE(album) << error;
		// By the clock, and the plug-in off: its window would lie over
		// this one, where the clicks go.
		playback = std::make_unique<qvl::Playback>(std::move(album));
		player = std::make_unique<qvl::Player>(vp, *playback, qvl::PlayerOptions{});
		window = qvl::create_control_window(*player);
		gtk_window_move(GTK_WINDOW(window), 0, 0);
		gtk_widget_show_all(window);
		player->play();
		ASSERT_TRUE(poll_until(10, [&] { return gtk_widget_get_mapped(window); }));
	}

	void TearDown() override
	{
		if (player)
			player->on_change = nullptr;
		if (window)
			gtk_widget_destroy(window);
		player.reset();
		playback.reset();
	}

	// A press and release of the first button over the middle of `b`.
	void click(GtkWidget *b)
	{
		int x = 0, y = 0;
		gdk_window_get_origin(gtk_widget_get_window(b), &x, &y);
		GtkAllocation a;
		gtk_widget_get_allocation(b, &a);
		Display *d = gdk_x11_get_default_xdisplay();
		XTestFakeMotionEvent(d, -1, x + a.x + a.width / 2, y + a.y + a.height / 2, 0);
		XTestFakeButtonEvent(d, 1, True, 0);
		XTestFakeButtonEvent(d, 1, False, 0);
		XFlush(d);
	}

	// What the window says of the track: its title, then "Playing   Track
	// N of M   0:00 / 0:10".
	std::string said()
	{
		std::string text;
		for (GtkWidget *w : qvltest::widget_tree(window)) {
			if (GTK_IS_FRAME(w) && gtk_frame_get_label(GTK_FRAME(w)) &&
			    std::string(gtk_frame_get_label(GTK_FRAME(w))) != "Visualization plug-in")
				text = gtk_frame_get_label(GTK_FRAME(w));
			if (GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).find("Track ") != std::string::npos)
				text += ": " + std::string(gtk_label_get_text(GTK_LABEL(w)));
		}
		return text;
	}

	bool says(const std::string &title, const std::string &track)
	{
		return poll_until(10, [&] {
			std::string now = said();
			return now.rfind(title + ": " + track, 0) == 0;
		});
	}

	qvltest::Xvfb xvfb;
	VisPlugin *vp = nullptr;
	std::unique_ptr<qvl::Playback> playback;
	std::unique_ptr<qvl::Player> player;
	GtkWidget *window = nullptr;
};

TEST_F(AlbumWindow, PreviousAndNextByClicks)
{
	GtkWidget *previous = button_labelled(window, "Pre_vious"), *next = button_labelled(window, "_Next");
	ASSERT_TRUE(previous && next);
	EXPECT_TRUE(says("one.wav", "Playing   Track 1 of 3   0:0")) << said();
	EXPECT_FALSE(gtk_widget_is_sensitive(previous)) << "nothing before the first";

	click(next);
	EXPECT_TRUE(says("two.wav", "Playing   Track 2 of 3   0:0")) << said();
	EXPECT_GE(playback->position_seconds(), 10.0) << "the second track's start";
	EXPECT_LT(playback->position_seconds(), 15.0);
	click(next);
	EXPECT_TRUE(says("three.wav", "Playing   Track 3 of 3   0:0")) << said();
	EXPECT_FALSE(gtk_widget_is_sensitive(next)) << "nothing after the last";
	ASSERT_TRUE(poll_until(10, [&] { return gtk_widget_is_sensitive(previous); }));
	click(previous);
	EXPECT_TRUE(says("two.wav", "Playing   Track 2 of 3   0:0")) << said();
	EXPECT_EQ(playback->state(), qvl::Playback::playing);

	// From a stop, Next plays the next track.
	player->stop();
	EXPECT_TRUE(says("one.wav", "Stopped   Track 1 of 3   0:00")) << said();
	click(next);
	EXPECT_TRUE(says("two.wav", "Playing   Track 2 of 3")) << said();
}

// A single track has nothing to go to: no Previous or Next.
TEST_F(ControlWindow, NoPreviousOrNextForOneTrack)
{
	EXPECT_FALSE(button_labelled(window, "Pre_vious"));
	EXPECT_FALSE(button_labelled(window, "_Next"));
}

// The control window on an X server of its own with a window manager, whose close
// button (here its close request, as a task bar sends it) reaches the
// plug-in's window.
class UnderWindowManager : public ControlWindow {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
		setenv("DISPLAY", xvfb.display().c_str(), 1);
		manager = std::make_unique<qvltest::WindowManager>(xvfb.display());
		ASSERT_TRUE(manager->ok()) << "openbox did not start";
		x = XOpenDisplay(xvfb.display().c_str());
		ASSERT_TRUE(x);
		ControlWindow::SetUp();
	}

	void TearDown() override
	{
		ControlWindow::TearDown();
		if (x)
			XCloseDisplay(x);
	}

	Window landscape() { return qvltest::find_window(x, DefaultRootWindow(x), "Quorvale"); }

	bool shown()
	{
		XWindowAttributes a;
		Window w = landscape();
		return w && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
	}

	qvltest::Xvfb xvfb;
	std::unique_ptr<qvltest::WindowManager> manager;
	Display *x = nullptr;
};

// Closing the landscape switches the plug-in off, as the check box does:
// the box is unticked, the track plays on, and ticking it opens a new
// window.
TEST_F(UnderWindowManager, ClosingTheLandscapeSwitchesThePluginOff)
{
	ASSERT_TRUE(poll_until(10, [&] { return shown(); })) << "no landscape window";
	qvltest::close_through_window_manager(x, landscape());
	EXPECT_TRUE(poll_until(10, [&] { return !player->enabled(); })) << "still enabled";
	EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(enable))) << "the check box is still ticked";
	EXPECT_TRUE(poll_until(10, [&] { return !landscape(); })) << "the window stayed";
	EXPECT_EQ(playback->state(), qvl::Playback::playing);
	EXPECT_TRUE(delivered_after(player->deliveries() + 2));

	gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable), TRUE);
	EXPECT_TRUE(player->enabled());
	EXPECT_TRUE(poll_until(10, [&] { return shown(); })) << "no window after ticking the box again";
}

// Window managers and task bars group the landscape under Quorvale, not
// under the host program's name; a class the user chose is kept.
TEST_F(UnderWindowManager, WindowClassIsQuorvaleUnlessTheUserChoseOne)
{
	ASSERT_TRUE(poll_until(10, [&] { return shown(); }));
	EXPECT_EQ(qvltest::window_class(x, landscape()), "Quorvale");
	setenv("SDL_VIDEO_X11_WMCLASS", "Chosen", 1);
	gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable), FALSE);
	gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable), TRUE);
	ASSERT_TRUE(poll_until(10, [&] { return shown(); }));
	EXPECT_EQ(qvltest::window_class(x, landscape()), "Chosen");
}

} // namespace
