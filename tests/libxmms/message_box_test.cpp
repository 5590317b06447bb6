// SPDX-License-Identifier: GPL-2.0-or-later
// The message box of the player's library stand-in, shown and closed
// in-process on the test's X server.
#include "support.h"

#include <gtest/gtest.h>
#include <xmms/util.h>

#include <string>
#include <vector>

namespace {

// What the button's action saw when it ran.
struct Seen {
	int calls = 0;
	GtkWidget *button = nullptr;
	gpointer data = nullptr;
	bool window_alive = false;
};

// Written by action() and read by the test body. It is global because the callback's one data
// pointer is itself under test.
Seen seen;
GtkWidget *box = nullptr; // the window, cleared by GTK when it goes

void action(GtkWidget *button, gpointer data)
{
	// Counted rather than flagged, so an action run twice by one click fails the test.
	seen.calls++;
	seen.button = button;
	seen.data = data;
	// The null check comes first because the weak pointer has already cleared box if the window
	// was destroyed before the action.
	seen.window_alive = box != nullptr && gtk_widget_get_visible(box);
}

struct Case {
	bool modal;
	bool with_action;
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
	return os << (c.modal ? "modal" : "not modal") << (c.with_action ? ", with action" : ", no action");
}

class MessageBox : public ::testing::TestWithParam<Case> {};

TEST_P(MessageBox, ShowsTitleTextOneButtonThatClosesItAfterTheAction)
{
	const Case &c = GetParam();
	ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X server (DISPLAY)";
	// All the cases may run in one process, so calls left from an earlier one would break the
	// counts below.
	seen = {};
	int action_data = 0;
	const char text[] = "First line\nsecond line\n\nlast line";

	box = xmms_show_message("A title", text, "Dismiss", c.modal, c.with_action ? G_CALLBACK(action) : nullptr,
	                        &action_data);
	ASSERT_TRUE(box && GTK_IS_WINDOW(box));
	// GTK sets box to null when the window is disposed, which is how the test later sees that it
	// closed.
	g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer *>(&box));
	qvltest::pump_gtk();
	EXPECT_TRUE(gtk_widget_get_visible(box));
	EXPECT_TRUE(gtk_widget_get_mapped(box));
	// Comparing the whole list also catches a second window with this title.
	EXPECT_EQ(qvltest::toplevels("A title"), std::vector<GtkWidget *>{box});
	EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "A title");
	EXPECT_EQ(bool(gtk_window_get_modal(GTK_WINDOW(box))), c.modal);

	std::vector<GtkWidget *> buttons, texts;
	for (GtkWidget *w : qvltest::widget_tree(box)) {
		// A button's caption is a label too, so labels whose parent is a button are left out of
		// the message texts.
		if (GTK_IS_BUTTON(w))
			buttons.push_back(w);
		else if (GTK_IS_LABEL(w) && !GTK_IS_BUTTON(gtk_widget_get_parent(w)))
			texts.push_back(w);
	}
	ASSERT_EQ(buttons.size(), 1u);
	EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(buttons[0])), "Dismiss");
	EXPECT_TRUE(gtk_widget_get_visible(buttons[0]));
	ASSERT_EQ(texts.size(), 1u);
	EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(texts[0])), text);
	EXPECT_TRUE(gtk_widget_get_visible(texts[0]));

	gtk_button_clicked(GTK_BUTTON(buttons[0]));
	qvltest::pump_gtk();
	EXPECT_EQ(box, nullptr) << "the button left the window open";
	if (c.with_action) {
		EXPECT_EQ(seen.calls, 1);
		// The button may be gone by now, so only its address is compared.
		EXPECT_EQ(seen.button, buttons[0]);
		EXPECT_EQ(seen.data, &action_data);
		EXPECT_TRUE(seen.window_alive) << "the action ran after the window went";
	} else {
		EXPECT_EQ(seen.calls, 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Flags, MessageBox,
                         ::testing::Values(Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}),
                         [](const ::testing::TestParamInfo<Case> &p) {
	                         // Test names allow only letters, digits and underscores, so the
	                         // printed form with spaces and commas won't do: {true, false} becomes
	                         // modal_no_action.
	                         return std::string(p.param.modal ? "modal" : "modeless") +
	                                (p.param.with_action ? "_action" : "_no_action");
                         });

} // namespace
