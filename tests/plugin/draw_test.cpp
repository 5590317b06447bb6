// SPDX-License-Identifier: GPL-2.0-or-later
// Frame drawing on the real Mesa context: the pictures as the swap spy
// reads them before each swap, and the state a frame moves on (the sky
// angle, the ring row).
#include "qvl.h"
#include "started_renderer.h"
#include "support.h"
#include "test_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int rows = 60;
constexpr int cols = 100;

struct Renderer : qvltest::StartedRenderer {
	qvl_render_state &s = state;
	float &h(int row, int col) { return height(row, col); }
};

// ---------------------------------------------------------------------------
// Pictures, read back from the window before each swap; terrain is told
// from water and sky by its colour (qvltest::is_terrain).

using qvltest::Area;
using qvltest::terrain_pixels;

// In the default view the horizon lies about 190 rows from the top: the
// sky above it, the terrain and the water below.
constexpr Area sky_rows{0, 0, 640, 150};
constexpr Area ground_rows{0, 230, 640, 480};
constexpr Area whole{};

bool same_rows(const qvltest::Picture &a, const qvltest::Picture &b, Area r)
{
	for (int y = r.top; y < r.bottom; y++)
		if (!std::equal(a.at(0, y), a.at(0, y) + 3 * a.width, b.at(0, y)))
			return false;
	return true;
}

// The pixels of rows `r` that differ between two pictures.
int differing_pixels(const qvltest::Picture &a, const qvltest::Picture &b, Area r)
{
	int n = 0;
	for (int y = r.top; y < r.bottom; y++)
		for (int x = 0; x < a.width; x++)
			n += !std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y));
	return n;
}

using Pictures = Renderer;

TEST_F(Pictures, ZeroRingShowsOnlyWaterSkyAndBlack)
{
	qvl_global_config = {1.0f, 1.0f, 0.0f, 1}; // yellow: red and green above blue
	qvl_test_draw_frame();
	const qvltest::Picture &f = qvltest::last_frame();
	ASSERT_EQ(f.width, 640);
	ASSERT_EQ(f.height, 480);
	EXPECT_EQ(terrain_pixels(f, whole, 0), 0);
	EXPECT_EQ(terrain_pixels(f, whole, 1), 0);
	// Not just black: the water fills the bottom, the sky the top.
	const unsigned char *water = f.at(320, 400), *sky = f.at(320, 50);
	EXPECT_GT(water[2], 60) << "water " << int(water[0]) << "," << int(water[1]) << "," << int(water[2]);
	EXPECT_GT(sky[2], 60) << "sky " << int(sky[0]) << "," << int(sky[1]) << "," << int(sky[2]);
}

// A ring of height 0.3 (0.9 after mode 0's scale, under the camera) fills
// the ground with terrain; each colour shows on the very next frame.
TEST_F(Pictures, LoudRingShowsTheLiveTerrainColour)
{
	for (int i = 0; i < rows * cols; i++)
		s.data[i] = 0.3f;
	const int ground = (ground_rows.bottom - ground_rows.top) * 640;
	struct {
		qvl_config colour;
		int channel, other;
	} steps[] = {{{1, 0, 0, 1}, 0, 1}, {{0, 1, 0, 1}, 1, 0}, {{1, 0, 0, 1}, 0, 1}};
	for (auto &st : steps) {
		qvl_global_config = st.colour;
		qvl_test_draw_frame();
		const qvltest::Picture &f = qvltest::last_frame();
		SCOPED_TRACE("colour " + std::to_string(st.colour.red) + "," + std::to_string(st.colour.green));
		EXPECT_EQ(terrain_pixels(f, ground_rows, st.channel), ground);
		EXPECT_EQ(terrain_pixels(f, whole, st.other), 0);
	}
}

// Terrain in the middle columns only, water at the sides: while paused the
// ground stands still to the pixel and only the sky turns; unpaused the
// same ground moves.
TEST_F(Pictures, PauseStopsTheGroundNotTheSky)
{
	qvl_global_config = {1, 0, 0, 1};
	for (int r = 0; r < rows; r++)
		for (int c = 35; c < 65; c++)
			h(r, c) = 0.3f;
	s.paused = 1;
	qvl_test_draw_frame();
	const qvltest::Picture first = qvltest::last_frame();
	ASSERT_GT(terrain_pixels(first, ground_rows, 0), 0) << "no terrain on the ground";
	ASSERT_LT(terrain_pixels(first, ground_rows, 0), 640 * 250) << "no water on the ground";

	qvl_test_draw_frame();
	const qvltest::Picture second = qvltest::last_frame();
	EXPECT_TRUE(same_rows(first, second, ground_rows)) << "the ground moved while paused";
	EXPECT_FALSE(same_rows(first, second, sky_rows)) << "the sky stood still while paused";

	// The row advances after the frame, so the second frame unpaused moves.
	s.paused = 0;
	qvl_test_draw_frame();
	qvl_test_draw_frame();
	EXPECT_FALSE(same_rows(second, qvltest::last_frame(), ground_rows)) << "the ground stood still unpaused";
}

