// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in enabled and disabled many times in one process, as a user
// does in the player's preferences: each round enables it, delivers a
// changing spectrum, opens and closes the About box and the preferences
// dialog, and disables it. Whatever one round leaves behind (memory, a
// window, a stale pointer) the next rounds trip over or pile up: the ASan
// build checks the memory, a run under valgrind's memcheck does so in a
// build without sanitizers (QVL_SOAK_ROUNDS sets a smaller count there).
#include "support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xmms/plugin.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qvltest::button_labelled;
using qvltest::toplevel_titled;
using qvltest::toplevels;

// Presses the button and checks that the window went with it.
void close_with(const char *title, const char *label, int round)
{
	GtkWidget *window = toplevel_titled(title);
	ASSERT_TRUE(window) << "round " << round << ": no window " << title;
	GtkWidget *button = button_labelled(window, label);
	ASSERT_TRUE(button) << "round " << round << ": no " << label << " button in " << title;
	gtk_button_clicked(GTK_BUTTON(button));
	qvltest::pump_gtk();
	ASSERT_EQ(toplevel_titled(title), nullptr) << "round " << round << ": " << label << " left " << title << " open";
}

TEST(Lifecycle, EnableDeliverDialogsDisableRepeated)
{
	qvltest::private_home();
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X server (DISPLAY)";
	// As the player loads it; never closed, as the player keeps it.
	void *handle = dlopen(QVL_LIBQVL, RTLD_NOW);
	ASSERT_TRUE(handle) << dlerror();
	auto get_info = reinterpret_cast<VisPluginGetInfo>(dlsym(handle, "get_vplugin_info"));
	ASSERT_TRUE(get_info) << dlerror();
	VisPlugin *vp = get_info();
	ASSERT_TRUE(vp);

	int rounds = 200;
	if (const char *n = std::getenv("QVL_SOAK_ROUNDS"))
		rounds = std::atoi(n);
	ASSERT_GT(rounds, 0);

	size_t windows = 0;
	gint16 freq[2][256];
	for (int round = 0; round < rounds; round++) {
		vp->init();
		ASSERT_EQ(qvltest::own_windows("Quorvale").shown, 1) << "round " << round << ": no window shown";

		// A spectrum that moves: peaks that wander across the bins, each
		// channel its own way, some bins loud enough to need the high bit.
		for (int d = 0; d < 50; d++) {
			for (int c = 0; c < 2; c++)
				for (int i = 0; i < 256; i++) {
					double wave = std::sin(0.05 * i * (c + 1) + 0.3 * d + 0.7 * round);
					freq[c][i] = static_cast<gint16>(static_cast<uint16_t>(32767.5 * (1.0 + wave) / (1 + i / 64)));
				}
			vp->render_freq(freq);
		}

		vp->about();
		qvltest::pump_gtk();
		close_with("About libqvl", "Close", round);

		vp->configure();
		qvltest::pump_gtk();
		// OK saves a new file the first time, then the one it made.
		close_with("Quorvale Preferences", round % 3 == 2 ? "Cancel" : "OK", round);

		// The X server may learn that the window went after the call returns.
		vp->cleanup();
		ASSERT_TRUE(qvltest::poll_until(10, [] { return qvltest::own_windows("Quorvale").existing == 0; }))
		    << "round " << round << ": the window outlived cleanup";

		// GTK may make windows of its own the first time round; after that
		// a round must leave as many as it found.
		if (round == 0)
			windows = toplevels().size();
		ASSERT_EQ(toplevels().size(), windows) << "round " << round << ": windows pile up";
	}
}

} // namespace
