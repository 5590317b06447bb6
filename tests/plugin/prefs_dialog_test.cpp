// SPDX-License-Identifier: GPL-2.0-or-later
// The preferences dialog, driven in-process on the test's X server the way
// a user drives it: the widgets are found by walking the tree from the
// dialog, the buttons pressed with gtk_button_clicked.
#include "qvl.h"
#include "support.h"
#include "test_hooks.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <xmms/configfile.h>
#include <xmms/plugin.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern "C" VisPlugin *get_vplugin_info(void);

namespace {

std::string home;

std::string config_path()
{
	return home + "/.xmms/config";
}

bool config_exists()
{
	return g_file_test(config_path().c_str(), G_FILE_TEST_EXISTS);
}

std::vector<GtkWidget *> children(GtkWidget *container)
{
	std::vector<GtkWidget *> out;
	GList *list = gtk_container_get_children(GTK_CONTAINER(container));
	for (GList *l = list; l; l = l->next)
		out.push_back(GTK_WIDGET(l->data));
	g_list_free(list);
	return out;
}

// The dialog's parts, found from the dialog down by type and label.
struct Dialog {
	GtkWidget *window = nullptr;
	GtkWidget *vbox = nullptr;
	GtkWidget *color_label = nullptr;
	GtkWidget *separator1 = nullptr;
	GtkWidget *selector = nullptr;
	GtkWidget *separator2 = nullptr;
	GtkWidget *table = nullptr;
	GtkWidget *geom_label = nullptr;
	GtkWidget *spin = nullptr;
	GtkWidget *ok = nullptr, *cancel = nullptr, *apply = nullptr;
};

// The one vbox the dialog's own vbox holds at its start (the action area
// and the dialog's separator sit at its end).
GtkWidget *own_vbox(GtkWidget *window)
{
	GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(window));
	GtkWidget *found = nullptr;
	for (GtkWidget *w : children(content)) {
		gboolean expand, fill;
		guint padding;
		GtkPackType pack;
		gtk_box_query_child_packing(GTK_BOX(content), w, &expand, &fill, &padding, &pack);
		if (pack == GTK_PACK_START) {
			EXPECT_EQ(found, nullptr) << "more than one child at the start";
			found = w;
		}
	}
	return found;
}

// Walks the tree and checks its shape on the way, so a dialog built in
// another order or of other widgets fails here with the widget named.
Dialog walk(GtkWidget *window)
{
	Dialog d;
	d.window = window;
	if (!window || !GTK_IS_DIALOG(window)) {
		ADD_FAILURE() << "no dialog";
		return d;
	}
	d.vbox = own_vbox(window);
	if (!d.vbox || !GTK_IS_VBOX(d.vbox)) {
		ADD_FAILURE() << "no vbox in the dialog";
		return d;
	}
	std::vector<GtkWidget *> v = children(d.vbox);
	if (v.size() != 5 || !GTK_IS_LABEL(v[0]) || !GTK_IS_HSEPARATOR(v[1]) || !GTK_IS_COLOR_SELECTION(v[2]) ||
	    !GTK_IS_HSEPARATOR(v[3]) || !GTK_IS_TABLE(v[4])) {
		ADD_FAILURE() << "the vbox does not hold label, separator, selector, separator, table";
		return d;
	}
	d.color_label = v[0];
	d.separator1 = v[1];
	d.selector = v[2];
	d.separator2 = v[3];
	d.table = v[4];
	// Children of a table come back last attached first.
	for (GtkWidget *w : children(d.table)) {
		if (GTK_IS_SPIN_BUTTON(w))
			d.spin = w;
		else if (GTK_IS_LABEL(w))
			d.geom_label = w;
	}
	if (children(d.table).size() != 2 || !d.spin || !d.geom_label)
		ADD_FAILURE() << "the table does not hold one label and one spin button";

	std::vector<GtkWidget *> buttons = children(gtk_dialog_get_action_area(GTK_DIALOG(window)));
	if (buttons.size() != 3) {
		ADD_FAILURE() << "the action area holds " << buttons.size() << " widgets";
		return d;
	}
	d.ok = buttons[0];
	d.cancel = buttons[1];
	d.apply = buttons[2];
	return d;
}

struct Rgb {
	float r, g, b;
};

Rgb live_color()
{
	return {qvl_global_config.red, qvl_global_config.green, qvl_global_config.blue};
}

Rgb selector_color(const Dialog &d)
{
	gdouble c[4] = {-1, -1, -1, -1};
	gtk_color_selection_get_color(GTK_COLOR_SELECTION(d.selector), c);
	return {float(c[0]), float(c[1]), float(c[2])};
}

