/* Seams of the test build (QVL_TEST_HOOKS) only: the renderer's private
 * state made visible, and a way to make the next ring allocation fail. The
 * shipped library has none of this. */
#ifndef QVL_TEST_HOOKS_H
#define QVL_TEST_HOOKS_H

#include <GL/gl.h>
#include <SDL.h>
#include <gtk/gtk.h>

struct qvl_render_state {
	int *initialized;
	SDL_Surface **screen;
	GLuint *texture;
	float **data; /* 60 rows x 100 columns */
	int *hf_row;
	int *type;
	int *paused;
	int *fullscreen;
	float *rot;
};

qvl_render_state qvl_test_render_state();
void qvl_test_fail_next_alloc();
void qvl_test_draw_frame();

/* The dialog's widgets, or NULL. */
GtkWidget *qvl_test_prefs_dialog();

#endif
