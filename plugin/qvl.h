// SPDX-License-Identifier: GPL-2.0-or-later
/* What the plug-in's units share: the live settings and the calls they make
 * across one another. Everything else stays private to its unit. */
#ifndef QVL_H
#define QVL_H

#include "settings.h"

#include <stdint.h>
#include <string>

/* As GTK declares it; the dialog's users include GTK themselves. */
typedef struct _GtkWidget GtkWidget;

#define QVL_EXPORT __attribute__((visibility("default")))

extern "C" {

/* The live settings (settings.h), which every frame draws with. */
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

/* The live settings (live_settings.cpp). Loading resets the record to the
 * defaults, then overlays what the configuration file holds. Saving writes
 * the record's four values; false with the message for the user when they
 * could not be saved (the file is then as it was), and nothing is printed.
 * Following takes into the record what another program saved in the file
 * since the last load, save or follow here, and only that. */
void qvl_read_config();
bool qvl_write_config(std::string &error);
void qvl_write_config();
void qvl_follow_config();

/* The preferences dialog (prefs_dialog.cpp), a view of the live settings:
 * built but not shown, and NULL comes back while one is already open. */
GtkWidget *qvl_create_prefs_dialog();

#endif
