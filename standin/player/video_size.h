// SPDX-License-Identifier: GPL-2.0-or-later
/* The size the plug-in's frames are drawn at for a video or an unattended
 * run's picture (--video-size WxH): its one rule, and the window made at
 * that size. The player defines SDL_SetVideoMode itself, exported to the
 * plug-in it loads (swap.list) as the buffer swap is, and asks SDL's own
 * for a window of the chosen size in place of the one the plug-in asked
 * for; the plug-in places its picture in the window SDL gave it. Without a
 * size chosen the plug-in's own request goes to SDL as it is. */
#ifndef QVL_PLAYER_VIDEO_SIZE_H
#define QVL_PLAYER_VIDEO_SIZE_H

#include <string>

namespace qvl {

struct VideoSize {
	int width = 0, height = 0; // 0 x 0: the plug-in's own
};

/* Reads "WIDTHxHEIGHT"; false with one line in `error` (the option and
 * why) for anything else, or a size the encoders or players do not take:
 * odd sides, sides under 16 or over 4096 pixels, more pixels than
 * 4096x2304. */
bool parse_video_size(const std::string &text, VideoSize &size, std::string &error);

/* The size every later window of the plug-in's is made at, in place of
 * the one it asks for (fullscreen requests aside); 0 x 0: as it asks. */
void set_video_size(VideoSize size);

} // namespace qvl

#endif
