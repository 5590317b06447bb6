// SPDX-License-Identifier: GPL-2.0-or-later
// The GTK dock module as built (QVL_DOCK_GTK_MODULE), its widget handed a
// visual that OpenGL can draw on but that has no depth buffer: what a
// desktop with such a default visual would give it.
#include "dock.h"

#include <GL/glx.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

VisualID shallow_visual(Display *d, int screen)
{
	XVisualInfo wanted = {};
	wanted.screen = screen;
	wanted.depth = 24;
	wanted.c_class = TrueColor;
	int count = 0;
	VisualID found = 0;
	XVisualInfo *v = XGetVisualInfo(d, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &count);
	for (int i = 0; i < count && !found; i++) {
		int gl = 0, depth = 1, doubled = 0;
		glXGetConfig(d, &v[i], GLX_USE_GL, &gl);
		glXGetConfig(d, &v[i], GLX_DEPTH_SIZE, &depth);
		glXGetConfig(d, &v[i], GLX_DOUBLEBUFFER, &doubled);
		if (gl && depth == 0 && doubled)
			found = v[i].visualid;
	}
	if (v)
		XFree(v);
	return found;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void *qvl_dock_new_widget(const qvl_dock_events *events)
{
	void *real = dlopen(QVL_DOCK_GTK_MODULE, RTLD_NOW | RTLD_LOCAL);
	auto new_widget = real ? reinterpret_cast<qvl_dock_new_widget_fn>(dlsym(real, QVL_DOCK_NEW_WIDGET)) : nullptr;
	if (!new_widget) {
		std::fprintf(stderr, "shallow dock: %s\n", dlerror());
		return nullptr;
	}
	auto *widget = static_cast<GtkWidget *>(new_widget(events));
	GdkScreen *screen = gdk_screen_get_default();
	VisualID id = shallow_visual(GDK_SCREEN_XDISPLAY(screen), gdk_x11_screen_get_screen_number(screen));
	if (!widget || !id) {
		std::fprintf(stderr, "shallow dock: no visual without a depth buffer\n");
		return widget;
	}
#if GTK_CHECK_VERSION(3, 0, 0)
	gtk_widget_set_visual(widget, gdk_x11_screen_lookup_visual(screen, id));
#else
	gtk_widget_set_colormap(widget, gdk_colormap_new(gdkx_visual_get(id), FALSE));
#endif
	return widget;
}
