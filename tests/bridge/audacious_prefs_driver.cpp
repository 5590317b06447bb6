// SPDX-License-Identifier: GPL-2.0-or-later
// A user at Audacious's own settings page of the Quorvale plug-in, as a
// plug-in of Audacious's GTK interface: enabled, it opens the page as the
// Settings button of the plug-in list does and sets the colour's spin
// buttons through GTK, each found by the label before it: red 1, green and
// blue 0, or the one field QVL_PREFS_SET names. It names on standard error
// what the fields show, what it set, and what they show then. Built
// without GTK's headers: it runs in GTK 2 (Audacious 4.2) and GTK 3 (4.4),
// and finds their calls, the same in both, through libaudgui, which links
// the one Audacious uses.
#include <glib-object.h>
#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

// libaudgui's, declared in a header that wants GTK's.
void audgui_show_plugin_prefs(PluginHandle *plugin);

extern "C" {
GType gtk_container_get_type();
GType gtk_label_get_type();
GType gtk_spin_button_get_type();
double gtk_spin_button_get_value(void *spin);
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

// The page's spin buttons by the label before each, and its check boxes
// by their own label.
struct Page {
	std::map<std::string, void *> spins, boxes;
};

void walk(void *widget, std::string &label, Page &page)
{
	if (is(widget, gtk_toggle_button_get_type())) {
		page.boxes[button_label(widget)] = widget;
	} else if (is(widget, gtk_label_get_type())) {
		label = gtk_label_get_text(widget);
	} else if (is(widget, gtk_spin_button_get_type())) {
		page.spins[label] = widget;
	} else if (is(widget, gtk_container_get_type())) {
		GList *children = gtk_container_get_children(widget);
		for (GList *c = children; c; c = c->next)
			walk(c->data, label, page);
		g_list_free(children);
	}
}

// What the colour's fields show, as "Red 0.65 Green 0.46 Blue 0.14".
std::string shown(const Page &page)
{
	std::string out;
	for (const char *name : {"Red", "Green", "Blue"}) {
		auto spin = page.spins.find(name);
		char value[32];
		snprintf(value, sizeof value, "%.2f", spin == page.spins.end() ? -1.0 : gtk_spin_button_get_value(spin->second));
		out += (out.empty() ? "" : " ") + std::string(name) + " " + value;
	}
	return out;
}

// With QVL_PREFS_CLICK set, the check box of that label is clicked; with
// QVL_PREFS_SET=NAME=VALUE, that one field is set (with QVL_PREFS_SET=,
// none); else red 1, green and blue 0.
std::string act(const Page &page)
{
	std::string set;
	const char *click = getenv("QVL_PREFS_CLICK");
	const char *one = getenv("QVL_PREFS_SET");
	if (click) {
		auto box = page.boxes.find(click);
		if (box != page.boxes.end()) {
			gtk_button_clicked(box->second);
			set = click;
		}
	} else if (one) {
		// QVL_PREFS_SET= alone: the fields only looked at.
		const char *eq = strchr(one, '=');
		auto spin = eq && eq != one ? page.spins.find(std::string(one, eq)) : page.spins.end();
		if (spin != page.spins.end()) {
			gtk_spin_button_set_value(spin->second, g_ascii_strtod(eq + 1, nullptr));
			set = spin->first;
		}
	} else {
		for (const char *name : {"Red", "Green", "Blue"}) {
			auto spin = page.spins.find(name);
			if (spin != page.spins.end()) {
				gtk_spin_button_set_value(spin->second, std::string(name) == "Red" ? 1 : 0);
				set += (set.empty() ? "" : " ") + std::string(name);
			}
		}
	}
	return set;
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
			Page page;
			GList *windows = gtk_window_list_toplevels();
			for (GList *w = windows; w; w = w->next) {
				std::string label;
				walk(w->data, label, page);
			}
			g_list_free(windows);
			fprintf(stderr, "prefs driver: shows %s\n", shown(page).c_str());
			const std::string set = act(page);
			fprintf(stderr, "prefs driver: set %s\n", set.c_str());
			if (!getenv("QVL_PREFS_CLICK"))
				fprintf(stderr, "prefs driver: then shows %s\n", shown(page).c_str());
		});
		return true;
	}
};

__attribute__((visibility("default"))) PrefsDriver aud_plugin_instance;
