// SPDX-License-Identifier: GPL-2.0-or-later
// The binding to the player: the record it reads and the callbacks in it.
#include "qvl.h"

#include <gtk/gtk.h>
#include <xmms/plugin.h>
#include <xmms/util.h>

namespace {

char description[] = "Quorvale " QVL_VERSION;

// The settings first: the renderer draws its first frame with them.
void qvl_init()
{
	qvl_read_config();
	TerrainInit();
}

void qvl_cleanup()
{
	TerrainDestroy();
}

void qvl_about()
{
	xmms_show_message("About libqvl",
	                  "Quorvale 0.11\n"
	                  "Draws terrain based on the music\n"
	                  "you are listening to.\n"
	                  "\n"
	                  "Written by the Quorvale developers",
	                  "Close", FALSE, nullptr, nullptr);
}

void qvl_configure()
{
	GtkWidget *dialog = qvl_create_prefs_dialog();
	if (dialog)
		gtk_widget_show(dialog);
}

// The player hands over the spectrum as signed 16-bit values; they are
// magnitudes, so the renderer reads the same bits as unsigned.
void qvl_render_freq(gint16 freq[2][256])
{
	// A colour saved elsewhere meanwhile (Audacious's own settings page)
	// is on this frame.
	qvl_follow_config();
	UpdateHeightField(reinterpret_cast<const uint16_t *>(freq[0]),
	                  reinterpret_cast<const uint16_t *>(freq[1]));
	TerrainRender();
}

} // namespace

extern "C" {

// Writable, not const: the player fills in the first three members.
QVL_EXPORT VisPlugin qvl_vp = {
	nullptr,         // handle
	nullptr,         // filename
	0,               // xmms_session
	description,     // description
	0,               // num_pcm_chs_wanted
	256,             // num_freq_chs_wanted: left and right, not one mix
	qvl_init,        // init
	qvl_cleanup,     // cleanup
	qvl_about,       // about
	qvl_configure,   // configure
	nullptr,         // disable_plugin
	nullptr,         // playback_start
	nullptr,         // playback_stop
	nullptr,         // render_pcm
	qvl_render_freq, // render_freq
};

QVL_EXPORT VisPlugin *get_vplugin_info(void)
{
	return &qvl_vp;
}
}
