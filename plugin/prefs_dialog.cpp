// SPDX-License-Identifier: GPL-2.0-or-later
// The dialog that edits the live settings: it shows them, Apply puts the
// chosen colour into them, OK saves them as well, Cancel loads them again.
#include "qvl.h"

#include <gtk/gtk.h>
#include <xmms/util.h>

#ifdef QVL_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace {

GtkWidget *prefs_dialog = nullptr;
GtkWidget *terrain_color = nullptr;
GtkWidget *geom_spinbutton = nullptr;
// The open box that says the last OK could not save, if any: one at a time,
// the newest reason in it, and none left once the dialog has gone, saved
// or not, so that no box says "not saved" of settings that since were.
GtkWidget *not_saved_box = nullptr;

// The selector takes 0..1 only and complains of anything else, while the
// file may hold any finite value: shown at the nearest end.
gdouble shown(float component)
{
	if (!(component > 0.0f))
		return 0.0;
	return component < 1.0f ? component : 1.0;
}

void qvl_on_apply(GtkWidget *, gpointer)
{
	gdouble color[4];
	gtk_color_selection_get_color(GTK_COLOR_SELECTION(terrain_color), color);
	qvl_global_config.red = static_cast<float>(color[0]);
	qvl_global_config.green = static_cast<float>(color[1]);
	qvl_global_config.blue = static_cast<float>(color[2]);
	qvl_global_config.subdivision = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(geom_spinbutton));
}

// A save that fails keeps the dialog open with the choice applied, as a
// document stays open when it cannot be saved: the user reads why, and may
// put it right and press OK again, or Cancel.
void qvl_on_ok(GtkWidget *widget, gpointer user_data)
{
	qvl_on_apply(widget, user_data);
	std::string error;
	if (!qvl_write_config(error)) {
		if (not_saved_box)
			gtk_widget_destroy(not_saved_box);
		not_saved_box = xmms_show_message("Settings not saved", error.c_str(), "Close", FALSE, nullptr, nullptr);
		if (not_saved_box)
			g_signal_connect(not_saved_box, "destroy", G_CALLBACK(gtk_widget_destroyed), &not_saved_box);
		return;
	}
	gtk_widget_destroy(prefs_dialog);
	prefs_dialog = nullptr;
}

void qvl_on_cancel(GtkWidget *, gpointer)
{
	qvl_read_config();
	gtk_widget_destroy(prefs_dialog);
	prefs_dialog = nullptr;
}

// However the window goes (OK, Cancel or the window manager's close), the
// guard must not outlive it, or configure would never open a dialog again.
void on_dialog_destroyed(GtkWidget *, gpointer)
{
	prefs_dialog = nullptr;
	if (not_saved_box)
		gtk_widget_destroy(not_saved_box);
}

GtkWidget *add_button(GtkWidget *area, const char *label)
{
	GtkWidget *button = gtk_button_new_with_label(label);
	gtk_widget_show(button);
	gtk_container_add(GTK_CONTAINER(area), button);
	gtk_widget_set_can_default(button, TRUE);
	return button;
}

} // namespace

GtkWidget *qvl_create_prefs_dialog()
{
	if (prefs_dialog)
		return nullptr;
	qvl_read_config();

	prefs_dialog = gtk_dialog_new();
	if (!prefs_dialog)
		return nullptr;
	g_signal_connect(prefs_dialog, "destroy", G_CALLBACK(on_dialog_destroyed), nullptr);
	gtk_window_set_title(GTK_WINDOW(prefs_dialog), "Quorvale Preferences");
	gtk_window_set_position(GTK_WINDOW(prefs_dialog), GTK_WIN_POS_CENTER);

	GtkWidget *dialog_vbox = gtk_dialog_get_content_area(GTK_DIALOG(prefs_dialog));
	gtk_widget_show(dialog_vbox);

	GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
	gtk_widget_show(vbox);
	gtk_box_pack_start(GTK_BOX(dialog_vbox), vbox, TRUE, TRUE, 0);

	GtkWidget *color_label = gtk_label_new("Terrain Color");
	gtk_widget_show(color_label);
	gtk_box_pack_start(GTK_BOX(vbox), color_label, FALSE, FALSE, 0);
	gtk_label_set_justify(GTK_LABEL(color_label), GTK_JUSTIFY_LEFT);

	GtkWidget *separator = gtk_hseparator_new();
	gtk_widget_show(separator);
	gtk_box_pack_start(GTK_BOX(vbox), separator, TRUE, TRUE, 0);

	terrain_color = gtk_color_selection_new();
	// GTK 2 gives a new selector an opacity control; the dialog picks an
	// opaque colour only.
	gtk_color_selection_set_has_opacity_control(GTK_COLOR_SELECTION(terrain_color), FALSE);
	gtk_widget_show(terrain_color);
	gtk_box_pack_start(GTK_BOX(vbox), terrain_color, FALSE, TRUE, 0);
	gdouble color[4] = {shown(qvl_global_config.red), shown(qvl_global_config.green), shown(qvl_global_config.blue), 0.0};
	gtk_color_selection_set_color(GTK_COLOR_SELECTION(terrain_color), color);

	separator = gtk_hseparator_new();
	gtk_widget_show(separator);
	gtk_box_pack_start(GTK_BOX(vbox), separator, TRUE, TRUE, 0);

	GtkWidget *table = gtk_table_new(1, 2, FALSE);
	gtk_widget_show(table);
	gtk_box_pack_start(GTK_BOX(vbox), table, TRUE, TRUE, 0);

	// The subdivision row is built and filled in but left hidden: nothing
	// draws with it yet, and OK must still carry its value through.
	GtkWidget *geom_label = gtk_label_new("Geometry Refinement");
	gtk_table_attach(GTK_TABLE(table), geom_label, 0, 1, 0, 1, GTK_FILL, GtkAttachOptions(0), 0, 0);
	gtk_label_set_justify(GTK_LABEL(geom_label), GTK_JUSTIFY_LEFT);
	gtk_misc_set_alignment(GTK_MISC(geom_label), 0.0f, 0.5f);
	gtk_misc_set_padding(GTK_MISC(geom_label), 60, 0);

	// Page size 0: GTK 2 deprecates a spin button on an adjustment with a
	// page size and warns on every dialog built.
	GtkObject *adjustment = gtk_adjustment_new(0, 0, 4, 1, 1, 0);
	geom_spinbutton = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1.0, 0);
	gtk_table_attach(GTK_TABLE(table), geom_spinbutton, 1, 2, 0, 1,
	                 GtkAttachOptions(GTK_EXPAND | GTK_FILL), GtkAttachOptions(0), 0, 0);
	gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(geom_spinbutton), TRUE);
	gtk_spin_button_set_value(GTK_SPIN_BUTTON(geom_spinbutton), static_cast<gfloat>(qvl_global_config.subdivision));

	GtkWidget *action_area = gtk_dialog_get_action_area(GTK_DIALOG(prefs_dialog));
	GtkWidget *ok = add_button(action_area, "OK");
	GtkWidget *cancel = add_button(action_area, "Cancel");
	GtkWidget *apply = add_button(action_area, "Apply");

	g_signal_connect(cancel, "clicked", G_CALLBACK(qvl_on_cancel), nullptr);
	g_signal_connect(apply, "clicked", G_CALLBACK(qvl_on_apply), nullptr);
	g_signal_connect(ok, "clicked", G_CALLBACK(qvl_on_ok), nullptr);

	return prefs_dialog;
}

#ifdef QVL_TEST_HOOKS
GtkWidget *qvl_test_prefs_dialog()
{
	return prefs_dialog;
}
#endif
