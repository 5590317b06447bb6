// SPDX-License-Identifier: GPL-2.0-or-later
// Writing one spectrum delivery into the ring, per display mode: where a
// loud bin rises, and the heights the published cases give. The renderer is
// started for real (Xvfb, Mesa), since rows are only written by a started
// renderer.
#include "qvl.h"
#include "started_renderer.h"
#include "support.h"
#include "test_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int rows = 60;
constexpr int cols = 100;
// Any value no height can reach (they stay below 1.45): a column still
// holding it after a write was not written.
constexpr float unwritten = 9.0f;
constexpr int target_row = 17;

// The height for a smoothed sum: the factor is the float 0.004 widened, the
// root and product are double, one rounding to float at the end.
float h(double sum)
{
	return static_cast<float>(double(0.004f) * std::sqrt(sum));
}

// The columns where two rows differ, each with both values in full.
std::string differences(const std::vector<float> &expect, const std::vector<float> &actual)
{
	std::string s;
	char buf[96];
	for (size_t c = 0; c < expect.size(); c++) {
		if (expect[c] == actual[c])
			continue;
		std::snprintf(buf, sizeof buf, "column %zu: expected %.9g, actual %.9g\n", c,
		              double(expect[c]), double(actual[c]));
		s += buf;
	}
	return s;
}

class HeightField : public qvltest::StartedRenderer {
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(StartedRenderer::SetUp());
		for (int i = 0; i < rows * cols; i++)
			st.data[i] = unwritten;
		st.hf_row = target_row;
	}

	std::vector<float> row(int r) const
	{
		return std::vector<float>(st.data + r * cols, st.data + (r + 1) * cols);
	}
	// Every row but the target one still holds the filler.
	void expect_other_rows_untouched() const
	{
		for (int r = 0; r < rows; r++) {
			if (r != target_row) {
				ASSERT_EQ(row(r), std::vector<float>(cols, unwritten)) << "row " << r;
			}
		}
	}

	qvl_render_state &st = state;
};

// One delivery with a few non-zero bins; the expected row is zero except for
// the listed columns, each given as its smoothed sum (the [0.5, 1, 0.5]
// weights over the published bin tables, worked out by hand).
struct Bin {
	int bin;
	uint16_t value;
};
struct Col {
	int col;
	double sum;
};
struct RowCase {
	const char *name;
	int mode;
	uint16_t fill; // every bin of both channels, before the bins below
	std::vector<Bin> first, second;
	std::vector<Col> expect;
};

// Runs of neighbouring bins with one value print as one range.
void print_bins(const char *channel, const std::vector<Bin> &bins, std::ostream *os)
{
	for (size_t i = 0; i < bins.size();) {
		size_t j = i;
		while (j + 1 < bins.size() && bins[j + 1].bin == bins[j].bin + 1 && bins[j + 1].value == bins[i].value)
			j++;
		*os << ", " << channel << "[" << bins[i].bin;
		if (j > i)
			*os << ".." << bins[j].bin;
		*os << "]=" << bins[i].value;
		i = j + 1;
	}
}

void PrintTo(const RowCase &c, std::ostream *os)
{
	*os << c.name << " (mode " << c.mode << ", every bin " << c.fill;
	print_bins("first", c.first, os);
	print_bins("second", c.second, os);
	*os << ")";
}

constexpr uint16_t x = 40000;
constexpr double w = x;

// Bins from..255 at full scale.
std::vector<Bin> full_from(int from)
{
	std::vector<Bin> b;
	for (int i = from; i < 256; i++)
		b.push_back({i, 65535});
	return b;
}

std::vector<Col> every_column(double sum)
{
	std::vector<Col> c;
	for (int i = 0; i < cols; i++)
		c.push_back({i, sum});
	return c;
}

std::vector<Col> low_bands_at(int c0, int step)
{
	return {{c0, 2 * w}, {c0 + step, 2 * w}, {c0 + 2 * step, 1.5 * w}, {c0 + 3 * step, 0.5 * w}};
}

