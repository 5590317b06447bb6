// SPDX-License-Identifier: GPL-2.0-or-later
// The mix-down every host applies before the spectrum: what each input
// channel gives to the left and the right side.
#include "downmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

// Mix-down: one channel to both sides; the first two are left and right,
// the third and fourth go half to each side, the rest alternate; each side
// scaled by its total weight.

struct MixCase {
	int channels;
	std::vector<float> frame; // one frame of `channels` samples
	float left, right;
};

std::ostream &operator<<(std::ostream &os, const MixCase &c)
{
	os << c.channels << " channels {";
	for (float s : c.frame)
		os << " " << s;
	return os << " } -> " << c.left << ", " << c.right;
}

class Mixdown : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mixdown, OneFrame)
{
	const MixCase &c = GetParam();
	// Two frames, the second a copy, so that a stride error shows.
	std::vector<float> in = c.frame;
	in.insert(in.end(), c.frame.begin(), c.frame.end());
	float out[4] = {-9, -9, -9, -9};
	qvl::to_stereo(in.data(), c.channels, 2, out);
	for (int i = 0; i < 2; i++) {
		EXPECT_NEAR(out[2 * i], c.left, 1e-6) << "frame " << i << " left";
		EXPECT_NEAR(out[2 * i + 1], c.right, 1e-6) << "frame " << i << " right";
	}
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mixdown,
                         ::testing::Values(MixCase{1, {0.5f}, 0.5f, 0.5f},
                                           MixCase{2, {0.25f, -0.75f}, 0.25f, -0.75f},
                                           // centre: (1 + 0.5 * 0.6) / 1.5 and (0 + 0.5 * 0.6) / 1.5
                                           MixCase{3, {1, 0, 0.6f}, 1.3f / 1.5f, 0.3f / 1.5f},
                                           // 5.1: left, right, centre, LFE, rear left, rear
                                           // right; each side weighs 1 + 0.5 + 0.5 + 1
                                           MixCase{6, {0, 0, 0, 0, 1, 0}, 1 / 3.0f, 0},
                                           MixCase{6, {0, 0, 0, 0, 0, 1}, 0, 1 / 3.0f},
                                           MixCase{6, {0, 0, 0, 1, 0, 0}, 0.5f / 3, 0.5f / 3},
                                           // full scale on every channel stays full scale
                                           MixCase{6, {1, 1, 1, 1, 1, 1}, 1, 1},
                                           MixCase{7, {-1, -1, -1, -1, -1, -1, -1}, -1, -1},
                                           // a sample that is no number is silence, and the
                                           // other channels are still heard
                                           MixCase{1, {nan}, 0, 0},
                                           MixCase{2, {nan, 0.5f}, 0, 0.5f},
                                           MixCase{2, {inf, -inf}, 0, 0},
                                           MixCase{6, {0.3f, nan, inf, 0, 0, 0.6f}, 0.3f / 3, 0.6f / 3},
                                           // far past full scale: held at 64 times it, so
                                           // that no sum or square of samples overflows
                                           MixCase{2, {3e38f, -1e30f}, 64, -64},
                                           MixCase{3, {3e38f, 3e38f, 3e38f}, 64, 64}));

TEST(MixdownNoChannels, WritesNothing)
{
	float in[2] = {1, 1}, out[2] = {-9, -9};
	qvl::to_stereo(in, 0, 1, out);
	EXPECT_EQ(out[0], -9);
	EXPECT_EQ(out[1], -9);
}

} // namespace
