// SPDX-License-Identifier: GPL-2.0-or-later
/* The size the plug-in's frames are drawn at for a video or an unattended
 * run's picture (--video-size WxH): its one rule. The window is made at
 * that size by sdl_interpose. */
#ifndef QVL_PLAYER_VIDEO_SIZE_H
#define QVL_PLAYER_VIDEO_SIZE_H

#include "sdl_interpose.h"

#include <string>

namespace qvl {

/* Reads "WIDTHxHEIGHT"; false with one line in `error` (the option and
 * why) for anything else, or a size the encoders or players do not take:
 * odd sides, sides under 16 or over 4096 pixels, more pixels than
 * 4096x2304. */
bool parse_video_size(const std::string &text, VideoSize &size, std::string &error);

} // namespace qvl

#endif