const RowCase row_cases[] = {
	// Bin 0 of one channel: bands 0..3 read it with weights 2, 2, 1.5, 0.5.
	{"mode0_first_bin0", 0, 0, {{0, x}}, {}, low_bands_at(0, 1)},
	{"mode0_second_bin0", 0, 0, {}, {{0, x}}, low_bands_at(99, -1)},
	{"mode1_first_bin0", 1, 0, {{0, x}}, {}, low_bands_at(49, -1)},
	{"mode1_second_bin0", 1, 0, {}, {{0, x}}, low_bands_at(50, 1)},
	{"mode2_first_bin0", 2, 0, {{0, x}}, {}, {}},
	{"mode2_second_bin0", 2, 0, {}, {{0, x}}, low_bands_at(99, -1)},
	// Bin 126 is read only by the last band, with weight 0.5.
	{"mode0_first_bin126", 0, 0, {{126, x}}, {}, {{49, 0.5 * w}}},
	{"mode0_second_bin126", 0, 0, {}, {{126, x}}, {{50, 0.5 * w}}},
	{"mode1_first_bin126", 1, 0, {{126, x}}, {}, {{0, 0.5 * w}}},
	{"mode1_second_bin126", 1, 0, {}, {{126, x}}, {{99, 0.5 * w}}},
	{"mode2_second_bin126", 2, 0, {}, {{126, x}}, {{0, 0.5 * w}}},
	// Bins above 126 are never read.
	{"mode0_bins_127_up", 0, 0, full_from(127), full_from(127), {}},
	{"mode1_bins_127_up", 1, 0, full_from(127), full_from(127), {}},
	{"mode2_bins_127_up", 2, 0, full_from(127), full_from(127), {}},
	// Bins no table entry names.
	{"mode0_bin13", 0, 0, {{13, x}}, {{13, x}}, {}},
	{"mode1_bin13", 1, 0, {{13, x}}, {{13, x}}, {}},
	{"mode2_bin25", 2, 0, {{25, x}}, {{25, x}}, {}},
	// map100 names bin 13 three times (entries 50..52): bands 48..52.
	{"mode2_second_bin13", 2, 0, {}, {{13, x}},
	 {{51, 0.5 * w}, {50, 1.5 * w}, {49, 2 * w}, {48, 1.5 * w}, {47, 0.5 * w}}},
	// Mode 2 reads the second channel only.
	{"mode2_first_ignored", 2, 0, full_from(0), {}, {}},
	{"mode0_all_zero", 0, 0, {}, {}, {}},
	{"mode1_all_zero", 1, 0, {}, {}, {}},
	{"mode2_all_zero", 2, 0, {}, {}, {}},
	{"mode0_all_max", 0, 65535, {}, {}, every_column(2 * 65535.0)},
	{"mode1_all_max", 1, 65535, {}, {}, every_column(2 * 65535.0)},
	{"mode2_all_max", 2, 65535, {}, {}, every_column(2 * 65535.0)},
};

class RowWrite : public HeightField, public ::testing::WithParamInterface<RowCase> {};

// The whole ring starts as filler, so the target row's every column must be
// written (nothing stale survives from an earlier mode) and no other row.
TEST_P(RowWrite, WritesTheWholeRow)
{
	const RowCase &c = GetParam();
	std::vector<uint16_t> first(256, c.fill), second(256, c.fill);
	for (const Bin &b : c.first)
		first[b.bin] = b.value;
	for (const Bin &b : c.second)
		second[b.bin] = b.value;
	std::vector<float> expect(cols, 0.0f);
	for (const Col &col : c.expect)
		expect[col.col] = h(col.sum);

	st.type = c.mode;
	UpdateHeightField(first.data(), second.data());
	EXPECT_EQ(differences(expect, row(target_row)), "") << ::testing::PrintToString(c);
	EXPECT_EQ(st.hf_row, target_row);
	expect_other_rows_untouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, RowWrite, ::testing::ValuesIn(row_cases),
                         [](const ::testing::TestParamInfo<RowCase> &i) { return std::string(i.param.name); });

// A loud bin raises the bands that read it and no others: one run of
// neighbouring columns, on its own channel's side, farther from that side's
// lowest band the higher the bin; bin 0 reaches the lowest band's column,
// bin 126 the highest one's, and each column rises for some bin. Said of
// the picture, not of the tables: a wrong entry moves a run, splits it or
// leaves a column dark.
struct Side {
	const char *name;
	int mode;
	bool first;        // the channel the loud bin is in
	int lowest, step;  // the column of the lowest band, and toward the highest
	int bands;
};

std::ostream &operator<<(std::ostream &o, const Side &s)
{
	return o << "mode " << s.mode << ", " << (s.first ? "first" : "second") << " channel, lowest band at column "
	         << s.lowest << ", " << s.bands << " bands";
}

const Side sides[] = {
	{"mode0_first", 0, true, 0, 1, 50},   {"mode0_second", 0, false, 99, -1, 50},
	{"mode1_first", 1, true, 49, -1, 50}, {"mode1_second", 1, false, 50, 1, 50},
	{"mode2_second", 2, false, 99, -1, 100},
};

class LoudBin : public HeightField, public ::testing::WithParamInterface<Side> {};

