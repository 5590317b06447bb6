// SPDX-License-Identifier: GPL-2.0-or-later
/* One delivery to a visualization plug-in: the 512 stereo frames being
 * heard, handed over as its record asks, the spectrum and the frames as
 * 16-bit PCM, each only when it wants them. Every host (the player, its
 * offline video, the Audacious bridge) hands over through this one step,
 * so a plug-in sees the same data from each of them.
 *
 * Frames are interleaved left/right floats, nominally -1..1. */
#ifndef QVL_HOST_DELIVERY_H
#define QVL_HOST_DELIVERY_H

#include "guest.h"
#include "spectrum.h"

#include <xmms/plugin.h>

#include <stdint.h>

#include <algorithm>
#include <cmath>

namespace qvl {

/* One sample, clamped to -1..1, full scale 32767: the one conversion to the
 * signed 16-bit samples of a plug-in's PCM and of a sound device. */
inline int16_t to_s16(float x)
{
	return int16_t(std::lrint(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

class Delivery {
public:
	/* Calls go through `guest` (not owned), for the record `vp`. FFTW
	 * plans in the constructor: construct on the thread that delivers. */
	Delivery(Guest &guest, const VisPlugin *vp);
	Delivery(const Delivery &) = delete;
	Delivery &operator=(const Delivery &) = delete;

	/* Whether the record takes anything at all: when not, there is no
	 * need to gather the frames. */
	bool wanted() const;

	/* 512 interleaved stereo frames (1024 floats). Allocates nothing. */
	void hand_over(const float *heard);

private:
	Guest &guest_;
	const VisPlugin *vp_;
	Spectrum spectrum_;
	int16_t freq_[2][Spectrum::bins];
	int16_t pcm_[2][Spectrum::frames];
};

} // namespace qvl

#endif