// Where the terrain shows: its first and last screen rows, and its left and
// right ends 10 rows below its top, near its far edge, where it lies
// within the picture.
struct Extent {
	int top = -1, bottom = -1, far_left = -1, far_right = -1;
};

std::ostream &operator<<(std::ostream &o, const Extent &e)
{
	return o << "rows " << e.top << ".." << e.bottom << ", from x " << e.far_left << " to " << e.far_right
	         << " near the far edge";
}

Extent terrain_extent(const qvltest::Picture &f)
{
	Extent e;
	for (int y = 0; y < f.height; y++)
		for (int x = 0; x < f.width; x++)
			if (qvltest::is_terrain(f.at(x, y))) {
				if (e.top < 0)
					e.top = y;
				e.bottom = y;
			}
	const int far_row = std::min(e.top + 10, f.height - 1);
	for (int x = 0; e.top >= 0 && x < f.width; x++)
		if (qvltest::is_terrain(f.at(x, far_row))) {
			if (e.far_left < 0)
				e.far_left = x;
			e.far_right = x;
		}
	return e;
}

// The three layouts stand the same ring at different heights, 3, 1 and 1.5
// times its own, and mode 2 2 units toward -x, to the picture's right. So a
// flat ring of 0.3 in mode 0 shows as a ring of 0.9 does in mode 1, and one
// of 0.6 in mode 2 reaches the same height there, further right. Terrain in the middle
// columns only, so its ends show; the comparison is to a pixel, for the
// rounding of the scene's coordinates at the edges.
struct LayoutCase {
	int mode;
	float ring;      // the heights, all alike
	float as_mode_1; // the ring that mode 1 shows as high
	int shift;       // 1: the terrain further right than mode 1's, 0: where it is
};

std::ostream &operator<<(std::ostream &o, const LayoutCase &c)
{
	return o << "mode " << c.mode << " ring " << c.ring << ", as mode 1 with " << c.as_mode_1;
}

struct Layouts : Renderer, ::testing::WithParamInterface<LayoutCase> {
	Extent draw(int mode, float value)
	{
		for (int row = 0; row < rows; row++)
			for (int col = 0; col < cols; col++)
				h(row, col) = col >= 30 && col < 70 ? value : 0.0f;
		s.type = mode;
		s.paused = 1;
		qvl_test_draw_frame();
		return terrain_extent(qvltest::last_frame());
	}
};

bool within_a_pixel(int a, int b)
{
	return std::abs(a - b) <= 1;
}

