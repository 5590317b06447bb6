// The Audacious plug-in in this process, as Audacious holds it: the object
// found by name in the loaded module, its settings page, and the calls
// Audacious makes, each followed to the record of the real libqvl.so. The
// buffer swap is the program's own (the spy), so every frame the record
// draws is counted and read back.
#include "support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>
#include <libaudcore/preferences.h>
#include <libaudcore/runtime.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The plug-in module.

std::vector<std::string> &messages()
{
	static std::vector<std::string> m;
	return m;
}

void keep_message(audlog::Level, const char *, int, const char *, const char *message)
{
	messages().push_back(message);
}

class Module : public ::testing::Test {
protected:
	void SetUp() override
	{
		qvltest::private_home();
		setenv("QUORVALE_LIBQVL", QVL_LIBQVL, 1);
		audlog::subscribe(keep_message, audlog::Warning);
		// The spy hands each call on to the SDL found after the program;
		// a linker that drops unused libraries leaves none there, and the
		// one the plug-in loads is private to it. This one is shared.
		ASSERT_TRUE(dlopen("libSDL-1.2.so.0", RTLD_NOW | RTLD_GLOBAL)) << dlerror();
		// Never closed: libqvl.so under it keeps GTK and SDL state.
		void *handle = dlopen(QVL_AUDACIOUS_PLUGIN, RTLD_NOW | RTLD_LOCAL);
		ASSERT_TRUE(handle) << dlerror();
		plugin = static_cast<VisPlugin *>(dlsym(handle, "aud_plugin_instance"));
		ASSERT_TRUE(plugin) << dlerror();
	}

	void TearDown() override { audlog::unsubscribe(keep_message); }

	const PreferencesWidget *button(const char *label)
	{
		for (const PreferencesWidget &w : plugin->info.prefs->widgets)
			if (w.type == PreferencesWidget::Button && std::string(w.label) == label)
				return &w;
		return nullptr;
	}

	// A spin button of the page: Audacious's interfaces read and set it
	// through its WidgetConfig, as here.
	const WidgetConfig &spin(const char *label)
	{
		for (const PreferencesWidget &w : plugin->info.prefs->widgets)
			if (w.type == PreferencesWidget::SpinButton && std::string(w.label) == label)
				return w.cfg;
		ADD_FAILURE() << "no spin button " << label;
		static WidgetConfig none;
		return none;
	}

	VisPlugin *plugin = nullptr;
};

// What Audacious reads before it calls anything: the header it checks,
// the name for its list, that the plug-in wants every channel, an About
// text and a settings page (it has no About or settings call of its own).
TEST_F(Module, AsAudaciousReadsIt)
{
	EXPECT_EQ(plugin->magic, _AUD_PLUGIN_MAGIC);
	EXPECT_EQ(plugin->version, _AUD_PLUGIN_VERSION);
	EXPECT_EQ(plugin->type, PluginType::Vis);
	EXPECT_STREQ(plugin->info.name, "Quorvale");
	EXPECT_EQ(plugin->info.flags, 0) << "both interfaces may load it";
	ASSERT_TRUE(plugin->info.about);
	EXPECT_EQ(std::string(plugin->info.about).rfind("Quorvale " QVL_VERSION "\n", 0), 0u) << plugin->info.about;
	EXPECT_EQ(plugin->type_mask, Visualizer::MultiPCM);
	ASSERT_TRUE(plugin->info.prefs);
	for (const char *label : {"Quorvale settings…", "About Quorvale…"}) {
		const PreferencesWidget *w = button(label);
		ASSERT_TRUE(w) << label;
		EXPECT_TRUE(w->data.button.callback) << label;
	}
}

// The page's buttons open the record's own windows, also while the plug-in
// is off (Audacious offers the page either way).
TEST_F(Module, SettingsPageOpensTheRecordsWindows)
{
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
	button("Quorvale settings…")->data.button.callback();
	qvltest::pump_gtk();
	EXPECT_TRUE(qvltest::toplevel_titled("Quorvale Preferences"));
	button("About Quorvale…")->data.button.callback();
	qvltest::pump_gtk();
	EXPECT_TRUE(qvltest::toplevel_titled("About libqvl"));
	EXPECT_TRUE(messages().empty()) << messages().front();
}

GtkColorSelection *colour_selection(GtkWidget *window)
{
	for (GtkWidget *w : qvltest::widget_tree(window))
		if (GTK_IS_COLOR_SELECTION(w))
			return GTK_COLOR_SELECTION(w);
	return nullptr;
}

