// SPDX-License-Identifier: GPL-2.0-or-later
#include "downmix.h"

#include <algorithm>
#include <cmath>

namespace qvl {

namespace {

// A sample that is no number (NaN, or infinite) is silence. It is a fault
// of the decoder, the file or the sound server, in one sample or a few,
// and must not reach what follows: a NaN spreads through every bin of a
// spectrum it is summed into, and AAC's encoder refuses the whole stream.
// Silence rather than the nearest finite value: a NaN has none, and an
// infinity's would be a click at full scale where a dropout is heard.
// Finite samples far past full scale are held at `loudest`: 36 dB over
// full scale keeps the hottest master whole, and the squares of such
// samples summed by an encoder never overflow, as those of 1e30 do.
constexpr float loudest = 64;

float sane(float x)
{
	return std::isfinite(x) ? std::clamp(x, -loudest, loudest) : 0.0f;
}

// A channel's share of the left and the right side, before scaling.
void shares(int channel, int channels, float &left, float &right)
{
	if (channels == 1) {
		left = right = 1;
	} else if (channel < 2) {
		left = channel == 0;
		right = channel == 1;
	} else if (channel < 4) {
		left = right = 0.5f;
	} else {
		left = channel % 2 == 0;
		right = channel % 2 == 1;
	}
}

} // namespace

void to_stereo(const float *in, int channels, int frames, float *stereo)
{
	if (channels <= 0)
		return;
	if (channels == 2) {
		for (int i = 0; i < 2 * frames; i++)
			stereo[i] = sane(in[i]);
		return;
	}
	// The weights are recomputed per sample rather than kept in a table: a
	// few comparisons, and no allocation for any channel count.
	float left_sum = 0, right_sum = 0;
	for (int c = 0; c < channels; c++) {
		float l, r;
		shares(c, channels, l, r);
		left_sum += l;
		right_sum += r;
	}
	for (int i = 0; i < frames; i++) {
		const float *frame = in + i * channels;
		float l = 0, r = 0;
		for (int c = 0; c < channels; c++) {
			float wl, wr;
			shares(c, channels, wl, wr);
			float x = sane(frame[c]);
			l += x * wl;
			r += x * wr;
		}
		stereo[2 * i] = sane(l / left_sum);
		stereo[2 * i + 1] = sane(r / right_sum);
	}
}

} // namespace qvl
