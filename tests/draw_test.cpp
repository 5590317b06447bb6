// Frame drawing on the real Mesa context: the geometry through OpenGL's
// feedback mode, the pictures through the swap spy, and the state a frame
// moves on (the sky angle, the ring row).
#include "qvl.h"
#include "support.h"
#include "test_hooks.h"

#include <GL/gl.h>
#include <GL/glu.h>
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

struct Renderer : ::testing::Test {
	qvl_render_state &s = qvl_test_render_state();

	void SetUp() override
	{
		qvltest::private_home();
		TerrainInit();
		const char *display = getenv("DISPLAY");
		ASSERT_EQ(s.initialized, 1) << "the renderer did not start on " << (display ? display : "no display");
	}
	void TearDown() override { TerrainDestroy(); }

	float &h(int r, int c) { return s.data[r * cols + c]; }
};

// ---------------------------------------------------------------------------
// Geometry. The projection is set so that the feedback's window coordinates
// give back the scene coordinates after the mode transform: DrawFrame loads
// the camera V itself and leaves the projection alone, so a projection of
// S * inverse(V) makes clip = S * scene. S is a top view (window x = scene x,
// window y = scene z, depth = scene height), all divided by k: the terrain's
// triangles then never lie edge-on in window space, and the whole scene,
// the 400 x 400 sky included, stays inside the clip volume.

constexpr double k = 500.0;

using Mat = std::array<double, 16>; // column-major, as OpenGL keeps it

// The camera as DrawFrame places it, computed by GLU in a scratch matrix.
Mat camera()
{
	Mat v;
	glMatrixMode(GL_MODELVIEW);
	glPushMatrix();
	glLoadIdentity();
	gluLookAt(7.5, 1.5, 0, 7.5, 1, 5, 0, 1, 0);
	glGetDoublev(GL_MODELVIEW_MATRIX, v.data());
	glPopMatrix();
	return v;
}

void set_unprojecting_projection()
{
	const Mat v = camera();

	// V is a rotation R and a translation t; its inverse is R^T, -R^T t.
	Mat inv{};
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			inv[c * 4 + r] = v[r * 4 + c];
	for (int r = 0; r < 3; r++)
		inv[12 + r] = -(inv[r] * v[12] + inv[4 + r] * v[13] + inv[8 + r] * v[14]);
	inv[15] = 1;

	// S: rows (x, z, y, 1) / k.
	const int from[3] = {0, 2, 1};
	Mat p{};
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
			p[c * 4 + r] = inv[c * 4 + from[r]] / k;
	for (int c = 0; c < 4; c++)
		p[c * 4 + 3] = inv[c * 4 + 3];

	glMatrixMode(GL_PROJECTION);
	glLoadMatrixd(p.data());
	glMatrixMode(GL_MODELVIEW);
}

struct Vec {
	double x, y, z;
};

struct FbVertex {
	Vec pos;           // scene coordinates
	double tex[4];     // s, t, r, q
};

using Polygon = std::vector<FbVertex>;

// Viewport 640 x 480, depth range 0..1.
FbVertex unproject(const GLfloat *f)
{
	FbVertex v;
	v.pos = {(f[0] / 320.0 - 1) * k, (2 * f[2] - 1) * k, (f[1] / 240.0 - 1) * k};
	for (int i = 0; i < 4; i++)
		v.tex[i] = f[7 + i];
	return v;
}