// 512 frames of a loud 1 kHz sine at 44.1 kHz in one channel, silence in
// the others.
std::vector<float> block(int channels, int loud)
{
	std::vector<float> pcm(512 * channels, 0.0f);
	for (int i = 0; i < 512; i++)
		pcm[i * channels + loud] = static_cast<float>(0.9f * std::sin(2 * M_PI * 1000 * i / 44100.0));
	return pcm;
}

struct Delivery {
	int channels, loud;
};

std::ostream &operator<<(std::ostream &os, const Delivery &d)
{
	return os << d.channels << " channels, the sine in channel " << d.loud;
}

class Deliveries : public Module, public ::testing::WithParamInterface<Delivery> {};

// Each block Audacious hands over is one delivery, drawn as one frame;
// a sine in any one of the channels raises terrain. Disabling closes the
// window; no frames come after it.
TEST_P(Deliveries, EachBlockIsOneFrameWithTerrain)
{
	const Delivery &d = GetParam();
	ASSERT_TRUE(plugin->init());
	std::vector<float> pcm = block(d.channels, d.loud);
	const int before = qvltest::swap_count();
	// The newest row is drawn at the far edge; a few dozen more bring it
	// near enough to fill many pixels.
	for (int i = 0; i < 40; i++)
		plugin->render_multi_pcm(pcm.data(), d.channels);
	EXPECT_EQ(qvltest::swap_count() - before, 40);
	EXPECT_GT(qvltest::terrain_pixels(qvltest::last_frame()), 1000);
	plugin->cleanup();
	plugin->render_multi_pcm(pcm.data(), d.channels);
	EXPECT_EQ(qvltest::swap_count() - before, 40);
	EXPECT_TRUE(messages().empty()) << messages().front();
}

// Green terrain: green well above both blue and red, which neither the water
// and sky nor the brown of the colours before the change have.
int green_terrain_pixels(const qvltest::Picture &p)
{
	return qvltest::count_pixels(p, {}, [](const unsigned char *rgb) {
		return rgb[1] > rgb[2] + qvltest::terrain_margin && rgb[1] > rgb[0] + qvltest::terrain_margin;
	});
}

// The colour page shows the file's colour over the defaults; a change there
// is on the next frame and in the file, the rest of which is kept; and the
// record's own dialog and the page each see what the other saved.
TEST_F(Module, ColourPageSharesTheConfigFileWithTheRecordsDialog)
{
	const std::string config = qvltest::private_home() + "/.xmms/config";
	g_mkdir_with_parents((qvltest::private_home() + "/.xmms").c_str(), 0700);
	qvltest::write_file(config, "[other]\nkey=kept\n[Quorvale]\nterrain_clr_0=0.75\nsubdivision=3\n");
	plugin->info.prefs->init();
	EXPECT_EQ(spin("Red").get_float(), 0.75);
	EXPECT_EQ(spin("Green").get_float(), 0.46) << "the default";
	EXPECT_EQ(spin("Blue").get_float(), 0.14) << "the default";

	ASSERT_TRUE(plugin->init());
	std::vector<float> pcm = block(2, 0);
	for (int i = 0; i < 40; i++)
		plugin->render_multi_pcm(pcm.data(), 2);
	EXPECT_EQ(green_terrain_pixels(qvltest::last_frame()), 0);
	spin("Red").set_float(0);
	spin("Green").set_float(1);
	spin("Blue").set_float(0);
	plugin->render_multi_pcm(pcm.data(), 2);
	EXPECT_GT(green_terrain_pixels(qvltest::last_frame()), 1000) << "not on the next frame";
	plugin->cleanup();
	EXPECT_EQ(qvltest::read_file(config), "[other]\nkey=kept\n[Quorvale]\nterrain_clr_0=0\nsubdivision=3\n"
	                                      "terrain_clr_1=1\nterrain_clr_2=0\n");

	ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
	button("Quorvale settings…")->data.button.callback();
	qvltest::pump_gtk();
	GtkWidget *dialog = qvltest::toplevel_titled("Quorvale Preferences");
	ASSERT_TRUE(dialog);
	GtkColorSelection *selector = colour_selection(dialog);
	ASSERT_TRUE(selector);
	GdkColor seen;
	gtk_color_selection_get_current_color(selector, &seen);
	EXPECT_EQ(seen.red, 0);
	EXPECT_EQ(seen.green, 65535);
	GdkColor blue = {0, 0, 0, 65535};
	gtk_color_selection_set_current_color(selector, &blue);
	gtk_button_clicked(GTK_BUTTON(qvltest::button_labelled(dialog, "OK")));
	qvltest::pump_gtk();
	plugin->info.prefs->init();
	EXPECT_EQ(spin("Red").get_float(), 0);
	EXPECT_EQ(spin("Green").get_float(), 0);
	EXPECT_EQ(spin("Blue").get_float(), 1);
	EXPECT_TRUE(messages().empty()) << messages().front();
}

