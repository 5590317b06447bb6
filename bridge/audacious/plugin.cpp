// SPDX-License-Identifier: GPL-2.0-or-later
// The Audacious side: the plug-in object Audacious finds by name, its
// settings page, and the calls it makes, handed to the record side.
#include "docking.h"
#include "record.h"

#include "settings.h"

#include <glib.h>
#include <libaudcore/hook.h>
#include <libaudcore/interface.h>
#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>
#include <libaudcore/preferences.h>

#include <cmath>
#include <string>

namespace {

// The colour as the page's spin buttons hold it, and as the page last
// showed it: the file's values, or what the page itself saved.
double colour[3];
double shown[3];
qvl::settings::Stamp seen;

// Makes the page's spin buttons show `colour` again.
const char refresh_hook[] = "quorvale colour";

// The file as it is now, on the page: always when the page opens (with no
// file yet, the defaults the landscape is drawn in); after that only when
// another program (the plug-in's own dialog) saved since the page last
// looked, so that a value the user is typing stays.
void look(bool opening = false)
{
	qvl::settings::Stamp now = qvl::settings::stamp();
	if (now == seen && !opening)
		return;
	seen = now;
	qvl::bridge::read_colour(colour);
	for (int i = 0; i < 3; i++)
		shown[i] = colour[i];
	hook_call(refresh_hook, nullptr);
}

// GLib's main loop runs under both of Audacious's interfaces (Qt's runs on
// it), as it does under the record's own windows.
guint looking = 0;

gboolean look_again(gpointer)
{
	look();
	return G_SOURCE_CONTINUE;
}

// Audacious builds the page afresh each time it opens it; while it is open,
// it follows the file, four times a second, as Audacious's own slow timers
// run.
void open_page()
{
	look(true);
	if (!looking)
		looking = g_timeout_add(250, look_again, nullptr);
}

void close_page()
{
	if (looking)
		g_source_remove(looking);
	looking = 0;
}

// The spin buttons show two decimals (their step is 0.01) and hand back
// what they show when they lose the focus: a value within half a step of
// the one shown is that value rounded, no change of the user's. A change
// saves that one component, as the field shows it, and nothing else, so
// that what the dialog saved meanwhile in the other two stays.
void changed(int i)
{
	double wanted = colour[i];
	look();
	colour[i] = wanted;
	if (std::fabs(colour[i] - shown[i]) < 0.005 + 1e-9) {
		colour[i] = shown[i];
		return;
	}
	const double stored = shown[i];
	char text[G_ASCII_DTOSTR_BUF_SIZE];
	colour[i] = shown[i] = g_ascii_strtod(g_ascii_formatd(text, sizeof text, "%.2f", colour[i]), nullptr);
	std::string error;
	if (!qvl::bridge::write_component(i, colour[i], error)) {
		// The file and the landscape keep the colour they had; so does
		// the page, once the user was told why.
		aud_ui_show_error(error.c_str());
		colour[i] = shown[i] = stored;
	}
	seen = qvl::settings::stamp();
	hook_call(refresh_hook, nullptr);
}

void own_window_changed();

void red_changed() { changed(0); }
void green_changed() { changed(1); }
void blue_changed() { changed(2); }

// Audacious's own widgets, so the colour can be chosen under any of its
// interfaces, GTK 3 and Qt included, where the record's GTK+ 2 dialog may
// not open. Changes take effect and are saved at once, as on Audacious's
// own pages.
const PreferencesWidget widgets[] = {
	WidgetCheck("Show in its own window",
	            WidgetBool(qvl::bridge::config_section, qvl::bridge::own_window_key, own_window_changed)),
	WidgetLabel("<b>Terrain colour</b>"),
	WidgetSpin("Red", WidgetFloat(colour[0], red_changed, refresh_hook), {0, 1, 0.01, nullptr}),
	WidgetSpin("Green", WidgetFloat(colour[1], green_changed, refresh_hook), {0, 1, 0.01, nullptr}),
	WidgetSpin("Blue", WidgetFloat(colour[2], blue_changed, refresh_hook), {0, 1, 0.01, nullptr}),
	// The record's own windows are GTK+ 2: they open where GTK 3 is not
	// running in Audacious.
	WidgetButton("Quorvale settings…", {qvl::bridge::configure, nullptr}),
	WidgetButton("About Quorvale…", {qvl::bridge::about, nullptr}),
};

const PluginPreferences preferences = {{widgets}, open_page, nullptr, close_page};

const char about[] = "Quorvale " QVL_VERSION "\n\n"
                     "Draws terrain based on the music you are listening to,\n"
                     "in Audacious's window or in one of its own.\n\n"
                     "Written by the Quorvale developers";

void request_disable();

} // namespace

// Not in the unnamed namespace: the object Audacious looks up must have
// external linkage, and so must its type.
class QuorvaleVis : public VisPlugin {
public:
	static constexpr PluginInfo info = {"Quorvale", nullptr, about, &preferences, 0};

	constexpr QuorvaleVis() : VisPlugin(info, Visualizer::MultiPCM) {}

	// Without the library Audacious leaves the plug-in off; the user was
	// told why. A record whose own start-up fails stays enabled, inert,
	// as it would in the player.
	bool init() override { return qvl::bridge::dock_enable(request_disable); }

	void cleanup() override { qvl::bridge::dock_disable(); }

	// Asked once after each init, by the interface running.
	void *get_gtk_widget() override { return qvl::bridge::dock_widget(qvl::bridge::Toolkit::gtk); }
	void *get_qt_widget() override { return qvl::bridge::dock_widget(qvl::bridge::Toolkit::qt); }

	// The landscape keeps its rows across a stop, as in the player.
	void clear() override {}

	void render_multi_pcm(const float *pcm, int channels) override
	{
		qvl::bridge::render(pcm, channels);
	}
};

// The name Audacious looks the plug-in up by.
__attribute__((visibility("default"))) QuorvaleVis aud_plugin_instance;

namespace {

QueuedFunc disable_later, move_later;

// The record may ask from inside one of its own callbacks, and its window's
// close request may come from SDL's event thread; disabling runs its
// cleanup, so that happens once Audacious's main loop is back.
void request_disable()
{
	disable_later.queue([] { aud_plugin_enable(aud_plugin_by_header(&aud_plugin_instance), false); });
}

// The choice takes effect at once, as every other on the page does: a
// running landscape moves, its dock item built or removed by the
// interface, and the plug-in stays on (so this page stays open). Once the
// page's callback has returned, as the dock item may hold the page's focus.
void own_window_changed()
{
	move_later.queue([] { qvl::bridge::dock_choice_changed(aud_plugin_by_header(&aud_plugin_instance)); });
}

} // namespace
