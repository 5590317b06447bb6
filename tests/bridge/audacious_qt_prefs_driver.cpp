// SPDX-License-Identifier: GPL-2.0-or-later
// A user at Audacious's own settings page of the Quorvale plug-in, as a
// plug-in of Audacious's Qt interface: enabled, it opens the page as the
// Settings button of the plug-in list does and clicks the check box that
// QVL_PREFS_CLICK names. It names what it clicked on standard error.
#include <QApplication>
#include <QCheckBox>
#include <QWidget>

#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>
#include <libaudqt/libaudqt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

QueuedFunc drive;

} // namespace

class QtPrefsDriver : public GeneralPlugin {
public:
	static constexpr PluginInfo info = {"Quorvale Qt settings page driver", nullptr, nullptr, nullptr, PluginQtOnly};
	constexpr QtPrefsDriver() : GeneralPlugin(info, false) {}

	bool init() override
	{
		// Once Audacious's main loop is back, as after a click.
		drive.queue([] {
			PluginHandle *quorvale = aud_plugin_lookup_basename("quorvale");
			const char *click = getenv("QVL_PREFS_CLICK");
			if (!quorvale || !click) {
				fprintf(stderr, "prefs driver: no quorvale plug-in, or nothing to click\n");
				return;
			}
			audqt::plugin_prefs(quorvale);
			std::string set;
			for (QWidget *window : QApplication::topLevelWidgets())
				for (QCheckBox *box : window->findChildren<QCheckBox *>())
					if (box->isVisible() && box->text() == QString::fromUtf8(click)) {
						box->click();
						set += (set.empty() ? "" : " ") + std::string(click);
					}
			fprintf(stderr, "prefs driver: set %s\n", set.c_str());
		});
		return true;
	}
};

__attribute__((visibility("default"))) QtPrefsDriver aud_plugin_instance;
