#include "downmix.h"

#include <algorithm>

namespace qvl {

namespace {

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
		std::copy(in, in + 2 * frames, stereo);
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
			l += frame[c] * wl;
			r += frame[c] * wr;
		}
		stereo[2 * i] = l / left_sum;
		stereo[2 * i + 1] = r / right_sum;
	}
}

} // namespace qvl
