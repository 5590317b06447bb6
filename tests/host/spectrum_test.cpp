// SPDX-License-Identifier: GPL-2.0-or-later
// The spectrum the player hands a plug-in: its scale, its bins and its
// channels.
#include "spectrum.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qvl::Spectrum;

// A sine on one or both channels of a 512-frame block; `bin` at its centre
// (k cycles in the block), `db` below full scale.
std::vector<float> sine(double bin, double db, bool left = true, bool right = true)
{
	std::vector<float> s(2 * Spectrum::frames, 0.0f);
	double a = std::pow(10.0, db / 20);
	for (int i = 0; i < Spectrum::frames; i++) {
		float x = float(a * std::sin(2 * M_PI * bin * i / Spectrum::frames));
		s[2 * i] = left ? x : 0.0f;
		s[2 * i + 1] = right ? x : 0.0f;
	}
	return s;
}

uint16_t at(const int16_t (&out)[2][Spectrum::bins], int channel, int bin)
{
	return uint16_t(out[channel][bin]);
}


struct ScaleCase {
	const char *name;
	double bin, db;     // the sine; db = -inf for silence
	int peak;           // expected peak bin, -1 for all zero
	double value, tol;  // expected peak value and its tolerance
};

std::ostream &operator<<(std::ostream &o, const ScaleCase &c)
{
	return o << c.name << " (bin " << c.bin << ", " << c.db << " dB)";
}

class Scale : public ::testing::TestWithParam<ScaleCase> {};

// The Hann window spreads a bin-centred sine over its bin and the two
// beside it at half the height; nothing else may be above the window's
// rounding floor.
TEST_P(Scale, PeakBinAndHeight)
{
	const ScaleCase &c = GetParam();
	Spectrum spectrum;
	ASSERT_TRUE(spectrum.ok());
	std::vector<float> in = std::isinf(c.db) ? std::vector<float>(2 * Spectrum::frames, 0.0f) : sine(c.bin, c.db);
	int16_t out[2][Spectrum::bins];
	ASSERT_TRUE(spectrum.compute(in.data(), 2, out));
	for (int ch = 0; ch < 2; ch++) {
		SCOPED_TRACE("channel " + std::to_string(ch));
		if (c.peak < 0) {
			for (int k = 0; k < Spectrum::bins; k++)
				ASSERT_EQ(at(out, ch, k), 0) << "bin " << k;
			continue;
		}
		// Unsigned values in a signed type, as the plug-in's interface has them.
		EXPECT_EQ(qvltest::peak_bin(reinterpret_cast<const uint16_t *>(out[ch])), c.peak);
		EXPECT_NEAR(at(out, ch, c.peak), c.value, c.tol);
		for (int k = 0; k < Spectrum::bins; k++) {
			if (std::abs(k - c.peak) > 1) {
				EXPECT_LT(at(out, ch, k), c.value / 1000 + 2) << "leak into bin " << k;
			}
		}
	}
}

const double cap = Spectrum::full_scale_sine; // 0.9 x 65535

INSTANTIATE_TEST_SUITE_P(Sines, Scale, ::testing::Values(
	ScaleCase{"silence", 10, -std::numeric_limits<double>::infinity(), -1, 0, 0},
	ScaleCase{"full scale, bin 10", 10, 0, 10, cap, cap * 0.001},
	ScaleCase{"full scale, bin 100", 100, 0, 100, cap, cap * 0.001},
	ScaleCase{"full scale, bin 200", 200, 0, 200, cap, cap * 0.001},
	ScaleCase{"20 dB lower, bin 10", 10, -20, 10, cap / 10, cap * 0.0005},
	ScaleCase{"40 dB lower, bin 50", 50, -40, 50, cap / 100, 2},
	// 6 dB over full scale (a float file may hold it) is clipped at the cap.
	ScaleCase{"over full scale, bin 30", 30, 6, 30, 65535, 0}),
	[](const ::testing::TestParamInfo<ScaleCase> &i) {
		std::string n = i.param.name;
		std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
		return n;
	});

// What the record asks for decides what is delivered.
TEST(Channels, NoneOneOrTwo)
{
	Spectrum spectrum;
	std::vector<float> left_only = sine(20, 0, true, false);
	int16_t out[2][Spectrum::bins];
	std::fill(&out[0][0], &out[0][0] + 2 * Spectrum::bins, int16_t(7));

	EXPECT_FALSE(spectrum.compute(left_only.data(), 0, out)) << "0 channels delivers nothing";
	EXPECT_EQ(out[0][0], 7) << "and writes nothing";

	ASSERT_TRUE(spectrum.compute(left_only.data(), 1, out));
	EXPECT_NEAR(at(out, 0, 20), cap / 2, cap * 0.001) << "one channel is the mix: half the left";
	EXPECT_TRUE(std::equal(out[0], out[0] + Spectrum::bins, out[1])) << "the mix in both halves";

	for (int wanted : {2, 256}) {
		SCOPED_TRACE("channels wanted " + std::to_string(wanted));
		ASSERT_TRUE(spectrum.compute(left_only.data(), wanted, out));
		EXPECT_NEAR(at(out, 0, 20), cap, cap * 0.001);
		EXPECT_EQ(at(out, 1, 20), 0);
	}
}

// Samples that are no numbers give zeros, not undefined conversions.
TEST(Channels, NonFiniteSamplesGiveZeros)
{
	Spectrum spectrum;
	std::vector<float> in(2 * Spectrum::frames, std::numeric_limits<float>::quiet_NaN());
	int16_t out[2][Spectrum::bins];
	ASSERT_TRUE(spectrum.compute(in.data(), 2, out));
	for (int k = 0; k < Spectrum::bins; k++)
		ASSERT_EQ(out[0][k], 0) << "bin " << k;
}

} // namespace
