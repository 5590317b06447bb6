// SPDX-License-Identifier: GPL-2.0-or-later
/* The newest stereo frames of a stream, kept as a ring, read back as the
 * window of 512 frames a spectrum is computed from.
 *
 * Frames are interleaved left/right floats, nominally -1..1, counted from
 * the stream's first frame. A ring belongs to one thread at a time: whoever
 * shares one holds a lock around it. */
#ifndef QVL_PLAYER_FRAME_RING_H
#define QVL_PLAYER_FRAME_RING_H

#include "spectrum.h"

#include <stdint.h>

#include <algorithm>
#include <vector>

namespace qvl {

class FrameRing {
public:
	static constexpr int window = Spectrum::frames;

	/* Keeps the newest `capacity` frames (at least a window). */
	explicit FrameRing(int capacity);

	/* Empty, counting from `from` again (frames before it are zeros). */
	void clear(int64_t from = 0);
	void write(const float *stereo, long frames);
	/* Frames written since the start (or the last clear). */
	int64_t written() const { return written_; }

	/* Frames end - 512 .. end - 1 into `stereo` (1024 floats): zeros for
	 * those before the first frame, those no longer kept and those not
	 * written yet. */
	void window_before(int64_t end, float *stereo) const;

private:
	int capacity_;
	std::vector<float> ring_;
	int64_t written_ = 0;
};

} // namespace qvl

#endif
