// SPDX-License-Identifier: GPL-2.0-or-later
// Under Audacious's Qt interface nobody starts GTK, and the main loop is
// Qt's. The plug-in starts GTK itself for the record's GTK+ 2 windows, and
// Qt's loop, which runs on GLib's here, serves them: this program is such a
// Qt application, with the plug-in's settings buttons pressed from its
// loop and the X server's answers to the windows delivered through it.
#include "qt_application.h"
#include "support.h"

#include <QApplication>
#include <QTimer>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libaudcore/plugin.h>
#include <libaudcore/preferences.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

void (*button(VisPlugin *plugin, const std::string &label))()
{
	for (const PreferencesWidget &w : plugin->info.prefs->widgets)
		if (w.type == PreferencesWidget::Button && w.label == label)
			return w.data.button.callback;
	return nullptr;
}

using qvltest::toplevel_titled;

// Counts the map events a window gets: they come from the X server, so
// they arrive only through a main loop that serves GDK.
gboolean count_map(GtkWidget *, GdkEvent *, gpointer count)
{
	++*static_cast<int *>(count);
	return FALSE;
}

// This program as a Qt application, made once.
QApplication &qt()
{
	setenv("QUORVALE_LIBQVL", QVL_LIBQVL, 1);
	// Qt's offscreen platform: its loop runs on GLib's like the X one's
	// (which Audacious gets), and it leaves out xkbcommon's keymap code,
	// which trips the test build's strict string checks.
	setenv("QT_QPA_PLATFORM", "offscreen", 1);
	return qvltest::qt_application();
}

TEST(QtInterface, RecordsWindowsRunOnQtsLoop)
{
	qvltest::private_home();
	QApplication &app = qt();

	void *handle = dlopen(QVL_AUDACIOUS_PLUGIN, RTLD_NOW | RTLD_LOCAL);
	ASSERT_TRUE(handle) << dlerror();
	auto *plugin = static_cast<VisPlugin *>(dlsym(handle, "aud_plugin_instance"));
	ASSERT_TRUE(plugin);

	const char *titles[] = {"Quorvale Preferences", "About libqvl"};
	std::map<std::string, int> maps;
	bool opened = false, gone = false;
	QTimer::singleShot(0, [&] {
		button(plugin, "Quorvale settings…")();
		button(plugin, "About Quorvale…")();
		for (const char *t : titles) {
			GtkWidget *w = toplevel_titled(t);
			if (w)
				g_signal_connect(w, "map-event", G_CALLBACK(count_map), &maps[t]);
		}
		opened = toplevel_titled(titles[0]) && toplevel_titled(titles[1]);
	});
	// Once both windows are mapped, close them with their own buttons and
	// quit when they are gone. The timer's bound only keeps a failure from
	// hanging.
	QTimer poll;
	int rounds = 0;
	QObject::connect(&poll, &QTimer::timeout, [&] {
		if (++rounds > 400 || !opened) {
			app.quit();
			return;
		}
		if (maps[titles[0]] > 0 && maps[titles[1]] > 0 && toplevel_titled(titles[0])) {
			for (auto [title, label] : {std::pair{titles[0], "Cancel"}, std::pair{titles[1], "Close"}})
				if (GtkWidget *b = qvltest::button_labelled(toplevel_titled(title), label))
					gtk_button_clicked(GTK_BUTTON(b));
		}
		if (maps[titles[0]] > 0 && !toplevel_titled(titles[0]) && !toplevel_titled(titles[1])) {
			gone = true;
			app.quit();
		}
	});
	poll.start(50);
	app.exec();

	ASSERT_TRUE(opened) << "the buttons opened no GTK windows";
	EXPECT_GT(maps[titles[0]], 0) << "the settings dialog never got its map event";
	EXPECT_GT(maps[titles[1]], 0) << "the About box never got its map event";
	EXPECT_TRUE(gone) << "the windows did not close through their buttons";
}

// The settings page follows the file on Qt's loop too: what another
// program (the record's dialog) saves shows on the open page.
TEST(QtInterface, SettingsPageFollowsTheFile)
{
	const std::string config = qvltest::config_with("[Quorvale]\nterrain_clr_0=0.2\n");
	QApplication &app = qt();
	void *handle = dlopen(QVL_AUDACIOUS_PLUGIN, RTLD_NOW | RTLD_LOCAL);
	ASSERT_TRUE(handle) << dlerror();
	auto *plugin = static_cast<VisPlugin *>(dlsym(handle, "aud_plugin_instance"));
	ASSERT_TRUE(plugin);
	const WidgetConfig *red = nullptr;
	for (const PreferencesWidget &w : plugin->info.prefs->widgets)
		if (w.type == PreferencesWidget::SpinButton && std::string(w.label) == "Red")
			red = &w.cfg;
	ASSERT_TRUE(red);

	plugin->info.prefs->init();
	EXPECT_EQ(red->get_float(), 0.2);
	qvltest::write_file(config + ".new", "[Quorvale]\nterrain_clr_0=0.75\n");
	ASSERT_EQ(rename((config + ".new").c_str(), config.c_str()), 0);
	QTimer poll;
	int rounds = 0;
	QObject::connect(&poll, &QTimer::timeout, [&] {
		if (++rounds > 100 || red->get_float() == 0.75)
			app.quit();
	});
	poll.start(50);
	app.exec();
	plugin->info.prefs->cleanup();
	EXPECT_EQ(red->get_float(), 0.75) << "the page did not follow the file";
}

} // namespace
