// The Audacious side: the plug-in object Audacious finds by name, its
// settings page, and the calls it makes, handed to the record side.
#include "record.h"

#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>
#include <libaudcore/preferences.h>

namespace {

// The colour as the page's spin buttons hold it; filled from the
// configuration file each time Audacious builds the page.
double colour[3];

void read_page() { qvl::bridge::read_colour(colour); }
void colour_changed() { qvl::bridge::write_colour(colour); }

// Audacious's own widgets, so the colour can be chosen under any of its
// interfaces, GTK 3 and Qt included, where the record's GTK+ 2 dialog may
// not open. Changes take effect and are saved at once, as on Audacious's
// own pages.
const PreferencesWidget widgets[] = {
	WidgetLabel("<b>Terrain colour</b>"),
	WidgetSpin("Red", WidgetFloat(colour[0], colour_changed), {0, 1, 0.01, nullptr}),
	WidgetSpin("Green", WidgetFloat(colour[1], colour_changed), {0, 1, 0.01, nullptr}),
	WidgetSpin("Blue", WidgetFloat(colour[2], colour_changed), {0, 1, 0.01, nullptr}),
	// The record's own windows are GTK+ 2: they open where GTK 3 is not
	// running in Audacious.
	WidgetButton("Quorvale settings…", {qvl::bridge::configure, nullptr}),
	WidgetButton("About Quorvale…", {qvl::bridge::about, nullptr}),
};

const PluginPreferences preferences = {{widgets}, read_page, nullptr, nullptr};

const char about[] = "Quorvale " QVL_VERSION "\n\n"
                     "Draws terrain based on the music you are listening to,\n"
                     "in a window of its own.\n\n"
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
	bool init() override { return qvl::bridge::enable(request_disable); }

	void cleanup() override { qvl::bridge::disable(); }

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

QueuedFunc disable_later;

// The record may ask from inside one of its own callbacks, and its window's
// close request may come from SDL's event thread; disabling runs its
// cleanup, so that happens once Audacious's main loop is back.
void request_disable()
{
	disable_later.queue([] { aud_plugin_enable(aud_plugin_by_header(&aud_plugin_instance), false); });
}

} // namespace
