// SPDX-License-Identifier: GPL-2.0-or-later
/* The landscape docked in Audacious's own window: what the bridge and a
 * toolkit's dock module hand each other.
 *
 * Audacious asks a visualization for a widget of the toolkit its interface
 * runs (GTK+ 2 on 4.2, GTK 3 on 4.4, Qt 5 or 6). One library cannot link
 * two toolkits, so each toolkit's widget is a small module of its own,
 * installed beside libqvl.so and loaded by the bridge with dlopen when
 * Audacious asks: dock_gtk for the GTK interface, dock_qt for Qt's. The
 * module knows nothing of the plug-in; it makes a widget backed by an X
 * window of its own that OpenGL can draw into, reports when that window
 * comes and goes, and forwards the keys pressed on it.
 *
 * Everything here runs on Audacious's main thread. C linkage: the one name
 * a module exports is QVL_DOCK_NEW_WIDGET. */
#ifndef QVL_AUDACIOUS_DOCK_H
#define QVL_AUDACIOUS_DOCK_H

#ifdef __cplusplus
extern "C" {
#endif

struct qvl_dock_events {
	/* The widget's X window exists and is mapped, at this size in pixels;
	 * the landscape may start drawing into it. Called again after each
	 * `gone` when the window comes back (the item floated or re-docked). */
	void (*shown)(unsigned long xid, int width, int height);
	/* The widget's X window is going (unmapped, unrealised or destroyed):
	 * nothing may draw into it once this returns. */
	void (*gone)(void);
	/* A key pressed while the widget has the focus, as SDL 1.2's key
	 * symbol (SDLK_f, SDLK_ESCAPE, ...: for letters and digits their
	 * lower-case character, for Escape 27); keys with no such symbol are
	 * not forwarded. */
	void (*key)(int sdl_key);
	/* The widget cannot host the landscape (no X window under a native
	 * Wayland session, a visual without a depth buffer, ...): one line,
	 * no trailing newline, for Audacious's log. The landscape then starts
	 * in a window of its own. */
	void (*cannot)(const char *why);
};

/* Returns a new widget (GtkWidget * or QWidget *) whose owner is Audacious,
 * or null after calling `cannot`. `events` outlives the widget.
 * With `events` null, a stand-in that holds the dock item's place unseen,
 * for an interface that must be given a widget while the landscape draws
 * in a window of its own (Audacious's GTK interface, once it held one), or
 * null where none is needed (Qt's). */
typedef void *(*qvl_dock_new_widget_fn)(const struct qvl_dock_events *events);

#define QVL_DOCK_NEW_WIDGET "qvl_dock_new_widget"

#ifdef __cplusplus
}
#endif

#endif
