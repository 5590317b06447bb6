// SPDX-License-Identifier: GPL-2.0-or-later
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
#include <libaudcore/hook.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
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
		// In a window of its own: no interface here asks for a dock.
		aud_set_bool("quorvale", "own_window", true);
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
// The page and the record's dialog, one after the other.

// Audacious's settings page of the plug-in, its fields made as Audacious's
// GTK interface makes them (libaudgui keeps that code to itself): a GTK
// spin button on the range and step of the page's record, whose change
// sets the record's value and calls its callback, and which shows the
// value again when the record's hook is called.
class Page {
public:
	explicit Page(VisPlugin *plugin) : prefs(plugin->info.prefs)
	{
		prefs->init();
		window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
		GtkWidget *box = gtk_vbox_new(FALSE, 0);
		gtk_container_add(GTK_CONTAINER(window), box);
		int i = 0;
		for (const PreferencesWidget &w : prefs->widgets) {
			if (w.type != PreferencesWidget::SpinButton || i == 3)
				continue;
			EXPECT_STREQ(w.label, names[i]);
			GtkWidget *spin = gtk_spin_button_new_with_range(w.data.spin_btn.min, w.data.spin_btn.max,
			                                                 w.data.spin_btn.step);
			gtk_box_pack_start(GTK_BOX(box), spin, FALSE, FALSE, 0);
			spins[i] = GTK_SPIN_BUTTON(spin);
			fields[i] = &w;
			show(nullptr, this);
			g_signal_connect(spin, "value-changed", G_CALLBACK(changed), const_cast<PreferencesWidget *>(&w));
			i++;
		}
		if (ok()) {
			for (const PreferencesWidget *w : fields)
				EXPECT_STREQ(w->cfg.hook, fields[0]->cfg.hook);
			hook_associate(fields[0]->cfg.hook, show, this);
		}
		gtk_widget_show_all(window);
		qvltest::pump_gtk();
	}

	~Page()
	{
		if (fields[0] && fields[0]->cfg.hook)
			hook_dissociate(fields[0]->cfg.hook, show, this);
		gtk_widget_destroy(window);
		prefs->cleanup();
	}

	// Three fields, shown again when their hook is called.
	bool ok() const { return spins[0] && spins[1] && spins[2] && fields[0]->cfg.hook; }

	// What a click on the up arrow does in GTK: the field's text is taken
	// in, then the value goes one step up.
	void up(int i)
	{
		gtk_spin_button_update(spins[i]);
		gtk_spin_button_spin(spins[i], GTK_SPIN_STEP_FORWARD, gtk_adjustment_get_step_increment(
		                                                           gtk_spin_button_get_adjustment(spins[i])));
	}

	// The field had the focus and loses it, the user having typed nothing.
	void leave(int i)
	{
		gtk_widget_grab_focus(GTK_WIDGET(spins[i]));
		GdkEvent *out = gdk_event_new(GDK_FOCUS_CHANGE);
		out->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
		out->focus_change.in = FALSE;
		gtk_widget_send_focus_change(GTK_WIDGET(spins[i]), out);
		gdk_event_free(out);
	}

	// What the fields show, "red green blue".
	std::string shown() const
	{
		std::string s;
		for (GtkSpinButton *spin : spins)
			s += (s.empty() ? "" : " ") + std::string(gtk_entry_get_text(GTK_ENTRY(spin)));
		return s;
	}

	static constexpr const char *names[3] = {"Red", "Green", "Blue"};

private:
	static void changed(GtkSpinButton *spin, PreferencesWidget *w) { w->cfg.set_float(gtk_spin_button_get_value(spin)); }

	// Each field shown as its record holds it, without taking that for a
	// change of the user's.
	static void show(void *, void *user)
	{
		Page *page = static_cast<Page *>(user);
		for (int i = 0; i < 3; i++) {
			if (!page->spins[i])
				continue;
			g_signal_handlers_block_by_func(page->spins[i], (gpointer)changed, (gpointer)page->fields[i]);
			gtk_spin_button_set_value(page->spins[i], page->fields[i]->cfg.get_float());
			g_signal_handlers_unblock_by_func(page->spins[i], (gpointer)changed, (gpointer)page->fields[i]);
		}
	}