// Draws one frame in feedback mode. With `normals` the texture coordinates
// are generated from the eye-space normal (GL_NORMAL_MAP), so each vertex
// reports the normal it was lit with.
std::vector<Polygon> feedback_frame(bool normals)
{
	set_unprojecting_projection();
	if (normals) {
		// Texture coordinates reach the feedback only from an enabled unit,
		// and the frame turns 2D texturing off for the terrain; an enabled
		// 1D texture, which it leaves alone, keeps the unit on.
		const GLubyte texel[3] = {255, 255, 255};
		glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, texel);
		glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glEnable(GL_TEXTURE_1D);
		for (GLenum c : {GL_S, GL_T, GL_R})
			glTexGeni(c, GL_TEXTURE_GEN_MODE, GL_NORMAL_MAP);
		glEnable(GL_TEXTURE_GEN_S);
		glEnable(GL_TEXTURE_GEN_T);
		glEnable(GL_TEXTURE_GEN_R);
	}
	std::vector<GLfloat> buf(600000);
	glFeedbackBuffer(static_cast<GLsizei>(buf.size()), GL_3D_COLOR_TEXTURE, buf.data());
	glRenderMode(GL_FEEDBACK);
	qvl_test_draw_frame();
	GLint n = glRenderMode(GL_RENDER);
	glDisable(GL_TEXTURE_GEN_S);
	glDisable(GL_TEXTURE_GEN_T);
	glDisable(GL_TEXTURE_GEN_R);
	glDisable(GL_TEXTURE_1D);

	std::vector<Polygon> out;
	EXPECT_GT(n, 0) << "feedback buffer overflowed or nothing was drawn";
	// x, y, z, RGBA, s, t, r, q
	const int stride = 11;
	for (GLint i = 0; i < n;) {
		GLenum token = static_cast<GLenum>(buf[i++]);
		if (token != GL_POLYGON_TOKEN) {
			ADD_FAILURE() << "unexpected feedback token " << token;
			break;
		}
		int count = static_cast<int>(buf[i++]);
		Polygon p;
		for (int j = 0; j < count; j++, i += stride)
			p.push_back(unproject(&buf[i]));
		out.push_back(p);
	}
	return out;
}

struct ModeTransform {
	double sx, sy, sz, tx;
	Vec apply(double x, double y, double z) const { return {sx * x + tx, sy * y, sz * z}; }
};

ModeTransform mode_transform(int type)
{
	switch (type) {
	case 0: return {15, 3, 30, 0};
	case 1: return {15, 1, 30, 0};
	case 2: return {15, 1.5, 30, -2};
	default: return {1, 1, 1, 0};
	}
}

// In scene units. The window coordinates come back as floats of about
// 320 + scene / 1.6 and depth 0.5 + scene / 1000, whose rounding is below
// 1e-4 scene units; the camera matrix and its inverse add less. Heights in
// the ring are distinct multiples of 1/64 from column to column and row to
// row, so a wrong row or column is off by 1/64 times the vertical scale or
// more.
constexpr double pos_tol = 1e-3;
constexpr double tex_tol = 1e-4;
constexpr double normal_tol = 1e-3; // on unit vectors

bool near(const Vec &a, const Vec &b)
{
	return std::fabs(a.x - b.x) <= pos_tol && std::fabs(a.y - b.y) <= pos_tol &&
	       std::fabs(a.z - b.z) <= pos_tol;
}

std::string str(const Vec &v)
{
	char b[96];
	std::snprintf(b, sizeof b, "(%.4f, %.4f, %.4f)", v.x, v.y, v.z);
	return b;
}

struct GeometryCase {
	int hf_row, type;
	int strip1_rows[2], strip57_rows[2]; // rows joined by the nearest and the farthest strip
};

std::ostream &operator<<(std::ostream &o, const GeometryCase &c)
{
	return o << "hf_row " << c.hf_row << " mode " << c.type;
}

struct Geometry : Renderer, ::testing::WithParamInterface<GeometryCase> {
	// Distinct heights on a grid of 1/64, up to 1.44 like the loudest band.
	void fill_ring()
	{
		for (int r = 0; r < rows; r++)
			for (int c = 0; c < cols; c++)
				h(r, c) = static_cast<float>((r * 37 + c * 11) % 93) / 64.0f;
	}

	struct StripVertex {
		Vec pos;
		Vec normal; // before the transforms: (-50 dx, 1, -30 dz)
	};

	// The vertices of strip i in drawing order: row b then row c, per column.
	std::vector<StripVertex> strip(int i, const ModeTransform &m)
	{
		int b = (GetParam().hf_row + i + 1) % rows;
		int c = (b + 1) % rows;
		int e = (c + 1) % rows;
		std::vector<StripVertex> v;
		for (int j = 1; j <= 98; j++) {
			float x = 0.01f * float(j);
			for (auto [r, next, z] : {std::tuple{b, c, float(i) * (1.0f / 60)}, std::tuple{c, e, float(i + 1) * (1.0f / 60)}}) {
				float dx = h(r, j + 1) - h(r, j);
				float dz = h(next, j) - h(r, j);
				v.push_back({m.apply(x, h(r, j), z), {-50.0 * dx, 1, -30.0 * dz}});
			}
		}
		return v;
	}
};

