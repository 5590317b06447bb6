// SPDX-License-Identifier: GPL-2.0-or-later
/* The visualization plug-in record as the player reads it from a plug-in.
 *
 * The layout is the player's binary interface: members in this order, with
 * these types, so that a plug-in built against this header loads in the
 * player and the player stand-in alike. A plug-in exports
 * `VisPlugin *get_vplugin_info(void)`, which returns its one record. */
#ifndef XMMS_PLUGIN_H
#define XMMS_PLUGIN_H

#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _VisPlugin VisPlugin;

struct _VisPlugin {
	void *handle;           /* filled in by the player: the dlopen handle */
	char *filename;         /* filled in by the player: the library's path */
	int xmms_session;       /* filled in by the player: its remote-control session */
	char *description;      /* shown in the player's plug-in list */
	int num_pcm_chs_wanted; /* 0: no raw samples wanted */
	int num_freq_chs_wanted;/* 1 asks for one mixed channel; anything else gets two */
	void (*init)(void);
	void (*cleanup)(void);
	void (*about)(void);
	void (*configure)(void);
	void (*disable_plugin)(VisPlugin *);
	void (*playback_start)(void);
	void (*playback_stop)(void);
	/* Two channels of 512 signed samples, first channel first. */
	void (*render_pcm)(gint16 pcm_data[2][512]);
	/* Two channels of 256 spectrum bins, lowest frequency first; the
	 * values are magnitudes and are meant to be read as unsigned. */
	void (*render_freq)(gint16 freq_data[2][256]);
};

typedef VisPlugin *(*VisPluginGetInfo)(void);

#ifdef __cplusplus
}
#endif

#endif
