// SPDX-License-Identifier: GPL-2.0-or-later
// GTK's windows and widgets (support.h, "GTK").
#include "support.h"

// Before GTK's X headers, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <cstring>

namespace qvltest {

void pump_gtk()
{
	// Each handler may queue more events, and those run in this call too; FALSE keeps an iteration
	// from blocking once the queue is empty.
	while (gtk_events_pending())
		gtk_main_iteration_do(FALSE);
}

namespace {
void collect(GtkWidget *widget, gpointer out)
{
	static_cast<std::vector<GtkWidget *> *>(out)->push_back(widget);
	// Unlike gtk_container_foreach, forall also visits a container's internal children, such as a
	// dialog's own buttons.
	if (GTK_IS_CONTAINER(widget))
		gtk_container_forall(GTK_CONTAINER(widget), collect, out);
}
} // namespace

// Parents come before their children; the window itself, which must be a container, is not in the
// list.
std::vector<GtkWidget *> widget_tree(GtkWidget *window)
{
	std::vector<GtkWidget *> all;
	gtk_container_forall(GTK_CONTAINER(window), collect, &all);
	return all;
}

// A null title takes every toplevel, hidden ones included.
std::vector<GtkWidget *> toplevels(const char *title)
{
	std::vector<GtkWidget *> out;
	GList *all = gtk_window_list_toplevels();
	for (GList *l = all; l; l = l->next)
		if (!title || g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0)
			out.push_back(GTK_WIDGET(l->data));
	// Frees the list only: the windows stay GTK's.
	g_list_free(all);
	return out;
}

GtkWidget *toplevel_titled(const char *title)
{
	GtkWidget *found = nullptr;
	for (GtkWidget *w : toplevels(title))
		if (gtk_widget_get_visible(w)) {
			// A second visible match fails the test but does not stop it, and the last match is
			// returned.
			EXPECT_EQ(found, nullptr) << "two windows titled " << title;
			found = w;
		}
	return found;
}

GtkWidget *button_labelled(GtkWidget *window, const char *label)
{
	// Lets toplevel_titled's result be passed straight in, found or not.
	if (!window)
		return nullptr;
	for (GtkWidget *w : widget_tree(window))
		if (GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label) == 0)
			return w;
	return nullptr;
}

} // namespace qvltest
