// SPDX-License-Identifier: GPL-2.0-or-later
// A user at Audacious's own settings page of the Quorvale plug-in, as a
// plug-in of Audacious's Qt interface: enabled, it opens the page as the
// Settings button of the plug-in list does and clicks the check box that
// QVL_PREFS_CLICK names, or sets the one colour field QVL_PREFS_SET=NAME=VALUE
// names (QVL_PREFS_SET=: none). It names on standard error what the colour's fields show, what it
// set, and what they show then.
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QWidget>

#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>
#include <libaudqt/libaudqt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

QueuedFunc drive;

// The colour's field of that label: audqt puts each spin button in a row of
// its own, after its label.
QDoubleSpinBox *field(const char *name)
{
	for (QWidget *window : QApplication::topLevelWidgets())
		for (QDoubleSpinBox *spin : window->findChildren<QDoubleSpinBox *>())
			if (spin->isVisible() && spin->parentWidget())
				for (QLabel *label : spin->parentWidget()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
					if (label->text() == QString::fromUtf8(name))
						return spin;
	return nullptr;
}

// What the colour's fields show, as "Red 0.65 Green 0.46 Blue 0.14".
std::string shown()
{
	std::string out;
	for (const char *name : {"Red", "Green", "Blue"}) {
		QDoubleSpinBox *spin = field(name);
		char value[32];
		snprintf(value, sizeof value, "%.2f", spin ? spin->value() : -1.0);
		out += (out.empty() ? "" : " ") + std::string(name) + " " + value;
	}
	return out;
}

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
			const char *one = getenv("QVL_PREFS_SET");
			if (!quorvale || !(click || one)) {
				fprintf(stderr, "prefs driver: no quorvale plug-in, or nothing to do\n");
				return;
			}
			audqt::plugin_prefs(quorvale);
			fprintf(stderr, "prefs driver: shows %s\n", shown().c_str());
			std::string set;
			if (click) {
				for (QWidget *window : QApplication::topLevelWidgets())
					for (QCheckBox *box : window->findChildren<QCheckBox *>())
						if (box->isVisible() && box->text() == QString::fromUtf8(click)) {
							box->click();
							set += (set.empty() ? "" : " ") + std::string(click);
						}
			} else if (const char *eq = strchr(one, '='); eq && eq != one) {
				// QVL_PREFS_SET= alone: the fields only looked at.
				const std::string name(one, eq);
				if (QDoubleSpinBox *spin = field(name.c_str())) {
					spin->setValue(QString::fromUtf8(eq + 1).toDouble());
					set = name;
				}
			}
			fprintf(stderr, "prefs driver: set %s\n", set.c_str());
			if (!click)
				fprintf(stderr, "prefs driver: then shows %s\n", shown().c_str());
		});
		return true;
	}
};

__attribute__((visibility("default"))) QtPrefsDriver aud_plugin_instance;