TEST_P(LoudBin, RaisesOnlyItsBands)
{
	const Side &side = GetParam();
	st.type = side.mode;
	std::vector<bool> ever(side.bands, false);
	int last_start = 0, last_end = 0;
	for (int bin = 0; bin <= 126; bin++) {
		std::vector<uint16_t> loud(256, 0), quiet(256, 0);
		loud[bin] = 40000;
		UpdateHeightField(side.first ? loud.data() : quiet.data(), side.first ? quiet.data() : loud.data());
		const std::vector<float> got = row(target_row);
		// The raised bands, counted from the lowest.
		std::vector<int> raised;
		for (int c = 0; c < cols; c++) {
			if (got[c] == 0.0f)
				continue;
			int band = (c - side.lowest) * side.step;
			ASSERT_TRUE(band >= 0 && band < side.bands) << side << ": bin " << bin << " raised column " << c
			                                            << ", on the other side";
			raised.push_back(band);
		}
		std::sort(raised.begin(), raised.end());
		if (raised.empty())
			continue; // a bin no band reads
		ASSERT_EQ(raised.back() - raised.front() + 1, int(raised.size()))
		    << side << ": bin " << bin << " raised bands " << ::testing::PrintToString(raised)
		    << ", not one run";
		EXPECT_GE(raised.front(), last_start) << side << ": bin " << bin << " lower than the bin before it";
		EXPECT_GE(raised.back(), last_end) << side << ": bin " << bin << " lower than the bin before it";
		if (bin == 0) {
			EXPECT_EQ(raised.front(), 0) << side << ": bin 0 misses the lowest band";
		}
		if (bin == 126) {
			EXPECT_EQ(raised.back(), side.bands - 1) << side << ": bin 126 misses the highest band";
		}
		last_start = raised.front();
		last_end = raised.back();
		for (int b : raised)
			ever[size_t(b)] = true;
	}
	for (int b = 0; b < side.bands; b++)
		EXPECT_TRUE(ever[size_t(b)]) << side << ": band " << b << " (column " << side.lowest + b * side.step
		                             << ") rose for no bin";
}

INSTANTIATE_TEST_SUITE_P(Sides, LoudBin, ::testing::ValuesIn(sides),
                         [](const ::testing::TestParamInfo<Side> &i) { return std::string(i.param.name); });

// Where the published bin tables put a loud bin, through each layout: the
// columns it raises (bands worked out by hand from the tables), and no
// others.
struct Landing {
	const char *name;
	int mode;
	bool first; // the channel the bin is in
	int bin;
	int from, to; // the columns raised, both inclusive
};

std::ostream &operator<<(std::ostream &o, const Landing &l)
{
	return o << "mode " << l.mode << ", " << (l.first ? "first" : "second") << " channel, bin " << l.bin
	         << ": columns " << l.from << ".." << l.to;
}

const Landing landings[] = {
	{"mode0_first_bin4", 0, true, 4, 13, 17},     // bands 13..17
	{"mode0_first_bin104", 0, true, 104, 47, 49}, // bands 47..49
	{"mode0_second_bin15", 0, false, 15, 69, 71}, // bands 28..30
	{"mode1_first_bin35", 1, true, 35, 11, 13},   // bands 36..38
	{"mode1_second_bin63", 1, false, 63, 92, 94}, // bands 42..44
	{"mode2_second_bin16", 2, false, 16, 40, 43}, // bands 56..59
	{"mode2_second_bin40", 2, false, 40, 21, 23}, // bands 76..78
	{"mode2_second_bin70", 2, false, 70, 10, 12}, // bands 87..89
	{"mode2_second_bin120", 2, false, 120, 0, 1}, // bands 98..99
};

class BinLands : public HeightField, public ::testing::WithParamInterface<Landing> {};

TEST_P(BinLands, OnTheColumnsOfItsBands)
{
	const Landing &l = GetParam();
	std::vector<uint16_t> loud(256, 0), quiet(256, 0);
	loud[l.bin] = 40000;
	st.type = l.mode;
	UpdateHeightField(l.first ? loud.data() : quiet.data(), l.first ? quiet.data() : loud.data());
	std::vector<int> raised;
	for (int c = 0; c < cols; c++)
		if (row(target_row)[c] != 0.0f)
			raised.push_back(c);
	std::vector<int> expect;
	for (int c = l.from; c <= l.to; c++)
		expect.push_back(c);
	EXPECT_EQ(raised, expect) << l;
}

INSTANTIATE_TEST_SUITE_P(Cases, BinLands, ::testing::ValuesIn(landings),
                         [](const ::testing::TestParamInfo<Landing> &i) { return std::string(i.param.name); });

// Paused, or a mode outside 0..2: the ring keeps every value.
TEST_F(HeightField, PausedOrUnknownModeWritesNothing)
{
	std::vector<uint16_t> loud(256, 30000);
	struct {
		int mode, paused;
	} cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 0}, {-1, 0}};
	for (auto c : cases) {
		st.type = c.mode;
		st.paused = c.paused;
		UpdateHeightField(loud.data(), loud.data());
		ASSERT_EQ(row(target_row), std::vector<float>(cols, unwritten))
		    << "mode " << c.mode << " paused " << c.paused;
		expect_other_rows_untouched();
	}
}

// Before any start and after a stop there is no ring; a delivery must not
// reach for one.
TEST(HeightFieldStopped, NotStartedWritesNothing)
{
	qvl_render_state &st = qvl_test_render_state();
	std::vector<uint16_t> loud(256, 30000);
	ASSERT_EQ(st.data, nullptr);
	UpdateHeightField(loud.data(), loud.data());
	EXPECT_EQ(st.data, nullptr);
	EXPECT_EQ(st.hf_row, 0);

	qvltest::private_home();
	TerrainInit();
	ASSERT_EQ(st.initialized, 1);
	TerrainDestroy();
	UpdateHeightField(loud.data(), loud.data());
	EXPECT_EQ(st.data, nullptr);
}

} // namespace
