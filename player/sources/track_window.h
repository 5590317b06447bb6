// SPDX-License-Identifier: GPL-2.0-or-later
/* What is heard of a track played from its first frame: at any moment, the
 * 512 stereo frames just before it. This is exactly what the player hands a
 * plug-in's spectrum on each delivery: playing by the clock, the window
 * before_time() gives at the time since play began; through a sound device,
 * the same window at the position the device has reached. So a renderer
 * that goes through a track offline, at moments of its own choosing (frames
 * of a video), computes from it the very spectra a real-time run hands over
 * at those moments.
 *
 * The source is read on as far as asked and its newest frames are kept;
 * ask in increasing order of time (a window may reach back at most
 * `kept_frames` - 512 frames behind the furthest point read). Not
 * thread-safe: whoever shares one holds a lock around it. */
#ifndef QVL_PLAYER_TRACK_WINDOW_H
#define QVL_PLAYER_TRACK_WINDOW_H

#include "frame_ring.h"
#include "source.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace qvl {

/* The track's frame at `microseconds` after its start: the count of whole
 * frames that have played by then, as playing by the clock counts it. */
int64_t frame_at(int64_t microseconds, int rate);

/* The one line that says a track ended early, after `frames` frames at
 * `rate`: "NAME: ended early at 0:04.5: the file was cut short". */
std::string ended_early_line(const std::string &name, int64_t frames, int rate);

class TrackWindow {
public:
	static constexpr int window = FrameRing::window;
	/* Enough for a sink that holds seconds (a network speaker, a delay
	 * set by hand) at the rates of music: 5.9 s at 44.1 kHz. */
	static constexpr int kept_frames = 1 << 18;
	/* The most frames worth reading from a source at once: a buffer of
	 * this many bounds what one read costs in memory. */
	static constexpr long chunk_frames = 8192;

	/* Reads `source` (not owned) from where it is, which is its start
	 * unless it was read before: rewind() first then. */
	explicit TrackWindow(Source &source);

	/* Back to the track's first frame, nothing read. */
	void rewind();
	/* On from `frame` of the track, nothing read: the window before it is
	 * silence until frames after it are read. */
	void seek(int64_t frame);

	/* The next `frames` frames of the track into `stereo`, fewer only at
	 * its end, also kept: what a sound device pulls to play. */
	long read(float *stereo, long frames);
	/* Frames read so far. */
	int64_t read_frames() const { return ring_.written(); }
	/* True once the track's end was read. */
	bool at_end() const { return at_end_; }
	/* True once the track ended before its length: its file was cut
	 * short after it was opened. */
	bool ended_early() const { return at_end_ && ring_.written() < source_.length(); }
	/* Where the track ends: its length, or where it ended early. */
	int64_t end() const { return ended_early() ? ring_.written() : source_.length(); }

	/* The 512 interleaved frames (1024 floats) just before `position`,
	 * frames position - 512 .. position - 1, reading on as far as that
	 * needs: zeros before the track's start; past its end, its last 512. */
	void before(int64_t position, float *stereo);
	/* The same at `microseconds` after the track's start. */
	void before_time(int64_t microseconds, float *stereo);
	/* The window before `position` from what was read already, reading
	 * nothing: frames not read yet are zeros. */
	void kept_before(int64_t position, float *stereo) const;

private:
	Source &source_;
	FrameRing ring_{kept_frames};
	std::vector<float> scratch_;
	bool at_end_ = false;
};

} // namespace qvl

#endif