void set_selector(const Dialog &d, double r, double g, double b)
{
	gdouble c[4] = {r, g, b, 0};
	gtk_color_selection_set_color(GTK_COLOR_SELECTION(d.selector), c);
	qvltest::pump_gtk();
}

std::string text(const Rgb &c)
{
	char buf[96];
	std::snprintf(buf, sizeof buf, "(%.9g, %.9g, %.9g)", c.r, c.g, c.b);
	return buf;
}

#define EXPECT_RGB_EQ(expected, actual) \
	EXPECT_TRUE((expected).r == (actual).r && (expected).g == (actual).g && (expected).b == (actual).b) \
	    << "expected " << text(expected) << ", actual " << text(actual)

// What a save left in the file, read back through the store.
struct Saved {
	bool present[4] = {};
	float r = 0, g = 0, b = 0;
	int subdivision = 0;
};

Saved saved()
{
	Saved s;
	ConfigFile *cfg = xmms_cfg_open_file(config_path().c_str());
	if (!cfg)
		return s;
	s.present[0] = xmms_cfg_read_float(cfg, "Quorvale", "terrain_clr_0", &s.r);
	s.present[1] = xmms_cfg_read_float(cfg, "Quorvale", "terrain_clr_1", &s.g);
	s.present[2] = xmms_cfg_read_float(cfg, "Quorvale", "terrain_clr_2", &s.b);
	s.present[3] = xmms_cfg_read_int(cfg, "Quorvale", "subdivision", &s.subdivision);
	xmms_cfg_free(cfg);
	return s;
}

std::string quorvale_section(const Rgb &c, int subdivision)
{
	char buf[256];
	std::snprintf(buf, sizeof buf,
	              "[Quorvale]\nterrain_clr_0=%.9g\nterrain_clr_1=%.9g\nterrain_clr_2=%.9g\nsubdivision=%d\n",
	              c.r, c.g, c.b, subdivision);
	return buf;
}

// Warnings and criticals of the toolkit: a wrong cast, a deprecated setup
// or a call on a dead widget shows up here and nowhere else.
int toolkit_complaints = 0;

void count_complaint(const gchar *domain, GLogLevelFlags, const gchar *message, gpointer)
{
	toolkit_complaints++;
	ADD_FAILURE() << domain << ": " << message;
}

class PrefsDialog : public ::testing::Test {
protected:
	void SetUp() override
	{
		home = qvltest::private_home();
		for (const char *domain : {"Gtk", "Gdk", "GLib-GObject", "GLib"})
			g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
			                  count_complaint, nullptr);
		ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X server (DISPLAY)";
		vp = get_vplugin_info();
	}

	void TearDown() override
	{
		if (GtkWidget *open = qvl_test_prefs_dialog())
			gtk_widget_destroy(open);
		qvltest::pump_gtk();
		TerrainDestroy();
		EXPECT_EQ(toolkit_complaints, 0);
	}

	// As the player does it: the configure callback builds and shows it.
	Dialog configure()
	{
		vp->configure();
		qvltest::pump_gtk();
		return walk(qvl_test_prefs_dialog());
	}

	VisPlugin *vp = nullptr;
};

TEST_F(PrefsDialog, TreeInOrderWithItsTextsAndOnlyTheColourPartShown)
{
	qvltest::config_with(quorvale_section({0.2f, 0.3f, 0.9f}, 3));
	Dialog d = configure();
	ASSERT_TRUE(d.apply);

	// What the user sees: the window's title, where it opens, that it does
	// not hold the player's window; the texts, in order (walk); a colour
	// without opacity; the three buttons, in order.
	EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d.window)), "Quorvale Preferences");
	GtkWindowPosition position;
	g_object_get(d.window, "window-position", &position, nullptr);
	EXPECT_EQ(position, GTK_WIN_POS_CENTER);
	EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(d.window)));
	EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(d.color_label)), "Terrain Color");
	EXPECT_FALSE(gtk_color_selection_get_has_opacity_control(GTK_COLOR_SELECTION(d.selector)));
	EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(d.geom_label)), "Geometry Refinement");
	EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d.spin)), 3) << "filled in from the file";
	struct Button {
		GtkWidget *button;
		const char *label;
	} buttons[] = {{d.ok, "OK"}, {d.cancel, "Cancel"}, {d.apply, "Apply"}};
	for (const Button &b : buttons) {
		ASSERT_TRUE(GTK_IS_BUTTON(b.button)) << b.label;
		EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(b.button)), b.label);
	}

	// Shown: the window, its vbox, the colour section and the buttons; the
	// subdivision row is built and filled in but stays hidden.
	struct Shown {
		GtkWidget *widget;
		const char *name;
		bool visible;
	} shown[] = {
	    {d.window, "dialog", true},
	    {gtk_dialog_get_content_area(GTK_DIALOG(d.window)), "dialog's vbox", true},
	    {d.vbox, "vbox", true},
	    {d.color_label, "colour label", true},
	    {d.separator1, "first separator", true},
	    {d.selector, "selector", true},
	    {d.separator2, "second separator", true},
	    {d.table, "table", true},
	    {d.geom_label, "subdivision label", false},
	    {d.spin, "spin button", false},
	    {d.ok, "OK", true},
	    {d.cancel, "Cancel", true},
	    {d.apply, "Apply", true},
	};
	for (const Shown &s : shown)
		EXPECT_EQ(bool(gtk_widget_get_visible(s.widget)), s.visible) << s.name;
	EXPECT_TRUE(gtk_widget_get_mapped(d.selector));
	EXPECT_FALSE(gtk_widget_get_mapped(d.spin));
}

