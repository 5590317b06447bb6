// SPDX-License-Identifier: GPL-2.0-or-later
// A video file read back as a player reads it, with FFmpeg's libraries:
// its streams, its frames and its sound, for the tests of qvl-player's
// videos.
#ifndef QVL_TEST_DECODED_VIDEO_H
#define QVL_TEST_DECODED_VIDEO_H

#include "support.h"

#include <map>
#include <string>
#include <vector>

namespace qvltest {

// How close two pictures of the same size are, in dB (99: the same; 0:
// sizes differ or nothing to compare).
double psnr(const Picture &a, const Picture &b);

// A part of a video its file lists, in seconds.
struct DecodedChapter {
	double start = 0, end = 0;
	std::string title;
};

// A video file decoded whole.
struct Decoded {
	std::vector<DecodedChapter> chapters;
	std::string error;
	std::vector<std::string> streams; // "video h264", "audio aac", ...
	int width = 0, height = 0;
	std::vector<int> terrain;         // terrain pixels, per frame
	std::vector<std::string> frames;  // the decoded planes, per frame
	Picture kept;                     // the frame asked for, as RGB
	long sound_samples = 0;
	int sound_rate = 0, sound_frame = 0; // and the codec's frame size
	long sound_onset = -1;            // the first loud sample
	std::string colour;               // "matrix/primaries/transfer" of the picture's stream
	double picture_start = -1;        // the first frame's time, in seconds
	double sound_start = -1;          // the first sample heard's (the codec's priming skipped)
	std::map<std::string, std::string> tags; // the file's own ("title", "artist", ...)
};

// Decodes every stream of `path`, keeping frame `keep` (-1: none) as RGB.
Decoded decode(const std::string &path, long keep);

} // namespace qvltest

#endif
