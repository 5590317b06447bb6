// SPDX-License-Identifier: GPL-2.0-or-later
/* Small user-interface helpers the player's library offers its plug-ins.
 * GTK must have been initialised by the caller (the player does it). */
#ifndef XMMS_UTIL_H
#define XMMS_UTIL_H

#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Shows a window titled `title` with `text` and one button labelled
 * `button_text`. Pressing the button calls `button_action(button,
 * action_data)` when an action is given, then closes the window. Returns
 * the window, already shown; it destroys itself, so the caller need keep no
 * reference. */
GtkWidget *xmms_show_message(const gchar *title, const gchar *text, const gchar *button_text,
                             gboolean modal, GCallback button_action, gpointer action_data);

#ifdef __cplusplus
}
#endif

#endif
