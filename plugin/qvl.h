/* What the plug-in's units share: the live settings and the calls they make
 * across one another. Everything else stays private to its unit. */
#ifndef QVL_H
#define QVL_H

#include <stdint.h>

/* As GTK declares it; the dialog's users include GTK themselves. */
typedef struct _GtkWidget GtkWidget;

#define QVL_EXPORT __attribute__((visibility("default")))

extern "C" {

/* The live settings. The colour comes first and contiguous, so its address
 * serves directly as an RGB float triple. Components are nominally 0..1
 * but no range is enforced; `subdivision` is carried and saved, never used
 * by the renderer. */
typedef struct {
	float red;
	float green;
	float blue;
	int32_t subdivision;
} qvl_config;

QVL_EXPORT extern qvl_config qvl_global_config;

/* 200x100 pixels of RGB, rows from t = 0 upward, then one zero byte.
 * Generated (tools/water); its definition carries its visibility. */
extern const unsigned char water_image[200 * 100 * 3 + 1];
}

/* Renderer (render.cpp). Start-up prints a line and leaves the renderer
 * inert when it cannot start; shutdown is safe in any state, also twice.
 * The two channels hold 256 spectrum bins each, read as unsigned. */
void TerrainInit();
void TerrainDestroy();
void UpdateHeightField(const uint16_t *first, const uint16_t *second);
void TerrainRender();

/* Settings and preferences (prefs_dialog.cpp). Loading resets the record to
 * the defaults, then overlays what the configuration file holds; saving
 * never reports failure. The dialog is built but not shown, and NULL comes
 * back while one is already open. */
void qvl_read_config();
void qvl_write_config();
GtkWidget *qvl_create_prefs_dialog();

#endif
