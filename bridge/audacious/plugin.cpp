// The Audacious side: the plug-in object Audacious finds by name, its
// settings page, and the calls it makes, handed to the record side.
#include "record.h"

#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>
#include <libaudcore/preferences.h>

namespace {

// Audacious's plug-in list offers About only as a text of its own and
// Settings only as a page it builds, so both of the record's windows open
// from buttons on that page.
const PreferencesWidget widgets[] = {
	WidgetLabel("Quorvale draws its landscape in a window of its own."),
	WidgetButton("Quorvale settings…", {qvl::bridge::configure, nullptr}),
	WidgetButton("About Quorvale…", {qvl::bridge::about, nullptr}),
};

const PluginPreferences preferences = {{widgets}, nullptr, nullptr, nullptr};

void request_disable();

} // namespace

// Not in the unnamed namespace: the object Audacious looks up must have
// external linkage, and so must its type.
class QuorvaleVis : public VisPlugin {
public:
	static constexpr PluginInfo info = {"Quorvale", nullptr, nullptr, &preferences, 0};

	constexpr QuorvaleVis() : VisPlugin(info, Visualizer::MultiPCM) {}

	bool init() override
	{
		qvl::bridge::enable(request_disable);
		// An inert plug-in stays enabled, as the record's own failed
		// start-up leaves it; the log says why.
		return true;
	}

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

// The record may ask from inside one of its own callbacks; disabling runs
// its cleanup, so that happens once Audacious's main loop is back.
void request_disable()
{
	disable_later.queue([] { aud_plugin_enable(aud_plugin_by_header(&aud_plugin_instance), false); });
}

} // namespace
