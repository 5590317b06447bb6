// SPDX-License-Identifier: GPL-2.0-or-later
/* The player's window: the plug-in under its description with its switch,
 * About and Configure, and the transport with the track's position.
 * Closing it quits the player. */
#ifndef QVL_PLAYER_CONTROL_WINDOW_H
#define QVL_PLAYER_CONTROL_WINDOW_H

#include "player.h"

#include <gtk/gtk.h>

namespace qvl {

GtkWidget *create_control_window(Player &player);

} // namespace qvl

#endif
