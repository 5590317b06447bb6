// Writing one spectrum delivery into the ring, per display mode, checked to
// the exact float against the band formula. The renderer is started for real
// (Xvfb, Mesa), since rows are only written by a started renderer.
#include "qvl.h"
#include "support.h"
#include "test_hooks.h"

#include <gtest/gtest.h>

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

// Reference data: the bins each band reads, as published, repeated here on
// purpose (a wrong entry in the renderer's copy is caught below).
const int map50[52] = {
	0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 7, 8, 9,
	10, 11, 12, 14, 15, 17, 19, 21, 23, 26, 28, 31, 35, 38, 43, 47, 52, 57, 63, 70,
	77, 85, 94, 104, 115, 126,
};
const int map100[102] = {
	0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6,
	6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 12, 12,
	12, 13, 13, 13, 14, 14, 14, 15, 15, 16, 16, 17, 17, 18, 19, 20, 21, 22, 23, 24,
	26, 27, 28, 30, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49, 52, 55, 57, 60, 63, 67,
	70, 74, 77, 81, 85, 90, 94, 99, 104, 109, 115, 120, 126,
};

// The height for a smoothed sum: the factor is the float 0.004 widened, the
// root and product are double, one rounding to float at the end.
float h(double sum)
{
	return static_cast<float>(double(0.004f) * std::sqrt(sum));
}

float band(const std::vector<uint16_t> &x, const int *map, int i)
{
	return h(0.5 * x[map[i]] + x[map[i + 1]] + 0.5 * x[map[i + 2]]);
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

class HeightField : public ::testing::Test {
protected:
	void SetUp() override
	{
		qvltest::private_home();
		TerrainInit();
		ASSERT_EQ(st.initialized, 1);
		for (int i = 0; i < rows * cols; i++)
			st.data[i] = unwritten;
		st.hf_row = target_row;
	}
	void TearDown() override { TerrainDestroy(); }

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

	qvl_render_state &st = qvl_test_render_state();
};

// One delivery with a few non-zero bins; the expected row is zero except for
// the listed columns, each given as its smoothed sum (the [0.5, 1, 0.5]
// weights worked out by hand from the tables above).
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

// Every bin 0..126 different: each band must read exactly its three table
// entries. Where the bands lie is the table above's to show; here the two
// tables are read through the plainest placement of each, mode 0's first
// channel (band i at column i) and mode 2 (band i at column 99 - i).
TEST_F(HeightField, EveryBandReadsItsTableEntries)
{
	std::vector<uint16_t> bins(256, 65535);
	for (int b = 0; b < 127; b++)
		bins[b] = uint16_t(101 + 509 * b);
	for (int mode : {0, 2}) {
		const int *map = mode == 0 ? map50 : map100;
		const int bands = mode == 0 ? 50 : 100;
		st.type = mode;
		UpdateHeightField(bins.data(), bins.data());
		std::vector<float> expect(row(target_row)), actual = row(target_row);
		for (int i = 0; i < bands; i++)
			expect[mode == 0 ? i : 99 - i] = band(bins, map, i);
		EXPECT_EQ(differences(expect, actual), "") << "mode " << mode;
	}
}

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
