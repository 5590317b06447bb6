// SPDX-License-Identifier: GPL-2.0-or-later
// A user at Audacious's own settings page of the Quorvale plug-in, as a
// plug-in of Audacious's GTK interface: enabled, it opens the page as the
// Settings button of the plug-in list does and sets the colour's spin
// buttons through GTK, each found by the label before it: red 1, green and
// blue 0. It names what it set on standard error. Built without GTK's
// headers: it runs in GTK 2 (Audacious 4.2) and GTK 3 (4.4), and finds
// their calls, the same in both, through libaudgui, which links the one
// Audacious uses.
#include <glib-object.h>
#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// libaudgui's, declared in a header that wants GTK's.
void audgui_show_plugin_prefs(PluginHandle *plugin);

extern "C" {
GType gtk_container_get_type();
GType gtk_label_get_type();
GType gtk_spin_button_get_type();
GType gtk_toggle_button_get_type();
void gtk_button_clicked(void *button);
GList *gtk_window_list_toplevels();
GList *gtk_container_get_children(void *container);
const char *gtk_label_get_text(void *label);
void gtk_spin_button_set_value(void *spin, double value);
}

namespace {

bool is(void *widget, GType type) { return G_TYPE_CHECK_INSTANCE_TYPE(widget, type); }

// The label of a button's own label child, or empty.
std::string button_label(void *button)
{
	std::string text;
	GList *children = gtk_container_get_children(button);
	for (GList *c = children; c; c = c->next)
		if (is(c->data, gtk_label_get_type()))
			text = gtk_label_get_text(c->data);
	g_list_free(children);
	return text;
}

// With QVL_PREFS_CLICK set, the check box of that label is clicked and
// no spin button is set.
void set_spins(void *widget, std::string &label, std::string &set)
{
	const char *click = getenv("QVL_PREFS_CLICK");
	if (click && is(widget, gtk_toggle_button_get_type())) {
		if (button_label(widget) == click) {
			gtk_button_clicked(widget);
			set += (set.empty() ? "" : " ") + std::string(click);
		}
	} else if (click) {
		if (is(widget, gtk_container_get_type())) {
			GList *children = gtk_container_get_children(widget);
			for (GList *c = children; c; c = c->next)
				set_spins(c->data, label, set);
			g_list_free(children);
		}
	} else if (is(widget, gtk_label_get_type())) {
		label = gtk_label_get_text(widget);
	} else if (is(widget, gtk_spin_button_get_type())) {
		if (label == "Red" || label == "Green" || label == "Blue") {
			gtk_spin_button_set_value(widget, label == "Red" ? 1 : 0);
			set += (set.empty() ? "" : " ") + label;
		}
	} else if (is(widget, gtk_container_get_type())) {
		GList *children = gtk_container_get_children(widget);
		for (GList *c = children; c; c = c->next)
			set_spins(c->data, label, set);
		g_list_free(children);
	}
}

QueuedFunc drive;

} // namespace

class PrefsDriver : public GeneralPlugin {
public:
	static constexpr PluginInfo info = {"Quorvale settings page driver", nullptr, nullptr, nullptr, PluginGLibOnly};
	constexpr PrefsDriver() : GeneralPlugin(info, false) {}

	bool init() override
	{
		// Once Audacious's main loop is back, as after a click.
		drive.queue([] {
			PluginHandle *quorvale = aud_plugin_lookup_basename("quorvale");
			if (!quorvale) {
				fprintf(stderr, "prefs driver: no quorvale plug-in\n");
				return;
			}
			audgui_show_plugin_prefs(quorvale);
			std::string set;
			GList *windows = gtk_window_list_toplevels();
			for (GList *w = windows; w; w = w->next) {
				std::string label;
				set_spins(w->data, label, set);
			}
			g_list_free(windows);
			fprintf(stderr, "prefs driver: set %s\n", set.c_str());
		});
		return true;
	}
};

__attribute__((visibility("default"))) PrefsDriver aud_plugin_instance;
