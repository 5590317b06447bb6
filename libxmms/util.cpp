// SPDX-License-Identifier: GPL-2.0-or-later
// The message box the player's library offers its plug-ins.
#include "xmms/util.h"

// Unmangled C linkage and default visibility let plug-ins find the function by its plain name,
// even in a build that hides symbols.
#define API extern "C" __attribute__((visibility("default")))

// Returns as soon as the box is shown, even when modal, so the answer arrives only through
// button_action. GTK owns the window: the pointer returned is dead once the button has destroyed
// it, unless the caller took a reference.
API GtkWidget *xmms_show_message(const gchar *title, const gchar *text, const gchar *button_text,
                                 gboolean modal, GCallback button_action, gpointer action_data)
{
	GtkWidget *window = gtk_dialog_new();
	gtk_window_set_title(GTK_WINDOW(window), title);
	gtk_window_set_modal(GTK_WINDOW(window), modal);
	gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_MOUSE);
	gtk_container_set_border_width(GTK_CONTAINER(window), 5);

	GtkWidget *label = gtk_label_new(text);
	gtk_misc_set_padding(GTK_MISC(label), 10, 10);
	gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window))), label, TRUE, TRUE, 0);

	GtkWidget *button = gtk_button_new_with_label(button_text);
	gtk_widget_set_can_default(button, TRUE);
	gtk_box_pack_start(GTK_BOX(gtk_dialog_get_action_area(GTK_DIALOG(window))), button, FALSE, FALSE, 0);
	// The action runs first, so it still sees the window it came from.
	if (button_action)
		g_signal_connect(button, "clicked", button_action, action_data);
	// Swapped, so the destroy call receives the window, not the button.
	g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_widget_destroy), window);
	// Needs the can-default flag set above and the button already inside the window; Enter then
	// presses it.
	gtk_widget_grab_default(button);

	gtk_widget_show_all(window);
	return window;
}
