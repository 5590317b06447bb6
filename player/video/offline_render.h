// SPDX-License-Identifier: GPL-2.0-or-later
/* A track made into a video offline: every delivery a real-time run would
 * make, one frame each, as fast as the plug-in draws, with no sound device
 * and no clock. Delivery k hands over the 512 frames just before the
 * track's time k / rate, as a real-time run at that moment does, so the
 * video shows the landscape a live run shows, in step with its sound.
 *
 * The plug-in draws in its own window as always (an X display is needed);
 * each frame is read back at its buffer swap and goes to a VideoWriter. */
#ifndef QVL_PLAYER_OFFLINE_RENDER_H
#define QVL_PLAYER_OFFLINE_RENDER_H

#include "source.h"
#include "video_writer.h"

#include <xmms/plugin.h>

#include <string>

namespace qvl {

struct VideoOptions {
	std::string path;       // the video to write; its extension picks the container
	std::string input;      // the file played; empty for the demo
	int rate = 60;          // frames (deliveries) per second
	long frames = 0;        // at most this many; 0: the whole track
	bool sound = true;      // the track's sound in the video
	std::string screenshot; // PNG of the last frame, as the player's --screenshot
	bool replace_read_only = false; // the video and screenshot over read-only files
	int jobs = 0;           // processes drawing at once (stretches.h); 0: as many as pay
};

/* Where the time went, for the benchmark: seconds of the whole run and
 * of each stage's work (the drawing thread's, besides the writer's). */
struct VideoReport {
	long frames = 0;
	double seconds = 0;
	double drawing = 0;      // the player's spectrum and the plug-in's frame
	double reading_back = 0; // glReadPixels of the finished frame
	double waiting = 0;      // the drawing held back by a full queue
	VideoStats writer;
};

/* Before anything opens: false with one line in `error` for a video name
 * without a known extension, or naming the input file itself or the same
 * file as the screenshot. */
bool video_options_ok(const VideoOptions &options, std::string &error);

/* Renders the source through the loaded plug-in; messages on standard
 * error (a progress line when it is a terminal, one summary line at the
 * end). Returns the exit status: 0, 1 when something failed, or 128 plus
 * the number of the signal (SIGINT, SIGTERM, SIGHUP) that stopped it.
 * Nothing is left under the video's name unless it was completed, nor
 * beside it, whatever ends the run (but SIGKILL). A request of the
 * plug-in's to be switched off stops it, unfinished. */
int render_video(VisPlugin *vp, Source &source, const VideoOptions &options, VideoReport *report = nullptr);

} // namespace qvl

#endif