	const PluginPreferences *prefs;
	GtkWidget *window = nullptr;
	GtkSpinButton *spins[3] = {};
	const PreferencesWidget *fields[3] = {};
};

// One thing the user does: on the page, a click on a field's up arrow or
// leaving a field unchanged; in the record's dialog, a colour picked and
// OK; or looking at the page until it shows `shows`.
struct Step {
	enum { Up, Leave, Dialog, Look } what;
	int field;         // Up, Leave: 0 red, 1 green, 2 blue
	const char *shows; // Dialog: the colour picked, "#RRGGBB"; Look: the page's fields
};

std::ostream &operator<<(std::ostream &os, const Step &s)
{
	switch (s.what) {
	case Step::Up:
		return os << Page::names[s.field] << " up";
	case Step::Leave:
		return os << "leave " << Page::names[s.field];
	case Step::Dialog:
		return os << "dialog " << s.shows << " OK";
	default:
		return os << "page shows " << s.shows;
	}
}

struct Session {
	const char *name;
	const char *file; // our section before
	std::vector<Step> steps;
	const char *saved; // and after
	const char *shown; // the page's fields at the end
};

std::ostream &operator<<(std::ostream &os, const Session &s)
{
	os << s.name << ":";
	for (const Step &step : s.steps)
		os << " " << step << ";";
	return os;
}

class PageAndDialog : public Module, public ::testing::WithParamInterface<Session> {};

// Whichever saved last, the file holds what the user chose in each and
// nothing they did not: a change on the page saves that one value as the
// page shows it, a field left unchanged saves nothing, and the page shows
// what the dialog saved.
TEST_P(PageAndDialog, EachKeepsWhatTheOtherSaved)
{
	const Session &c = GetParam();
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
	const std::string config = qvltest::config_with(std::string("[other]\nkey=kept\n") + c.file);
	Page page(plugin);
	ASSERT_TRUE(page.ok()) << "no Red, Green and Blue fields on the page, or they are never shown again";
	for (const Step &step : c.steps) {
		SCOPED_TRACE(::testing::PrintToString(step));
		switch (step.what) {
		case Step::Up:
			page.up(step.field);
			break;
		case Step::Leave:
			page.leave(step.field);
			break;
		case Step::Look:
			EXPECT_TRUE(qvltest::poll_until(5, [&] { return page.shown() == step.shows; })) << page.shown();
			break;
		case Step::Dialog: {
			button("Quorvale settings…")->data.button.callback();
			GtkWidget *dialog = nullptr;
			for (GtkWidget *w : qvltest::toplevels("Quorvale Preferences"))
				dialog = w;
			ASSERT_TRUE(dialog);
			GdkColor picked;
			ASSERT_TRUE(gdk_color_parse(step.shows, &picked));
			gtk_color_selection_set_current_color(colour_selection(dialog), &picked);
			// No main loop between the OK and the next step: the page
			// has had no time to look at the file.
			gtk_button_clicked(GTK_BUTTON(qvltest::button_labelled(dialog, "OK")));
			break;
		}
		}
	}
	EXPECT_EQ(qvltest::read_file(config), std::string("[other]\nkey=kept\n") + c.saved) << c;
	EXPECT_TRUE(qvltest::poll_until(5, [&] { return page.shown() == c.shown; }))
	    << c << "\nthe page shows " << page.shown() << ", expected " << c.shown;
	EXPECT_TRUE(messages().empty()) << messages().front();
}

#define BEFORE "[Quorvale]\nterrain_clr_0=0.2\nterrain_clr_1=0.4\nterrain_clr_2=0.6\nsubdivision=2\n"

