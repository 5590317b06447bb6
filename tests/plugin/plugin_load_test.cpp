// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in as the player sees it: the real library loaded with dlopen,
// its descriptor fetched through get_vplugin_info and its callbacks called
// through the descriptor only. The program's own SDL_GL_SwapBuffers and
// SDL_PollEvent (the spy) are what the loaded library binds to.
#include "support.h"

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xmms/plugin.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

class Plugin : public ::testing::Test {
protected:
	void SetUp() override
	{
		qvltest::private_home();
		// Never closed: GTK and SDL under it keep state for the process.
		handle = dlopen(QVL_LIBQVL, RTLD_NOW);
		ASSERT_TRUE(handle) << dlerror();
		get_info = reinterpret_cast<VisPluginGetInfo>(dlsym(handle, "get_vplugin_info"));
		ASSERT_TRUE(get_info) << dlerror();
		vp = get_info();
		ASSERT_TRUE(vp);
	}

	void *handle = nullptr;
	VisPluginGetInfo get_info = nullptr;
	VisPlugin *vp = nullptr;
};

TEST_F(Plugin, DescriptorAsThePlayerReadsIt)
{
	EXPECT_EQ(get_info(), vp);
	EXPECT_EQ(get_info(), vp);
	EXPECT_EQ(dlsym(handle, "qvl_vp"), static_cast<void *>(vp));

	// The members the player fills in itself, and those the plug-in leaves out.
	EXPECT_EQ(vp->handle, nullptr);
	EXPECT_EQ(vp->filename, nullptr);
	EXPECT_EQ(vp->xmms_session, 0);
	EXPECT_EQ(vp->disable_plugin, nullptr);
	EXPECT_EQ(vp->playback_start, nullptr);
	EXPECT_EQ(vp->playback_stop, nullptr);
	EXPECT_EQ(vp->render_pcm, nullptr);

	ASSERT_TRUE(vp->description);
	EXPECT_STREQ(vp->description, "Quorvale " QVL_VERSION);
	EXPECT_EQ(vp->num_pcm_chs_wanted, 0);
	EXPECT_EQ(vp->num_freq_chs_wanted, 256);
	EXPECT_TRUE(vp->init);
	EXPECT_TRUE(vp->cleanup);
	EXPECT_TRUE(vp->about);
	EXPECT_TRUE(vp->configure);
	EXPECT_TRUE(vp->render_freq);
}

// What the dynamic loader offers to whoever loads the library: these four
// names and nothing else, and the companion library is looked for beside it.
TEST(Library, ExportsExactlyItsFourNamesAndLooksBesideItself)
{
	std::set<std::string> names;
	std::istringstream lines(qvltest::run_program({"nm", "-D", "--defined-only", QVL_LIBQVL}).out);
	std::string line;
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string address, type, name;
		if (fields >> address >> type >> name)
			names.insert(name);
	}
	EXPECT_EQ(names, (std::set<std::string>{"get_vplugin_info", "qvl_vp", "qvl_global_config", "water_image"}));

	std::string dynamic = qvltest::run_program({"readelf", "-d", QVL_LIBQVL}).out;
	EXPECT_NE(dynamic.find("(NEEDED)             Shared library: [libxmms.so.1]"), std::string::npos) << dynamic;
	EXPECT_NE(dynamic.find("(RUNPATH)            Library runpath: [$ORIGIN"), std::string::npos) << dynamic;
}

// The pair copied into a fresh folder and loaded from a plain C program that
// links nothing but the loader: the companion library must come from beside
// the plug-in, not from the build's folder.
TEST(Library, LoadsFromAPlainProgramWithItsCompanionBesideIt)
{
	gchar *dir = g_dir_make_tmp("qvl-load-XXXXXX", nullptr);
	ASSERT_TRUE(dir);
	std::string folder = dir;
	g_free(dir);
	std::string lib_dir = std::string(QVL_LIBQVL).substr(0, std::string(QVL_LIBQVL).rfind('/'));
	std::string xmms = qvltest::read_file(lib_dir + "/libxmms.so.1");
	std::string qvl = qvltest::read_file(QVL_LIBQVL);
	ASSERT_FALSE(xmms.empty());
	ASSERT_FALSE(qvl.empty());
	qvltest::write_file(folder + "/libxmms.so.1", xmms);
	qvltest::write_file(folder + "/libqvl.so", qvl);

	qvltest::Run probe = qvltest::run_program({QVL_DLOPEN_PROBE, folder + "/libqvl.so"});
	EXPECT_EQ(probe.out + probe.err, folder + "/libxmms.so.1\n");
	EXPECT_EQ(probe.status, 0);
	qvltest::run_program({"rm", "-rf", folder});
}

struct BoxParts {
	std::vector<GtkWidget *> buttons, texts;
};

BoxParts parts(GtkWidget *window)
{
	BoxParts p;
	for (GtkWidget *w : qvltest::widget_tree(window)) {
		if (GTK_IS_BUTTON(w))
			p.buttons.push_back(w);
		else if (GTK_IS_LABEL(w) && !GTK_IS_BUTTON(gtk_widget_get_parent(w)))
			p.texts.push_back(w);
	}
	return p;
}