// Colours the dialog must show as loaded and, with OK pressed and nothing
// touched, save back to the very float: the selector keeps its colour in
// doubles and as hue, saturation and value, which must not bend it. A
// colour outside 0..1 in the file is shown at the nearest end, without a
// word from the toolkit, and OK saves what the selector shows.
struct RoundTrip {
	const char *name;
	bool in_file;
	Rgb color;
	std::optional<Rgb> shown = std::nullopt; // when not the colour itself
};

std::ostream &operator<<(std::ostream &os, const RoundTrip &c)
{
	return os << c.name << " " << text(c.color);
}

class ColourRoundTrip : public PrefsDialog, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(ColourRoundTrip, SelectorShowsLoadedColourAndOkSavesItExactly)
{
	const RoundTrip &c = GetParam();
	if (c.in_file)
		qvltest::config_with(quorvale_section(c.color, 1));
	const Rgb shown = c.shown.value_or(c.color);
	Dialog d = configure();
	ASSERT_TRUE(d.ok);
	EXPECT_RGB_EQ(shown, selector_color(d));

	gtk_button_clicked(GTK_BUTTON(d.ok));
	qvltest::pump_gtk();
	Saved s = saved();
	EXPECT_TRUE(s.present[0] && s.present[1] && s.present[2] && s.present[3]);
	EXPECT_RGB_EQ(shown, (Rgb{s.r, s.g, s.b}));
	EXPECT_RGB_EQ(shown, live_color());
}

INSTANTIATE_TEST_SUITE_P(
    Colours, ColourRoundTrip,
    ::testing::Values(RoundTrip{"defaults_no_file", false, {0.65f, 0.46f, 0.14f}},
                      RoundTrip{"defaults_in_file", true, {0.65f, 0.46f, 0.14f}},
                      RoundTrip{"grey_no_hue", true, {0.3f, 0.3f, 0.3f}},
                      RoundTrip{"black", true, {0.0f, 0.0f, 0.0f}},
                      RoundTrip{"white", true, {1.0f, 1.0f, 1.0f}},
                      RoundTrip{"primaries_mixed", true, {1.0f, 0.0f, 0.5f}},
                      RoundTrip{"thirds", true, {1.0f / 3, 2.0f / 3, 0.1f}},
                      RoundTrip{"tiny_and_near_one", true, {1e-7f, 0.99999994f, 0.123456789f}},
                      RoundTrip{"odd_bits", true, {0.7071068f, 0.0031308f, 0.95047f}},
                      RoundTrip{"out_of_range", true, {-5.0f, 7.5f, 0.5f}, Rgb{0.0f, 1.0f, 0.5f}},
                      RoundTrip{"far_out", true, {-1e30f, 1e30f, 1.0000001f}, Rgb{0.0f, 1.0f, 1.0f}},
                      RoundTrip{"just_below_zero", true, {-1e-7f, 0.5f, 0.25f}, Rgb{0.0f, 0.5f, 0.25f}}),
    [](const ::testing::TestParamInfo<RoundTrip> &p) { return std::string(p.param.name); });

// The spin button is hidden, so the value from the file must come back out
// through OK exactly as it went in, all along its range.
class SubdivisionThroughOk : public PrefsDialog, public ::testing::WithParamInterface<int> {};

