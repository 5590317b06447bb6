// SPDX-License-Identifier: GPL-2.0-or-later
// The dock under Audacious's GTK interface (GTK+ 2 in Audacious 4.2, GTK 3
// in 4.4; built for the one the installed Audacious runs): a drawing area
// with an X window of its own, which GTK leaves to the landscape to paint.
#include "dock.h"

#include <GL/glx.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

struct Dock {
	const qvl_dock_events *events;
	GtkWidget *area;
	bool showing = false;
	guint snooper = 0;
};

void gone(Dock *dock)
{
	if (!dock->showing)
		return;
	dock->showing = false;
	dock->events->gone();
}

// SDL draws through a connection of its own: the window must be on the X
// server before it is named.
void shown(Dock *dock)
{
	GdkWindow *window = gtk_widget_get_window(dock->area);
	if (dock->showing || !window || !gtk_widget_get_mapped(dock->area))
		return;
	gdk_display_sync(gdk_window_get_display(window));
	GtkAllocation a;
	gtk_widget_get_allocation(dock->area, &a);
	dock->showing = true;
	dock->events->shown(GDK_WINDOW_XID(window), a.width, a.height);
}

// SDL 1.2 takes the window's visual as it is, and GTK's default one may
// have no depth buffer for OpenGL (GTK 3's on Debian 13's Xvfb has none):
// a visual of the screen's depth that OpenGL draws on double-buffered with
// one, or 0 to keep GTK's.
VisualID visual_with_depth_buffer(GdkScreen *screen)
{
	Display *d = GDK_SCREEN_XDISPLAY(screen);
	XVisualInfo wanted = {};
	wanted.screen = gdk_x11_screen_get_screen_number(screen);
	wanted.depth = DefaultDepth(d, wanted.screen);
	wanted.c_class = TrueColor;
	int count = 0;
	VisualID found = 0;
	XVisualInfo *v = XGetVisualInfo(d, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &count);
	for (int i = 0; i < count && !found; i++) {
		int gl = 0, depth = 0, doubled = 0;
		if (glXGetConfig(d, &v[i], GLX_USE_GL, &gl) == 0 && gl && glXGetConfig(d, &v[i], GLX_DEPTH_SIZE, &depth) == 0 &&
		    depth >= 16 && glXGetConfig(d, &v[i], GLX_DOUBLEBUFFER, &doubled) == 0 && doubled)
			found = v[i].visualid;
	}
	if (v)
		XFree(v);
	return found;
}

void use_visual_with_depth_buffer(GtkWidget *area)
{
	GdkScreen *screen = gtk_widget_get_screen(area);
	VisualID id = visual_with_depth_buffer(screen);
	if (!id)
		return;
#if GTK_CHECK_VERSION(3, 0, 0)
	if (GdkVisual *visual = gdk_x11_screen_lookup_visual(screen, id))
		gtk_widget_set_visual(area, visual);
#else
	if (GdkVisual *visual = gdkx_visual_get(id)) {
		GdkColormap *colormap = gdk_colormap_new(visual, FALSE);
		gtk_widget_set_colormap(area, colormap);
		g_object_unref(colormap);
	}
#endif
}

// SDL 1.2's key symbols are the keys' lower-case characters for letters
// and digits, 27 for Escape.
int sdl_key(guint keyval)
{
	guint lower = gdk_keyval_to_lower(keyval);
	if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))
		return static_cast<int>(lower);
	if (keyval == GDK_KEY_Escape)
		return 27;
	return 0;
}

// Seen before the window's own handlers: Audacious's GTK interface closes
// a floating item's window on Escape, and its main window takes keys of
// its own, while the landscape has the focus.
gint snoop(GtkWidget *, GdkEventKey *event, gpointer data)
{
	auto *dock = static_cast<Dock *>(data);
	if (event->type != GDK_KEY_PRESS || !gtk_widget_has_focus(dock->area))
		return FALSE;
	int key = sdl_key(event->keyval);
	if (!key || (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)))
		return FALSE;
	dock->events->key(key);
	return TRUE;
}