TEST_P(Layouts, HeightAndPlaceOfTheTerrain)
{
	const LayoutCase &c = GetParam();
	qvl_global_config = {1.0f, 0.0f, 0.0f, 1};
	const Extent reference = draw(1, c.as_mode_1);
	const Extent got = draw(c.mode, c.ring);
	ASSERT_GE(reference.top, 0) << "no terrain in mode 1";
	ASSERT_GE(got.top, 0) << c << ": no terrain";
	EXPECT_TRUE(within_a_pixel(got.top, reference.top)) << c << ": " << got << "; mode 1: " << reference;
	if (c.shift == 0) {
		EXPECT_TRUE(within_a_pixel(got.far_left, reference.far_left) &&
		            within_a_pixel(got.far_right, reference.far_right))
		    << c << ": " << got << "; mode 1: " << reference;
	} else {
		// 2 units at the far edge, 29 units ahead: some 50 pixels.
		EXPECT_GT(got.far_left, reference.far_left + 20) << c << ": " << got << "; mode 1: " << reference;
		EXPECT_GT(got.far_right, reference.far_right + 20) << c << ": " << got << "; mode 1: " << reference;
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, Layouts,
                         ::testing::Values(LayoutCase{0, 0.3f, 0.9f, 0}, LayoutCase{0, 0.1f, 0.3f, 0},
                                           LayoutCase{1, 0.6f, 0.6f, 0}, LayoutCase{2, 0.6f, 0.9f, 1},
                                           LayoutCase{2, 0.2f, 0.3f, 1}));

// A row written by a delivery is first drawn on the next one, at the far
// edge, comes nearer on every delivery after and is drawn for the last time
// 58 deliveries after it was written: its ridge goes down the screen,
// frame by frame, then is gone.
TEST_F(Renderer, ADeliveredRowMovesTowardTheViewer)
{
	qvl_global_config = {1.0f, 0.0f, 0.0f, 1};
	std::vector<uint16_t> loud(256, 40000), silence(256, 0);
	UpdateHeightField(loud.data(), loud.data());
	int previous = -1, first = -1;
	for (int after = 0; after <= 59; after++) {
		if (after > 0)
			UpdateHeightField(silence.data(), silence.data());
		qvl_test_draw_frame();
		const Extent e = terrain_extent(qvltest::last_frame());
		if (after == 0 || after == 59) {
			EXPECT_EQ(e.top, -1) << after << " deliveries after the row: " << e;
			continue;
		}
		ASSERT_GE(e.top, 0) << after << " deliveries after the row: not drawn";
		// Far off, rows lie closer than a pixel apart.
		EXPECT_GE(e.bottom, previous) << after << " deliveries after the row: farther than before";
		previous = e.bottom;
		if (after == 1)
			first = e.bottom;
	}
	EXPECT_GT(previous, first + 100) << "the row came no nearer";
}

// The light comes from the picture's right (and from above and ahead): a
// slope facing right is lit brighter than the same slope facing left. The
// terrain's columns run from right to left in the picture.
double mean_terrain_red(const qvltest::Picture &f)
{
	double sum = 0;
	int n = 0;
	for (int y = ground_rows.top; y < f.height; y++)
		for (int x = 0; x < f.width; x++)
			if (qvltest::is_terrain(f.at(x, y))) {
				sum += f.at(x, y)[0];
				n++;
			}
	return n ? sum / n : 0;
}

TEST_F(Renderer, SlopesFacingTheLightAreBrighter)
{
	qvl_global_config = {1.0f, 0.0f, 0.0f, 1};
	s.paused = 1;
	s.type = 1; // heights as they are: 0.1 to 0.9, under the camera's 1.5
	double lit[2];
	for (int k = 0; k < 2; k++) {
		const float rise = k == 0 ? 0.008f : -0.008f; // per column: facing right, then left
		for (int row = 0; row < rows; row++)
			for (int col = 0; col < cols; col++)
				h(row, col) = 0.5f + rise * float(col - cols / 2);
		qvl_test_draw_frame();
		lit[k] = mean_terrain_red(qvltest::last_frame());
	}
	EXPECT_GT(lit[0], lit[1] + 5) << "facing right " << lit[0] << ", facing left " << lit[1];
}

// The water moves with the ground, one picture repeat every 30 rows, so
// the ring's 60 rows hold two whole repeats and its wrap back to row 0 is
// seamless: 30 rows on, the water looks as it did; 15 rows on it does not.
// (A texture coordinate one whole repeat apart may round to a neighbouring
// texel here and there: up to 1% of the pixels.)

TEST_F(Renderer, WaterRepeatsEveryThirtyRows)
{
	const int ground = (ground_rows.bottom - ground_rows.top) * 640;
	qvltest::Picture at[3];
	const int rows_at[3] = {7, 22, 37};
	for (int i = 0; i < 3; i++) {
		s.hf_row = rows_at[i];
		qvl_test_draw_frame();
		at[i] = qvltest::last_frame();
	}
	EXPECT_LT(differing_pixels(at[0], at[2], ground_rows), ground / 100) << "rows 7 and 37";
	EXPECT_GT(differing_pixels(at[0], at[1], ground_rows), ground / 2) << "rows 7 and 22";
}

// ---------------------------------------------------------------------------
// The state a frame moves on.

// The sky's change over one frame drawn from `angle` on, paused so that
// nothing else moves.
int one_turn_step(qvl_render_state &s, float angle)
{
	s.paused = 1;
	s.rot = angle;
	qvl_test_draw_frame();
	qvltest::Picture before = qvltest::last_frame();
	qvl_test_draw_frame();
	return differing_pixels(before, qvltest::last_frame(), sky_rows);
}

struct TurnCase {
	const char *name;
	float angle; // before the two frames
};

void PrintTo(const TurnCase &c, std::ostream *os)
{
	*os << c.name << " (" << c.angle << " degrees)";
}

struct SkyTurn : Renderer, ::testing::WithParamInterface<TurnCase> {};

// The sky turns on every frame by the same small step, through a full turn
// too: where the angle comes back by 360 the picture neither jumps nor
// stands still. The step elsewhere is the measure; a tenth of a degree
// moves a few thousand of the sky's pixels, a jump of a degree or more
// several times as many.
TEST_P(SkyTurn, BySmallEqualSteps)
{
	const int step = one_turn_step(s, 180.0f);
	ASSERT_GT(step, 0) << "the sky stood still at 180 degrees";
	const int here = one_turn_step(s, GetParam().angle);
	EXPECT_GT(here, step / 3) << "the sky (nearly) stood still; a step elsewhere changes " << step << " pixels";
	EXPECT_LT(here, step * 3) << "the sky jumped; a step elsewhere changes " << step << " pixels";
}

INSTANTIATE_TEST_SUITE_P(Angles, SkyTurn,
                         ::testing::Values(TurnCase{"at the start", -30.0f}, TurnCase{"onto a full turn", 359.9f},
                                           TurnCase{"from a full turn", 360.0f},
                                           TurnCase{"across a full turn", 359.95f}),
                         [](const ::testing::TestParamInfo<TurnCase> &p) {
	                         std::string n = p.param.name;
	                         std::replace(n.begin(), n.end(), ' ', '_');
	                         return n;
                         });

// A stop and a start keep the sky where it was: the first frame after the
// start differs from the last before it by one step, as any two frames do,
// and not by the way back to where the sky began.
TEST_F(Renderer, SkyCarriesOverARestart)
{
	const int step = one_turn_step(s, 90.0f);
	const qvltest::Picture before = qvltest::last_frame();
	TerrainDestroy();
	TerrainInit();
	ASSERT_EQ(s.initialized, 1);
	qvl_test_draw_frame();
	const int across = differing_pixels(before, qvltest::last_frame(), sky_rows);
	EXPECT_GT(across, 0) << "the restart turned the sky back to where it was drawn before";
	EXPECT_LT(across, step * 3) << "the restart moved the sky; one step changes " << step << " pixels";
}

struct RowCase {
	int hf_row, paused, after;
};

std::ostream &operator<<(std::ostream &o, const RowCase &c)
{
	return o << "hf_row " << c.hf_row << (c.paused ? " paused" : "") << " -> " << c.after;
}

struct RingRow : Renderer, ::testing::WithParamInterface<RowCase> {};

// The row moves only on a frame drawn unpaused; the sky turns and the frame
// is shown either way.
TEST_P(RingRow, OneFrame)
{
	s.hf_row = GetParam().hf_row;
	s.paused = GetParam().paused;
	const float rot = s.rot;
	const int swaps = qvltest::swap_count();
	qvl_test_draw_frame();
	EXPECT_EQ(s.hf_row, GetParam().after);
	EXPECT_EQ(s.rot, rot + 0.1f);
	EXPECT_EQ(qvltest::swap_count(), swaps + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingRow,
                         ::testing::Values(RowCase{0, 0, 1}, RowCase{58, 0, 59}, RowCase{59, 0, 0},
                                           RowCase{59, 1, 59}, RowCase{0, 1, 0}));

// Not started, a frame does nothing at all: no swap, no row, no turn. The
// pump still polls (SDL, if down, has nothing queued) and then draws nothing.
class NotStarted : public ::testing::TestWithParam<bool> {};

TEST_P(NotStarted, DrawsNothing)
{
	qvltest::private_home();
	if (GetParam()) {
		TerrainInit();
		ASSERT_EQ(qvl_test_render_state().initialized, 1);
		TerrainDestroy();
	}
	auto &s = qvl_test_render_state();
	ASSERT_EQ(s.initialized, 0);
	s.hf_row = 17;
	s.rot = 100.0f;
	const int swaps = qvltest::swap_count(), polls = qvltest::poll_count();
	qvl_test_draw_frame();
	TerrainRender();
	EXPECT_EQ(qvltest::swap_count(), swaps);
	EXPECT_GT(qvltest::poll_count(), polls);
	EXPECT_EQ(s.hf_row, 17);
	EXPECT_EQ(s.rot, 100.0f);
}

INSTANTIATE_TEST_SUITE_P(NeverOrStopped, NotStarted, ::testing::Values(false, true),
                         [](const auto &p) { return p.param ? "AfterStop" : "NeverStarted"; });

} // namespace