TEST_P(SubdivisionThroughOk, Unchanged)
{
	int subdivision = GetParam();
	qvltest::config_with(quorvale_section({0.65f, 0.46f, 0.14f}, subdivision));
	Dialog d = configure();
	ASSERT_TRUE(d.ok);
	EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d.spin)), subdivision) << "spin button";
	gtk_button_clicked(GTK_BUTTON(d.ok));
	qvltest::pump_gtk();
	Saved s = saved();
	EXPECT_TRUE(s.present[3]);
	EXPECT_EQ(s.subdivision, subdivision) << "saved";
	EXPECT_EQ(qvl_global_config.subdivision, subdivision) << "live";
}

INSTANTIATE_TEST_SUITE_P(ZeroToFour, SubdivisionThroughOk, ::testing::Values(0, 1, 2, 3, 4));

// OK saves all four keys and closes; with a file of the player's there, it
// saves into that file (what the save keeps of it is the settings' and the
// store's to show).
class OkSaves : public PrefsDialog, public ::testing::WithParamInterface<const char *> {};

TEST_P(OkSaves, AllFourKeysAndCloses)
{
	std::string fixture;
	if (*GetParam()) {
		fixture = qvltest::fixture(GetParam());
		ASSERT_FALSE(fixture.empty());
		qvltest::config_with(fixture);
	}
	Dialog d = configure();
	ASSERT_TRUE(d.ok);
	set_selector(d, 0.25, 0.5, 0.75);
	gtk_spin_button_set_value(GTK_SPIN_BUTTON(d.spin), 2);
	GtkWidget *window = d.window;
	g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
	gtk_button_clicked(GTK_BUTTON(d.ok));
	qvltest::pump_gtk();

	EXPECT_EQ(window, nullptr) << "the dialog is still there";
	EXPECT_EQ(qvl_test_prefs_dialog(), nullptr);
	Saved s = saved();
	EXPECT_TRUE(s.present[0] && s.present[1] && s.present[2] && s.present[3]);
	EXPECT_RGB_EQ((Rgb{0.25f, 0.5f, 0.75f}), (Rgb{s.r, s.g, s.b}));
	EXPECT_EQ(s.subdivision, 2);

	EXPECT_EQ(qvltest::read_file(config_path()).substr(0, fixture.size()), fixture) << "not the player's file";
}

INSTANTIATE_TEST_SUITE_P(Files, OkSaves, ::testing::Values("", "player-coverviewer.conf"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
	                         std::string name = *p.param ? p.param : "no_file";
	                         for (char &ch : name)
		                         if (!isalnum(static_cast<unsigned char>(ch)))
			                         ch = '_';
	                         return name;
                         });

// A running renderer with the ring full of one loud row, so the terrain
// fills the same pixels in every frame and only its colour can change. The
// level makes a plateau well above the water and below the eye, lit from
// above.
class WithRenderer : public PrefsDialog {
protected:
	void SetUp() override
	{
		PrefsDialog::SetUp();
		if (HasFatalFailure())
			return;
		TerrainInit();
		ASSERT_TRUE(qvl_test_render_state().initialized);
		std::vector<uint16_t> loud(256, 3000);
		for (int i = 0; i < 60; i++) {
			UpdateHeightField(loud.data(), loud.data());
			TerrainRender();
		}
	}

	qvltest::Picture frame()
	{
		TerrainRender();
		return qvltest::last_frame();
	}
};

// Where the terrain is: the offsets of its pixels in the picture.
std::vector<size_t> terrain_at(const qvltest::Picture &p)
{
	std::vector<size_t> out;
	for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
		if (qvltest::is_terrain(&p.rgb[i]))
			out.push_back(i);
	return out;
}