// The eye-space direction of a scene normal: OpenGL transforms normals by
// the inverse transpose of the modelview, i.e. the camera's rotation times
// the inverse of the mode scale.
Vec eye_normal(const Mat &v, const Vec &n, const ModeTransform &m)
{
	Vec s{n.x / m.sx, n.y / m.sy, n.z / m.sz};
	Vec e{v[0] * s.x + v[4] * s.y + v[8] * s.z, v[1] * s.x + v[5] * s.y + v[9] * s.z,
	      v[2] * s.x + v[6] * s.y + v[10] * s.z};
	double l = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
	return {e.x / l, e.y / l, e.z / l};
}

TEST_P(Geometry, StripsRowsAndScale)
{
	const GeometryCase &gc = GetParam();
	fill_ring();
	s.hf_row = gc.hf_row;
	s.type = gc.type;
	const ModeTransform m = mode_transform(gc.type);

	// The rows at the two ends, as the ring wraps.
	EXPECT_EQ((gc.hf_row + 2) % rows, gc.strip1_rows[0]);
	EXPECT_EQ((gc.hf_row + 3) % rows, gc.strip1_rows[1]);
	EXPECT_EQ((gc.hf_row + 58) % rows, gc.strip57_rows[0]);
	EXPECT_EQ((gc.hf_row + 59) % rows, gc.strip57_rows[1]);

	std::vector<Polygon> polys = feedback_frame(true);
	const size_t per_strip = 2 * 98 - 2; // a strip of n vertices gives n - 2 triangles
	ASSERT_GE(polys.size(), 57 * per_strip);
	EXPECT_LE(polys.size(), 57 * per_strip + 4) << "more than the terrain and two quads";

	const Mat v_cam = camera();
	int failures = 0;
	for (int i = 1; i <= 57 && failures < 5; i++) {
		auto v = strip(i, m);
		if (i == 1 || i == 57) {
			// The end strips join exactly the rows of the table.
			const int *want = i == 1 ? gc.strip1_rows : gc.strip57_rows;
			EXPECT_NEAR(v[0].pos.y, m.sy * h(want[0], 1), 1e-9) << "strip " << i;
			EXPECT_NEAR(v[1].pos.y, m.sy * h(want[1], 1), 1e-9) << "strip " << i;
		}
		std::vector<Vec> eye(v.size());
		for (size_t q = 0; q < v.size(); q++)
			eye[q] = eye_normal(v_cam, v[q].normal, m);
		for (size_t t = 0; t < per_strip && failures < 5; t++) {
			const Polygon &p = polys[(i - 1) * per_strip + t];
			std::string why;
			if (p.size() != 3)
				why = "not a triangle";
			bool used[3] = {};
			for (const FbVertex &fv : p) {
				bool found = false;
				for (size_t q = t; q < t + 3 && !found; q++) {
					if (used[q - t] || !near(fv.pos, v[q].pos))
						continue;
					found = used[q - t] = true;
					double l = std::sqrt(fv.tex[0] * fv.tex[0] + fv.tex[1] * fv.tex[1] + fv.tex[2] * fv.tex[2]);
					Vec got{fv.tex[0] / l, fv.tex[1] / l, fv.tex[2] / l};
					if (!(l > 0.5) || !(std::fabs(got.x - eye[q].x) <= normal_tol) ||
					    !(std::fabs(got.y - eye[q].y) <= normal_tol) || !(std::fabs(got.z - eye[q].z) <= normal_tol))
						why += " normal at " + str(fv.pos) + " is " + str(got) + " in the eye, expected " +
						       str(eye[q]);
				}
				if (!found)
					why += " vertex " + str(fv.pos) + " not among " + str(v[t].pos) + " " +
					       str(v[t + 1].pos) + " " + str(v[t + 2].pos);
			}
			if (!why.empty()) {
				failures++;
				ADD_FAILURE() << "strip " << i << " triangle " << t << ":" << why;
			}
		}
	}
}

