// SPDX-License-Identifier: GPL-2.0-or-later
/* A visualization plug-in for testing hosts: it records what it is handed.
 *
 *   QVL_SPY_OUT        file that gets every spectrum delivery appended, as
 *                      2 x 256 unsigned 16-bit values in host byte order
 *   QVL_SPY_LOG        file that gets one line per callback ("init", ...)
 *   QVL_SPY_CHANNELS   the record's num_freq_chs_wanted (default 2)
 *   QVL_SPY_PCM        the record's num_pcm_chs_wanted (default 0)
 *   QVL_SPY_PCM_OUT    file that gets every sample delivery appended, as
 *                      2 x 512 signed 16-bit values in host byte order
 *   QVL_SPY_NO_RECORD  when set, get_vplugin_info returns NULL
 *   QVL_SPY_FRAME_MS   each spectrum delivery takes this many milliseconds,
 *                      as a slow renderer's frame would
 *   QVL_SPY_DISABLE_AT the spy asks its host to disable it from inside this
 *                      delivery (counted from 1), noted as "disable_plugin"
 *   QVL_SPY_DIALOGS    when set, about and configure show a message box
 *                      ("About Spy", "Spy Preferences") through the
 *                      player's library, as a plug-in's windows
 */
#include <xmms/plugin.h>
#include <xmms/util.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void note(const char *what)
{
	const char *path = getenv("QVL_SPY_LOG");
	FILE *f = path ? fopen(path, "a") : NULL;
	if (f) {
		fprintf(f, "%s\n", what);
		fclose(f);
	}
}

static void spy_init(void) { note("init"); }
static void spy_cleanup(void) { note("cleanup"); }
static void dialog(const char *title)
{
	if (getenv("QVL_SPY_DIALOGS"))
		xmms_show_message(title, "A plug-in that records what it is handed.", "Close", FALSE, NULL, NULL);
}

static void spy_about(void)
{
	note("about");
	dialog("About Spy");
}

static void spy_configure(void)
{
	note("configure");
	dialog("Spy Preferences");
}
static void spy_playback_start(void) { note("playback_start"); }
static void spy_playback_stop(void) { note("playback_stop"); }

static VisPlugin spy_vp;
static long renders;

/* Appends `count` values to the file the variable names, if it names one. */
static void append(const char *variable, const gint16 *values, size_t count)
{
	const char *path = getenv(variable);
	FILE *f = path ? fopen(path, "ab") : NULL;
	if (f) {
		fwrite(values, sizeof(gint16), count, f);
		fclose(f);
	}
}

static void spy_render_pcm(gint16 pcm[2][512])
{
	append("QVL_SPY_PCM_OUT", pcm[0], 2 * 512);
}

static void spy_render_freq(gint16 freq[2][256])
{
	const char *frame_ms = getenv("QVL_SPY_FRAME_MS");
	const char *disable_at = getenv("QVL_SPY_DISABLE_AT");
	append("QVL_SPY_OUT", freq[0], 2 * 256);
	if (frame_ms)
		usleep((useconds_t)atoi(frame_ms) * 1000);
	if (disable_at && ++renders == atol(disable_at) && spy_vp.disable_plugin) {
		note("disable_plugin");
		spy_vp.disable_plugin(&spy_vp);
	}
}

static char description[] = "Spy 1.0";

static VisPlugin spy_vp = {
	NULL, NULL, 0, description, 0, 2,
	spy_init, spy_cleanup, spy_about, spy_configure, NULL,
	spy_playback_start, spy_playback_stop, spy_render_pcm, spy_render_freq,
};

__attribute__((visibility("default"))) VisPlugin *get_vplugin_info(void)
{
	const char *channels = getenv("QVL_SPY_CHANNELS");
	const char *pcm = getenv("QVL_SPY_PCM");
	if (getenv("QVL_SPY_NO_RECORD"))
		return NULL;
	if (channels)
		spy_vp.num_freq_chs_wanted = atoi(channels);
	if (pcm)
		spy_vp.num_pcm_chs_wanted = atoi(pcm);
	return &spy_vp;
}
