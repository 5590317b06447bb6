// SPDX-License-Identifier: GPL-2.0-or-later
/* Where the landscape draws in Audacious: docked in Audacious's own window,
 * in a widget of the interface's toolkit that a dock module beside
 * libqvl.so makes (dock.h), or in a window of its own, when the user chose
 * so or the dock cannot host it. Everything here runs on Audacious's main
 * thread. */
#ifndef QVL_AUDACIOUS_DOCKING_H
#define QVL_AUDACIOUS_DOCKING_H

#include <libaudcore/plugins.h>

namespace qvl {
namespace bridge {

/* Audacious's configuration: its section, and the key of the choice
 * "Show in its own window" (false, the default: docked). */
constexpr const char *config_section = "quorvale";
constexpr const char *own_window_key = "own_window";

enum class Toolkit { gtk, qt };

/* The plug-in's init: the record made ready (record.h's enable), and
 * started at once in its own window when it is not to be docked. */
bool dock_enable(void (*disable)());
/* The plug-in's cleanup: the record stopped, the dock forgotten. */
void dock_disable();
/* "Show in its own window" changed while the plug-in runs: the landscape
 * moves there, or to the dock, at once, its dock item removed or asked
 * for as Audacious's interface does at a disable or an enable of `self`,
 * without one. */
void dock_choice_changed(PluginHandle *self);
/* The widget Audacious asks for, of its interface's toolkit: the dock, or
 * when the landscape draws in its own window (it is started there then)
 * null, or the stand-in an interface needs that held a dock (dock.h). */
void *dock_widget(Toolkit toolkit);

} // namespace bridge
} // namespace qvl

#endif
