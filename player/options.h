// SPDX-License-Identifier: GPL-2.0-or-later
/* The player's command line, read into one record before anything opens:
 * every refusal of what was asked is made here, in one line. */
#ifndef QVL_PLAYER_OPTIONS_H
#define QVL_PLAYER_OPTIONS_H

#include "offline_render.h"
#include "player.h"
#include "sdl_interpose.h"

#include <string>
#include <vector>

namespace qvl {

struct Options {
	std::string plugin;              // the plug-in's path; empty: the one beside the player, else installed
	std::vector<std::string> files;  // what to play, in order: files, folders, playlists; none: the demo
	                                 // (with --capture: files[0], if any, names the source)
	bool recursive = false;          // a folder's subfolders too
	bool capture = false;            // show what the sound server records
	bool sound = true;               // play the track's sound (live) or put it in the video
	int delay_ms = 0;                // live: the picture this much later than the server says it is heard
	VideoSize size;                  // --video-size; 0 x 0: the plug-in's own
	bool video = false;              // render offline into video.path, else play live
	PlayerOptions live;              // for a live run
	VideoOptions offline;            // for a video
};

/* Reads the command line (GTK's own options taken out of it too). True to
 * go on with `options`; false to end at once with `status`: 0 after
 * --version or --help, 2 for an option refused (said in one line), 1 for
 * a file that could not be made (said too). */
bool parse_options(int &argc, char **&argv, Options &options, int &status);

} // namespace qvl

#endif
