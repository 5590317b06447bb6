// SPDX-License-Identifier: GPL-2.0-or-later
/* Where the player's sound comes from: a decoded file or the built-in demo.
 * A source gives interleaved stereo float frames, nominally -1..1, at its
 * own rate; it is used by one thread at a time. */
#ifndef QVL_PLAYER_SOURCE_H
#define QVL_PLAYER_SOURCE_H

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qvl {

/* A track's own tags, as its file names them: UTF-8, each empty where the
 * file has none. */
struct TrackTags {
	std::string title, artist, album;
};

class Source {
public:
	virtual ~Source() = default;
	virtual int rate() const = 0;
	/* Frames in all. */
	virtual int64_t length() const = 0;
	/* What the control window shows: the track's title tag, else the
	 * file's name. */
	virtual const std::string &title() const = 0;
	/* The file's own tags; none for a source that is no file. */
	virtual const TrackTags &tags() const
	{
		static const TrackTags none;
		return none;
	}
	/* Up to `frames` frames into `stereo`; fewer only at the end. */
	virtual long read(float *stereo, long frames) = 0;
	/* Back to the first frame. */
	virtual void rewind() = 0;
	/* Reading goes on from `frame`: by default, from the first frame with
	 * those before it read and dropped. */
	virtual void seek(int64_t frame)
	{
		rewind();
		std::vector<float> drop(2 * 4096);
		for (long got = 1; frame > 0 && got > 0; frame -= got)
			got = read(drop.data(), long(std::min<int64_t>(frame, 4096)));
	}
};

/* The default sound stream of a file FFmpeg reads (music in any format it
 * knows, the sound of a film), or nullptr with one line in `error` naming
 * the path and what is wrong (not audio, no sound in it, empty). Its
 * length is exact, counted as it opens: the frames decoded, without the
 * codec's priming and padding. A file cut short after it was made keeps the length its
 * container promises, and its read() ends early, where its sound does.
 * Mono is fed to both sides; more than two channels are mixed down to
 * two. */
std::unique_ptr<Source> open_file_source(const std::string &path, std::string &error);

/* The built-in demo piece, synthesized as it plays. */
std::unique_ptr<Source> make_demo_source();

} // namespace qvl

#endif