INSTANTIATE_TEST_SUITE_P(Channels, Deliveries,
                         ::testing::Values(Delivery{1, 0}, Delivery{2, 0}, Delivery{2, 1}, Delivery{3, 2},
                                           Delivery{6, 5}, Delivery{10, 9}));

// Without libqvl.so: false to Audacious (so it leaves the plug-in off), one
// message naming the path and the variable (which Audacious shows; without
// an interface it only writes it to the log), and nothing drawn or opened.
TEST_F(Module, MissingLibraryFailsTheEnable)
{
	setenv("QUORVALE_LIBQVL", "/nowhere/libqvl.so", 1);
	aud_set_headless_mode(true);
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
	const int before = qvltest::swap_count();
	EXPECT_FALSE(plugin->init());
	ASSERT_EQ(messages().size(), 1u);
	EXPECT_NE(messages()[0].find("/nowhere/libqvl.so: no such file"), std::string::npos) << messages()[0];
	EXPECT_NE(messages()[0].find("QUORVALE_LIBQVL"), std::string::npos) << messages()[0];
	EXPECT_EQ(std::count(messages()[0].begin(), messages()[0].end(), '\n'), 1) << messages()[0];
	std::vector<float> pcm = block(2, 0);
	plugin->render_multi_pcm(pcm.data(), 2);
	EXPECT_EQ(qvltest::swap_count(), before);

	// Found again once the variable names it: the next enable draws.
	setenv("QUORVALE_LIBQVL", QVL_LIBQVL, 1);
	EXPECT_TRUE(plugin->init());
	plugin->render_multi_pcm(pcm.data(), 2);
	EXPECT_EQ(qvltest::swap_count(), before + 1);
	plugin->cleanup();
	EXPECT_EQ(messages().size(), 1u);
}

// ---------------------------------------------------------------------------
// What a record is handed, seen through the spy plug-in in libqvl.so's place.

// A sine of `cycles` per 512 frames (the centre of that spectrum bin) in
// `channel`.
struct Tone {
	int channel, cycles;
};

struct Spread {
	const char *name;
	int channels;
	std::vector<Tone> tones;
	int left, right; // the loudest bin of each side; -1 for silence
};

std::ostream &operator<<(std::ostream &os, const Spread &s)
{
	os << s.name << ": " << s.channels << " channels,";
	for (const Tone &t : s.tones)
		os << " bin " << t.cycles << " in channel " << t.channel;
	return os;
}

// The loudest bin of a side, or -1 where it is next to silent.
int peak(const uint16_t *side)
{
	int bin = qvltest::peak_bin(side);
	return side[bin] < 100 ? -1 : bin;
}

class Spreads : public Module, public ::testing::WithParamInterface<Spread> {};

// Each channel reaches the side the mix-down rule gives it, at its own
// frequency: a wrong channel count, a swapped or a dropped side shows as a
// peak in the wrong bin or on the wrong side.
TEST_P(Spreads, EachChannelReachesItsSide)
{
	const Spread &s = GetParam();
	std::string out = qvltest::temp_dir() + "/spectra";
	std::remove(out.c_str());
	setenv("QUORVALE_LIBQVL", QVL_SPY_PLUGIN, 1);
	setenv("QVL_SPY_OUT", out.c_str(), 1);
	ASSERT_TRUE(plugin->init());
	std::vector<float> pcm(512 * s.channels, 0.0f);
	for (const Tone &t : s.tones)
		for (int i = 0; i < 512; i++)
			pcm[size_t(i * s.channels + t.channel)] = 0.9f * float(std::sin(2 * M_PI * t.cycles * i / 512.0));
	plugin->render_multi_pcm(pcm.data(), s.channels);
	plugin->cleanup();
	std::string spectra = qvltest::read_file(out);
	ASSERT_EQ(spectra.size(), 2 * 256 * sizeof(uint16_t)) << "one delivery of two sides";
	const uint16_t *bins = reinterpret_cast<const uint16_t *>(spectra.data());
	EXPECT_EQ(peak(bins), s.left) << "left side";
	EXPECT_EQ(peak(bins + 256), s.right) << "right side";
}

