// SPDX-License-Identifier: GPL-2.0-or-later
/* Seams of the test build (QVL_TEST_HOOKS) only: the renderer's private
 * state made visible, and a way to make the next ring allocation fail. The
 * shipped library has none of this. */
#ifndef QVL_TEST_HOOKS_H
#define QVL_TEST_HOOKS_H

#include "render_state.h"

#include <gtk/gtk.h>

/* The renderer's own record (render_state.h), to read and to set. */
qvl_render_state &qvl_test_render_state();
void qvl_test_fail_next_alloc();
/* One frame, without taking the keys first. */
void qvl_test_draw_frame();

/* The dialog's widgets, or NULL. */
GtkWidget *qvl_test_prefs_dialog();

#endif