TEST_F(Plugin, EveryAboutRequestOpensAnotherBoxThatItsButtonCloses)
{
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X server (DISPLAY)";
	vp->about();
	vp->about();
	qvltest::pump_gtk();
	std::vector<GtkWidget *> boxes = qvltest::toplevels("About libqvl");
	ASSERT_EQ(boxes.size(), 2u);

	for (GtkWidget *box : boxes) {
		EXPECT_TRUE(gtk_widget_get_visible(box));
		EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(box)));
		BoxParts p = parts(box);
		ASSERT_EQ(p.buttons.size(), 1u);
		EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(p.buttons[0])), "Close");
		ASSERT_EQ(p.texts.size(), 1u);
		std::string text = gtk_label_get_text(GTK_LABEL(p.texts[0]));
		const std::string head = "Quorvale 0.11\nDraws terrain based on the music\nyou are listening to.\n\n";
		ASSERT_EQ(text.substr(0, head.size()), head) << text;
		std::string credit = text.substr(head.size());
		EXPECT_FALSE(credit.empty()) << "no credit line";
		EXPECT_EQ(credit.find('\n'), std::string::npos) << "more than one credit line, or a newline at the end";
	}

	GtkWidget *first = boxes[0], *second = boxes[1];
	g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer *>(&first));
	g_object_add_weak_pointer(G_OBJECT(second), reinterpret_cast<gpointer *>(&second));
	gtk_button_clicked(GTK_BUTTON(parts(first).buttons[0]));
	qvltest::pump_gtk();
	EXPECT_EQ(first, nullptr) << "Close left its box open";
	ASSERT_NE(second, nullptr) << "Close closed the other box too";
	EXPECT_TRUE(gtk_widget_get_visible(second));
	EXPECT_EQ(qvltest::toplevels("About libqvl"), std::vector<GtkWidget *>{second});
}

// Deliveries while the renderer is not running: they draw nothing and, as
// the ring does not exist then, a row written anyway would fault (ASan), yet
// the event queue is still polled.
struct Idle {
	const char *name;
	bool started_and_stopped;
};

std::ostream &operator<<(std::ostream &os, const Idle &c)
{
	return os << c.name;
}

class IdleDelivery : public Plugin, public ::testing::WithParamInterface<Idle> {};

TEST_P(IdleDelivery, DrawsNothingButPollsEvents)
{
	if (GetParam().started_and_stopped) {
		vp->init();
		ASSERT_EQ(qvltest::own_windows("Quorvale").shown, 1) << "the renderer did not show its window";
		vp->cleanup();
	}
	int swaps = qvltest::swap_count();
	int polls = qvltest::poll_count();
	gint16 freq[2][256];
	for (auto &channel : freq)
		for (gint16 &v : channel)
			v = 20000;
	vp->render_freq(freq);
	vp->render_freq(freq);
	EXPECT_EQ(qvltest::swap_count(), swaps);
	EXPECT_GE(qvltest::poll_count(), polls + 2);
}

INSTANTIATE_TEST_SUITE_P(Stopped, IdleDelivery,
                         ::testing::Values(Idle{"before_init", false}, Idle{"after_cleanup", true}),
                         [](const ::testing::TestParamInfo<Idle> &p) { return std::string(p.param.name); });

TEST_F(Plugin, InitDrawsADeliveryCleanupStops)
{
	vp->init();
	qvltest::OwnWindows w = qvltest::own_windows("Quorvale");
	ASSERT_EQ(w.shown, 1) << "the renderer did not show its window";
	gint16 freq[2][256] = {};
	vp->render_freq(freq);
	EXPECT_EQ(qvltest::swap_count(), 1);
	EXPECT_EQ(qvltest::last_frame().width, 640);
	EXPECT_EQ(qvltest::last_frame().height, 480);

	// The window goes with the renderer; the X server may learn of it
	// after the call returns.
	vp->cleanup();
	EXPECT_TRUE(qvltest::poll_until(10, [] { return qvltest::own_windows("Quorvale").existing == 0; }))
	    << "the window outlived cleanup";
	vp->render_freq(freq);
	EXPECT_EQ(qvltest::swap_count(), 1);
}

// Each channel lands on its own half of the landscape: with one channel
// loud and the other silent, the terrain stands on one side of the picture
// only (seen from the eye, the first channel's columns lie on the right).
struct Channels {
	const char *name;
	bool first_loud;
};

std::ostream &operator<<(std::ostream &os, const Channels &c)
{
	return os << c.name << " channel loud";
}

class ChannelSides : public Plugin, public ::testing::WithParamInterface<Channels> {};

TEST_P(ChannelSides, OneChannelOneSide)
{
	vp->init();
	ASSERT_EQ(qvltest::own_windows("Quorvale").shown, 1) << "the renderer did not show its window";
	gint16 freq[2][256] = {};
	for (gint16 &v : freq[GetParam().first_loud ? 0 : 1])
		v = 3000;
	for (int i = 0; i < 60; i++)
		vp->render_freq(freq);
	const qvltest::Picture &f = qvltest::last_frame();
	ASSERT_EQ(f.width, 640);
	int left = qvltest::terrain_pixels(f, {0, 0, 320, 480}),
	    right = qvltest::terrain_pixels(f, {320, 0, 640, 480});
	int loud = GetParam().first_loud ? right : left;
	int silent = GetParam().first_loud ? left : right;
	EXPECT_GT(loud, 320 * 480 / 4) << "left " << left << ", right " << right;
	// The slope from the middle column down to the silent side reaches a
	// little past the centre line.
	EXPECT_LT(silent, loud / 10) << "left " << left << ", right " << right;
	vp->cleanup();
}

INSTANTIATE_TEST_SUITE_P(Loud, ChannelSides,
                         ::testing::Values(Channels{"first", true}, Channels{"second", false}),
                         [](const ::testing::TestParamInfo<Channels> &p) { return std::string(p.param.name); });

} // namespace