void on_realize(GtkWidget *area, gpointer data)
{
	auto *dock = static_cast<Dock *>(data);
	GdkWindow *window = gtk_widget_get_window(area);
	// A window of its own on the X server, not one GDK draws into its
	// parent's, and no background for the X server to clear it to
	// between the landscape's frames.
	gdk_window_ensure_native(window);
#if GTK_CHECK_VERSION(3, 0, 0)
	G_GNUC_BEGIN_IGNORE_DEPRECATIONS
	gdk_window_set_background_pattern(window, nullptr);
	dock->snooper = gtk_key_snooper_install(snoop, dock);
	G_GNUC_END_IGNORE_DEPRECATIONS
#else
	gdk_window_set_back_pixmap(window, nullptr, FALSE);
	dock->snooper = gtk_key_snooper_install(snoop, dock);
#endif
}

void on_unrealize(GtkWidget *, gpointer data)
{
	auto *dock = static_cast<Dock *>(data);
	gone(dock);
	if (dock->snooper) {
		G_GNUC_BEGIN_IGNORE_DEPRECATIONS
		gtk_key_snooper_remove(dock->snooper);
		G_GNUC_END_IGNORE_DEPRECATIONS
	}
	dock->snooper = 0;
}

void on_map(GtkWidget *, gpointer data) { shown(static_cast<Dock *>(data)); }

void on_unmap(GtkWidget *, gpointer data) { gone(static_cast<Dock *>(data)); }

gboolean on_button(GtkWidget *area, GdkEventButton *, gpointer)
{
	gtk_widget_grab_focus(area);
	return FALSE;
}

void on_destroy(GtkWidget *, gpointer data)
{
	auto *dock = static_cast<Dock *>(data);
	gone(dock);
	delete dock;
}

// Audacious's GTK interface keeps the dock item of a plug-in that once gave
// it a widget, and at the plug-in's disable removes that item's widget,
// with a critical warning where there is none. While the landscape draws in
// its own window, the item holds this stand-in, its place hidden: the pane
// the interface put it in (the stand-in in a box under its title, in the
// pane's half), or the item's own window when it floats.
void hide_place(GtkWidget *stand_in, GtkWidget *, gpointer)
{
	GtkWidget *box = gtk_widget_get_parent(stand_in);
	GtkWidget *place = box ? gtk_widget_get_parent(box) : nullptr;
	GtkWidget *holder = place ? gtk_widget_get_parent(place) : nullptr;
	if (!place || !((holder && GTK_IS_PANED(holder)) || (!holder && GTK_IS_WINDOW(place))))
		return;
	// Kept hidden also when the interface shows all its window holds.
	gtk_widget_set_no_show_all(place, TRUE);
	gtk_widget_hide(place);
}

GtkWidget *stand_in()
{
	GtkWidget *area = gtk_drawing_area_new();
	gtk_widget_set_size_request(area, 0, 0);
	g_signal_connect(area, "hierarchy-changed", G_CALLBACK(hide_place), nullptr);
	return area;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void *qvl_dock_new_widget(const qvl_dock_events *events)
{
	if (!events)
		return stand_in();
#if GTK_CHECK_VERSION(3, 0, 0)
	if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
		events->cannot("GTK runs without X11 (natively on Wayland), so its window has no X window to draw in");
		return nullptr;
	}
#endif
	auto *dock = new Dock{events, gtk_drawing_area_new()};
	GtkWidget *area = dock->area;
	gtk_widget_set_app_paintable(area, TRUE);
	G_GNUC_BEGIN_IGNORE_DEPRECATIONS
	gtk_widget_set_double_buffered(area, FALSE);
	G_GNUC_END_IGNORE_DEPRECATIONS
	gtk_widget_set_can_focus(area, TRUE);
	gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
	// Small enough for any dock; the picture keeps 4:3 between black bars.
	gtk_widget_set_size_request(area, 160, 120);
	use_visual_with_depth_buffer(area);
	g_signal_connect_after(area, "realize", G_CALLBACK(on_realize), dock);
	g_signal_connect(area, "unrealize", G_CALLBACK(on_unrealize), dock);
	g_signal_connect_after(area, "map", G_CALLBACK(on_map), dock);
	g_signal_connect(area, "unmap", G_CALLBACK(on_unmap), dock);
	g_signal_connect(area, "button-press-event", G_CALLBACK(on_button), dock);
	g_signal_connect(area, "destroy", G_CALLBACK(on_destroy), dock);
	return area;
}