TEST_F(WithRenderer, ApplyRecoloursNextFrameWithoutSavingAndCancelRestores)
{
	qvltest::config_with(quorvale_section({0.65f, 0.46f, 0.14f}, 1));
	std::string file_before = qvltest::read_file(config_path());
	Dialog d = configure();
	ASSERT_TRUE(d.apply);
	qvltest::Picture before = frame();
	std::vector<size_t> terrain = terrain_at(before);
	ASSERT_GT(terrain.size(), size_t(before.width * before.height / 10)) << "too little terrain to see";

	set_selector(d, 0.0, 1.0, 0.0);
	EXPECT_RGB_EQ((Rgb{0.65f, 0.46f, 0.14f}), live_color()) << "changed before Apply";
	gtk_button_clicked(GTK_BUTTON(d.apply));
	qvltest::pump_gtk();
	EXPECT_RGB_EQ((Rgb{0.0f, 1.0f, 0.0f}), live_color());
	EXPECT_EQ(qvltest::read_file(config_path()), file_before) << "Apply saved";
	EXPECT_EQ(qvl_test_prefs_dialog(), d.window) << "Apply closed the dialog";

	// Green diffuse: green beats red by a clear margin on every terrain
	// pixel (ambient and white highlights add the same to each channel).
	qvltest::Picture green = frame();
	size_t not_green = 0;
	for (size_t i : terrain)
		if (green.rgb[i + 1] < green.rgb[i] + 30)
			not_green++;
	EXPECT_EQ(not_green, 0u) << "of " << terrain.size() << " terrain pixels";

	GtkWidget *window = d.window;
	g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
	gtk_button_clicked(GTK_BUTTON(d.cancel));
	qvltest::pump_gtk();
	EXPECT_EQ(window, nullptr) << "Cancel left the dialog open";
	EXPECT_EQ(qvl_test_prefs_dialog(), nullptr);
	EXPECT_RGB_EQ((Rgb{0.65f, 0.46f, 0.14f}), live_color());
	EXPECT_EQ(qvltest::read_file(config_path()), file_before);

	// Same geometry, same colour: the terrain is back pixel for pixel
	// (tolerance 0 on the pixels that were terrain before).
	qvltest::Picture after = frame();
	size_t differ = 0;
	for (size_t i : terrain)
		if (after.rgb[i] != before.rgb[i] || after.rgb[i + 1] != before.rgb[i + 1] ||
		    after.rgb[i + 2] != before.rgb[i + 2])
			differ++;
	EXPECT_EQ(differ, 0u) << "of " << terrain.size() << " terrain pixels";
}

TEST_F(PrefsDialog, ConfigureWhileOpenDoesNothingAtAll)
{
	qvltest::config_with(quorvale_section({0.2f, 0.3f, 0.9f}, 3));
	Dialog d = configure();
	ASSERT_TRUE(d.ok);
	set_selector(d, 0.5, 0.5, 0.5);
	gtk_button_clicked(GTK_BUTTON(d.apply));
	qvl_global_config.red = 0.123f; // by hand, neither saved nor in the selector
	qvl_global_config.subdivision = 4;
	const size_t windows = qvltest::toplevels().size();

	vp->configure();
	qvltest::pump_gtk();
	EXPECT_EQ(qvl_create_prefs_dialog(), nullptr);
	qvltest::pump_gtk();

	EXPECT_RGB_EQ((Rgb{0.123f, 0.5f, 0.5f}), live_color()) << "reloaded";
	EXPECT_EQ(qvl_global_config.subdivision, 4) << "reloaded";
	EXPECT_EQ(qvl_test_prefs_dialog(), d.window);
	EXPECT_EQ(qvltest::toplevels().size(), windows) << "another window";
	EXPECT_RGB_EQ((Rgb{0.5f, 0.5f, 0.5f}), selector_color(d)) << "the open dialog changed";
	EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d.spin)), 3);
	EXPECT_EQ(qvltest::read_file(config_path()), quorvale_section({0.2f, 0.3f, 0.9f}, 3)) << "saved";
}

TEST_F(PrefsDialog, WindowManagerCloseAppliesAndSavesNothingAndConfigureOpensAnew)
{
	Dialog d = configure();
	ASSERT_TRUE(d.ok);
	ASSERT_TRUE(gtk_widget_get_window(d.window)) << "not realized";
	set_selector(d, 0.0, 0.0, 1.0);
	gtk_spin_button_set_value(GTK_SPIN_BUTTON(d.spin), 4);
	GtkWidget *window = d.window;
	g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));

	// What the window manager's close button sends.
	GdkEvent *event = gdk_event_new(GDK_DELETE);
	event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(d.window)));
	event->any.send_event = TRUE;
	gtk_main_do_event(event);
	gdk_event_free(event);
	qvltest::pump_gtk();

	EXPECT_EQ(window, nullptr) << "the window survived the close";
	EXPECT_EQ(qvl_test_prefs_dialog(), nullptr);
	EXPECT_RGB_EQ((Rgb{0.65f, 0.46f, 0.14f}), live_color()) << "the close applied";
	EXPECT_EQ(qvl_global_config.subdivision, 1) << "the close applied";
	EXPECT_FALSE(config_exists()) << "the close saved";

	Dialog again = configure();
	ASSERT_TRUE(again.ok) << "configure opened no new dialog";
	EXPECT_TRUE(gtk_widget_get_visible(again.window));
	EXPECT_RGB_EQ((Rgb{0.65f, 0.46f, 0.14f}), selector_color(again));
}

} // namespace