INSTANTIATE_TEST_SUITE_P(Channels, Spreads, ::testing::Values(
	Spread{"mono to both sides", 1, {{0, 12}}, 12, 12},
	Spread{"stereo as it is", 2, {{0, 12}, {1, 40}}, 12, 40},
	Spread{"5.1 front left and right", 6, {{0, 12}, {1, 40}}, 12, 40},
	Spread{"5.1 centre to both", 6, {{2, 70}}, 70, 70},
	Spread{"5.1 rear right to the right", 6, {{5, 40}}, -1, 40}));

// A record that asks for samples gets them from Audacious as from the
// player: the block brought to stereo, as 16-bit samples clamped to full
// scale, the first side's 512 and then the second's.
TEST_F(Module, SamplesAsTheRecordAsks)
{
	std::string out = qvltest::temp_dir() + "/samples";
	std::remove(out.c_str());
	setenv("QUORVALE_LIBQVL", QVL_SPY_PLUGIN, 1);
	setenv("QVL_SPY_PCM", "2", 1);
	setenv("QVL_SPY_PCM_OUT", out.c_str(), 1);
	ASSERT_TRUE(plugin->init());
	std::vector<float> pcm(512 * 2);
	for (int i = 0; i < 512; i++) {
		pcm[2 * size_t(i)] = 0.25f;
		pcm[2 * size_t(i) + 1] = 1.5f; // past full scale
	}
	plugin->render_multi_pcm(pcm.data(), 2);
	plugin->cleanup();
	unsetenv("QVL_SPY_PCM");
	unsetenv("QVL_SPY_PCM_OUT");
	std::string samples = qvltest::read_file(out);
	ASSERT_EQ(samples.size(), 2 * 512 * sizeof(int16_t)) << "one delivery of two sides";
	const int16_t *s = reinterpret_cast<const int16_t *>(samples.data());
	EXPECT_EQ(s[0], 8192) << "left";
	EXPECT_EQ(s[511], 8192) << "left";
	EXPECT_EQ(s[512], 32767) << "right, clamped";
	EXPECT_EQ(s[1023], 32767) << "right, clamped";
}

// Audacious's side of a plug-in switching itself off: the calls a plug-in
// makes to have Audacious disable it, as this program's own (the module
// binds to them before libaudcore's).
struct EnableCall {
	const void *header;
	bool enable;
	bool operator==(const EnableCall &o) const { return header == o.header && enable == o.enable; }
};

std::ostream &operator<<(std::ostream &os, const EnableCall &c)
{
	return os << (c.enable ? "enable " : "disable ") << c.header;
}

std::vector<EnableCall> &enable_calls()
{
	static std::vector<EnableCall> calls;
	return calls;
}

// A record that asks, from inside a delivery, to be switched off (the spy
// plug-in in libqvl.so's place): the request reaches Audacious, for this
// plug-in, once the delivery returned and the main loop ran; Audacious's
// disable then runs the record's cleanup as usual.
TEST_F(Module, RecordsRequestToBeSwitchedOffGoesToAudacious)
{
	std::string log = qvltest::temp_dir() + "/spy.log";
	setenv("QUORVALE_LIBQVL", QVL_SPY_PLUGIN, 1);
	setenv("QVL_SPY_LOG", log.c_str(), 1);
	setenv("QVL_SPY_DISABLE_AT", "3", 1);
	// As Audacious under its GTK interface runs.
	aud_set_mainloop_type(MainloopType::GLib);
	ASSERT_TRUE(plugin->init());
	std::vector<float> pcm = block(2, 0);
	for (int i = 0; i < 3; i++)
		plugin->render_multi_pcm(pcm.data(), 2);
	EXPECT_EQ(qvltest::filled_lines(qvltest::read_file(log)), (std::vector<std::string>{"init", "disable_plugin"}));
	EXPECT_TRUE(enable_calls().empty()) << "asked from inside the delivery";
	EXPECT_TRUE(qvltest::poll_until(10, [] { return !enable_calls().empty(); }));
	qvltest::poll_until(0.2, [] { return false; });
	EXPECT_EQ(enable_calls(), (std::vector<EnableCall>{{plugin, false}}));

	plugin->cleanup();
	EXPECT_EQ(qvltest::filled_lines(qvltest::read_file(log)),
	          (std::vector<std::string>{"init", "disable_plugin", "cleanup"}));
	EXPECT_TRUE(messages().empty()) << messages().front();
}

} // namespace

PluginHandle *aud_plugin_by_header(const void *header)
{
	return static_cast<PluginHandle *>(const_cast<void *>(header));
}

bool aud_plugin_enable(PluginHandle *plugin, bool enable)
{
	enable_calls().push_back({plugin, enable});
	return true;
}