// The water and the sky, with their texture coordinates, after the terrain.
TEST_P(Geometry, WaterAndSkyQuads)
{
	const GeometryCase &gc = GetParam();
	fill_ring();
	s.hf_row = gc.hf_row;
	s.type = gc.type;
	const float rot = 123.4f;
	s.rot = rot;
	const ModeTransform m = mode_transform(gc.type);

	struct Corner {
		Vec pos;
		double s, t;
	};
	const double o = static_cast<float>(2 * gc.hf_row / 60.0);
	std::vector<Corner> water;
	for (auto [x, z, s_, t] : {std::tuple{-10, -1, 0.0, o}, {-10, 1, 0.0, o + 4}, {10, 1, 40.0, o + 4},
	                           {10, -1, 40.0, o}})
		water.push_back({m.apply(x, 0.05f, z), s_, t});

	// Turned about its own axis, stretched, tilted by 6 degrees, moved.
	std::vector<Corner> sky;
	const double a = rot * M_PI / 180, tilt = 6 * M_PI / 180;
	for (auto [x, z, s_, t] : {std::tuple{-1, 1, 0.0, 8.0}, {1, 1, 8.0, 8.0}, {1, -1, 8.0, 0.0},
	                           {-1, -1, 0.0, 0.0}}) {
		double xr = x * std::cos(a) + z * std::sin(a), zr = -x * std::sin(a) + z * std::cos(a);
		xr *= 200;
		zr *= 200;
		sky.push_back({{xr - 15, -zr * std::sin(tilt) + 7, zr * std::cos(tilt) + 30}, s_, t});
	}

	std::vector<Polygon> polys = feedback_frame(false);
	const size_t terrain = 57 * 194;
	ASSERT_GT(polys.size(), terrain);
	// Each quad comes back as one polygon or split in two; the water first.
	size_t rest = polys.size() - terrain;
	ASSERT_TRUE(rest == 2 || rest == 4) << rest << " polygons after the terrain";
	for (size_t q = 0; q < rest; q++) {
		bool is_water = q < rest / 2;
		const auto &want = is_water ? water : sky;
		for (const FbVertex &fv : polys[terrain + q]) {
			bool found = false;
			for (const Corner &c : want)
				if (near(fv.pos, c.pos)) {
					found = true;
					EXPECT_NEAR(fv.tex[0], c.s, tex_tol) << (is_water ? "water" : "sky") << " at " << str(c.pos);
					EXPECT_NEAR(fv.tex[1], c.t, tex_tol) << (is_water ? "water" : "sky") << " at " << str(c.pos);
				}
			EXPECT_TRUE(found) << (is_water ? "water" : "sky") << " vertex " << str(fv.pos)
			                   << " is no corner; first corner " << str(want[0].pos);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, Geometry,
                         ::testing::Values(GeometryCase{0, 0, {2, 3}, {58, 59}},
                                           GeometryCase{58, 0, {0, 1}, {56, 57}},
                                           GeometryCase{58, 1, {0, 1}, {56, 57}},
                                           GeometryCase{0, 2, {2, 3}, {58, 59}},
                                           GeometryCase{31, 3, {33, 34}, {29, 30}}));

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

// ---------------------------------------------------------------------------
// The state a frame moves on.

// The sky of a process's first start begins at -30 degrees; the table
// below takes it from any angle, through the wrap.
TEST_F(Renderer, SkyStartsAtMinusThirty)
{
	EXPECT_EQ(s.rot, -30.0f);
}

struct AngleCase {
	float before, after;
};

std::ostream &operator<<(std::ostream &o, const AngleCase &c)
{
	char b[64];
	std::snprintf(b, sizeof b, "rot %.9g -> %.9g", c.before, c.after);
	return o << b;
}

struct SkyAngle : Renderer, ::testing::WithParamInterface<AngleCase> {};

// Every step is a single-precision sum, and the angle comes back by 360 only
// after the first sum beyond it: 359.9f + 0.1f is exactly 360, which stays;
// 360 + 0.1f is 360.100006..., which wraps to 0.100006... (in double
// precision it would be 0.1). The last sum before the first wrap from -30,
// 3,899 frames on, is 359.912842f.
TEST_P(SkyAngle, OneFrame)
{
	s.rot = GetParam().before;
	qvl_test_draw_frame();
	EXPECT_EQ(s.rot, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkyAngle,
                         ::testing::Values(AngleCase{359.9f, 360.0f}, AngleCase{360.0f, 0.100006103515625f},
                                           AngleCase{359.95f, 0.050018310546875f},
                                           AngleCase{-30.0f, -29.899999618530273f},
                                           AngleCase{0.0f, 0.1f},
                                           AngleCase{359.912841796875f, 0.012847900390625f}));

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
