// SPDX-License-Identifier: GPL-2.0-or-later
// The rule for the size a video is drawn at.
#include "video_size.h"

#include <algorithm>

namespace qvl {

namespace {

// 4:2:0, the colour format of every container's video, stores colour at
// half the width and height: odd sides cannot be stored whole. 16 is one
// of the codecs' macroblocks; a smaller frame shows nothing of the
// landscape. 4096 a side and 4096x2304 in all (36864 macroblocks) is the
// largest frame of H.264's levels 5.1 and 5.2, the most that hardware
// decoders play; a larger one needs level 6, which few decoders have, and
// a video of 4096x2304 already takes about 1 GB to make.
constexpr int least_side = 16;
constexpr int most_side = 4096;
constexpr long most_pixels = 4096L * 2304L;

// A side's digits, no sign or space; a number past any side taken is held
// there, so that none overflows.
bool read_side(const char *&p, int &side)
{
	const char *start = p;
	side = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		side = std::min(side * 10 + (*p - '0'), 10 * most_side);
	return p > start;
}

} // namespace

bool parse_video_size(const std::string &text, VideoSize &size, std::string &error)
{
	const char *p = text.c_str();
	int width = 0, height = 0;
	bool formed = read_side(p, width) && (*p == 'x' || *p == 'X') && read_side(++p, height) && *p == '\0';
	if (!formed) {
		error = "--video-size takes WIDTHxHEIGHT in pixels, as 1920x1080, not \"" + text + "\" (see --help)";
		return false;
	}
	const std::string given = "--video-size " + text + ": ";
	if (width < least_side || height < least_side || width > most_side || height > most_side ||
	    long(width) * height > most_pixels) {
		error = given + "each side must be 16 to 4096 pixels, and the frame at most 4096x2304, the largest that "
		                "players decode in hardware";
		return false;
	}
	if (width % 2 || height % 2) {
		error = given + "the width and height must be even (a video keeps its colour at half size)";
		return false;
	}
	size.width = width;
	size.height = height;
	return true;
}

} // namespace qvl