INSTANTIATE_TEST_SUITE_P(
    Orders, PageAndDialog,
    ::testing::Values(
        Session{"DialogThenPage", BEFORE,
                {{Step::Dialog, 0, "#FF0000"}, {Step::Look, 0, "1.00 0.00 0.00"}, {Step::Up, 2, nullptr}},
                "[Quorvale]\nterrain_clr_0=1\nterrain_clr_1=0\nterrain_clr_2=0.01\nsubdivision=2\n", "1.00 0.00 0.01"},
        // The click lands before the page has looked at the file again:
        // the field it was on goes up from what it showed, the dialog's
        // red and green stay.
        Session{"DialogThenPageAtOnce", BEFORE, {{Step::Dialog, 0, "#FF0000"}, {Step::Up, 2, nullptr}},
                "[Quorvale]\nterrain_clr_0=1\nterrain_clr_1=0\nterrain_clr_2=0.61\nsubdivision=2\n", "1.00 0.00 0.61"},
        Session{"PageThenDialog", BEFORE,
                {{Step::Up, 1, nullptr}, {Step::Dialog, 0, "#0000FF"}, {Step::Look, 0, "0.00 0.00 1.00"},
                 {Step::Up, 0, nullptr}},
                "[Quorvale]\nterrain_clr_0=0.01\nterrain_clr_1=0\nterrain_clr_2=1\nsubdivision=2\n", "0.01 0.00 1.00"},
        // 0.875 shows as 0.88; leaving the field keeps 0.875 in the file.
        Session{"FieldsLeftUnchanged",
                "[Quorvale]\nterrain_clr_0=0.875\nterrain_clr_1=0.4\nterrain_clr_2=0.125\nsubdivision=2\n",
                {{Step::Leave, 0, nullptr}, {Step::Leave, 2, nullptr}, {Step::Up, 1, nullptr}, {Step::Leave, 1, nullptr}},
                "[Quorvale]\nterrain_clr_0=0.875\nterrain_clr_1=0.41\nterrain_clr_2=0.125\nsubdivision=2\n",
                "0.88 0.41 0.12"}),
    [](const ::testing::TestParamInfo<Session> &p) { return std::string(p.param.name); });

// A change on the page that cannot be saved is shown in Audacious's error
// window (here, without an interface, in its log) with the system's reason;
// the file is as it was, and so is the page.
struct Refusal {
	const char *name;
	std::function<bool(const std::string &dir)> make;
	const char *reason;
};

std::ostream &operator<<(std::ostream &os, const Refusal &r) { return os << r.name; }

class PageSaveRefused : public Module, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PageSaveRefused, SaysWhyAndKeepsTheFile)
{
	const Refusal &c = GetParam();
	aud_set_headless_mode(true);
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
	const std::string dir = qvltest::xmms_dir();
	if (!c.make(dir)) {
		if (errno == EPERM && geteuid() != 0)
			GTEST_SKIP() << c << ": making a device node needs root";
		FAIL() << c << ": cannot build the case";
	}
	const auto before = qvltest::tree(dir);
	Page page(plugin);
	ASSERT_TRUE(page.ok());
	const std::string shown = page.shown();
	page.up(0);
	EXPECT_EQ(qvltest::listing(qvltest::tree(dir)), qvltest::listing(before)) << c;
	EXPECT_EQ(page.shown(), shown) << c << ": the page shows a colour that is not saved";
	ASSERT_EQ(messages().size(), 1u) << c;
	EXPECT_EQ(messages()[0], std::string("Could not save the settings in ~/.xmms/config: ") + c.reason + "\n") << c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageSaveRefused,
    ::testing::Values(
        Refusal{"Over16MiB",
                [](const std::string &d) {
	                // 20 bytes short of the 16 MiB a configuration may have.
	                std::string text = "[a]\nx=1\n#";
	                text += std::string((16u << 20) - 20 - text.size() - 1, 'x') + "\n";
	                qvltest::write_file(d + "/config", text);
	                return true;
                },
                "File too large"},
        Refusal{"LinkToDevice",
                [](const std::string &d) {
	                return mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
	                       symlink("null", (d + "/config").c_str()) == 0;
                },
                "No such device"}),
    [](const ::testing::TestParamInfo<Refusal> &p) { return std::string(p.param.name); });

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
	bool no_numbers = false; // every 16th frame's samples NaN or infinite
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
	for (int i = 3; s.no_numbers && i < 512; i += 16)
		for (int c = 0; c < s.channels; c++)
			pcm[size_t(i * s.channels + c)] = i % 32 == 3 ? NAN : -INFINITY;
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
	Spread{"5.1 rear right to the right", 6, {{5, 40}}, -1, 40},
	// Samples that are no number are silence: the tones are heard as if
	// they were not there.
	Spread{"stereo with NaNs and infinities", 2, {{0, 12}, {1, 40}}, 12, 40, true},
	Spread{"5.1 with NaNs and infinities", 6, {{0, 12}, {1, 40}}, 12, 40, true}));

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
