// SPDX-License-Identifier: GPL-2.0-or-later
// Renderer start-up and shutdown on a real X server with Mesa's software
// OpenGL: the window and the OpenGL state after a good start, the three ways
// a start can fail, and a stop followed by a new start.
#include "qvl.h"
#include "support.h"
#include "test_hooks.h"

#include <gtest/gtest.h>
#include <xmms/plugin.h>

#include <GL/gl.h>
#include <SDL.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ring_floats = 60 * 100;

// What the function wrote to file descriptor 1. It is read before this
// process flushes its own buffer, so a line left unflushed by the code
// under test does not count: the player's standard output may be a pipe.
std::string stdout_of(const std::function<void()> &f)
{
	std::fflush(stdout);
	FILE *tmp = std::tmpfile();
	int saved = dup(1);
	dup2(fileno(tmp), 1);
	f();
	std::string out;
	char buf[256];
	ssize_t n;
	for (off_t at = 0; (n = pread(fileno(tmp), buf, sizeof buf, at)) > 0; at += n)
		out.append(buf, size_t(n));
	std::fflush(stdout);
	dup2(saved, 1);
	close(saved);
	std::fclose(tmp);
	return out;
}

// A colour and a subdivision that differ from the defaults, so a load shows.
void write_settings(float red)
{
	char text[128];
	std::snprintf(text, sizeof text, "[Quorvale]\nterrain_clr_0=%g\nsubdivision=3\n", double(red));
	qvltest::config_with(text);
}

// Scribbles over the live record, so that only a load can bring it back.
void spoil_settings()
{
	qvl_global_config = {-7.0f, -7.0f, -7.0f, -7};
}

extern "C" VisPlugin *get_vplugin_info(void);

// The player's enable: the settings are loaded, then the renderer starts.
void enable()
{
	get_vplugin_info()->init();
}

void expect_settings_loaded(float red)
{
	EXPECT_EQ(qvl_global_config.red, red);
	EXPECT_EQ(qvl_global_config.green, 0.46f); // default: not in the file
	EXPECT_EQ(qvl_global_config.blue, 0.14f);
	EXPECT_EQ(qvl_global_config.subdivision, 3);
}

bool ring_all_zero(const float *ring)
{
	for (int i = 0; i < ring_floats; i++)
		if (ring[i] != 0.0f)
			return false;
	return true;
}

// The water texture as the current context holds it.
void expect_water_texture(GLuint name)
{
	ASSERT_TRUE(glIsTexture(name));
	glBindTexture(GL_TEXTURE_2D, name);
	GLint mag = 0, min = 0, w = 0, h = 0;
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
	EXPECT_EQ(mag, GL_LINEAR);
	EXPECT_EQ(min, GL_LINEAR_MIPMAP_NEAREST);
	// GLU may rescale the 200x100 picture to powers of two; any upload does.
	EXPECT_GT(w, 0);
	EXPECT_GT(h, 0);
}

// The SDL this run is for, by the version it reports: sdl12-compat counts
// its own releases from 1.2.50 on. Against sdl12-compat where asked
// (QVL_SDL12_COMPAT), else against the SDL the build found.
TEST(SdlLibrary, IsTheOneThisRunIsFor)
{
	const SDL_version *linked = SDL_Linked_Version();
	const bool compat = linked->major == 1 && linked->minor == 2 && linked->patch >= 50;
	if (std::getenv("QVL_SDL12_COMPAT"))
		EXPECT_TRUE(compat) << "linked SDL " << int(linked->patch);
	else
		EXPECT_EQ(int(linked->patch), SDL_PATCHLEVEL);
}

class RenderStart : public ::testing::Test {
protected:
	void TearDown() override { TerrainDestroy(); }
	qvl_render_state &st = qvl_test_render_state();
};

TEST_F(RenderStart, WindowAndOpenGlState)
{
	write_settings(0.25f);
	spoil_settings();
	EXPECT_EQ(stdout_of(enable), "");
	ASSERT_EQ(st.initialized, 1);
	ASSERT_NE(st.screen, nullptr);
	expect_settings_loaded(0.25f);
	EXPECT_NE(st.data, nullptr);

	Uint32 flags = st.screen->flags;
	EXPECT_TRUE(flags & SDL_OPENGL);
	EXPECT_FALSE(flags & SDL_RESIZABLE);
	EXPECT_FALSE(flags & SDL_FULLSCREEN);
	EXPECT_EQ(st.fullscreen, 0);

	// The window as the X server sees it, through a connection of our own:
	// one top-level window, the size of the picture, shown, with the title
	// and the fixed size hinted to the window manager.
	Display *x = XOpenDisplay(nullptr);
	ASSERT_NE(x, nullptr);
	std::vector<unsigned long> tops = qvltest::x_windows(x, getpid(), "Quorvale");
	ASSERT_EQ(tops.size(), 1u);
	Window top = tops[0];
	XWindowAttributes attrs;
	ASSERT_TRUE(XGetWindowAttributes(x, top, &attrs));
	EXPECT_EQ(attrs.width, 640);
	EXPECT_EQ(attrs.height, 480);
	EXPECT_EQ(attrs.map_state, IsViewable);
	XSizeHints hints;
	long supplied = 0;
	ASSERT_TRUE(XGetWMNormalHints(x, top, &hints, &supplied));
	ASSERT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
	EXPECT_EQ(hints.min_width, 640);
	EXPECT_EQ(hints.min_height, 480);
	EXPECT_EQ(hints.max_width, 640);
	EXPECT_EQ(hints.max_height, 480);
	XCloseDisplay(x);

	GLfloat clear[4] = {1, 1, 1, 1};
	glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
	EXPECT_EQ(std::vector<GLfloat>(clear, clear + 4), std::vector<GLfloat>(4, 0.0f));
	GLint mode = 0;
	glGetIntegerv(GL_MATRIX_MODE, &mode);
	EXPECT_EQ(mode, GL_MODELVIEW);
	GLint viewport[4] = {};
	glGetIntegerv(GL_VIEWPORT, viewport);
	EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 640, 480}));
	for (GLenum cap : {GL_DEPTH_TEST, GL_LIGHTING, GL_LIGHT0, GL_NORMALIZE})
		EXPECT_TRUE(glIsEnabled(cap)) << "capability 0x" << std::hex << cap;
	EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
	GLint shade = 0;
	glGetIntegerv(GL_SHADE_MODEL, &shade);
	EXPECT_EQ(shade, GL_SMOOTH);
	for (GLenum which : {GL_AMBIENT, GL_DIFFUSE}) {
		GLfloat c[4] = {};
		glGetLightfv(GL_LIGHT0, which, c);
		EXPECT_EQ(std::vector<GLfloat>(c, c + 4), std::vector<GLfloat>(4, 1.0f))
		    << "light 0 parameter 0x" << std::hex << which;
	}

	expect_water_texture(st.texture);

	// gluPerspective(35 degrees, 640/480, 0.01f, 1000), column-major. OpenGL
	// keeps the matrix in single precision: relative tolerance 1e-6.
	GLdouble p[16];
	glGetDoublev(GL_PROJECTION_MATRIX, p);
	const double f = 1.0 / std::tan(17.5 * M_PI / 180.0);
	const double n = double(0.01f), far = 1000.0;
	double expect[16] = {};
	expect[0] = f / (640.0 / 480.0);
	expect[5] = f;
	expect[10] = (far + n) / (n - far);
	expect[11] = -1.0;
	expect[14] = 2.0 * far * n / (n - far);
	for (int i = 0; i < 16; i++)
		EXPECT_NEAR(p[i], expect[i], 1e-6 * std::fabs(expect[i])) << "projection element " << i;
}

// The three ways a start can fail. Each leaves a renderer that ignores
// deliveries and that shuts down cleanly, also twice.
enum class Sdl { none, no_video, video };

struct StartFailure {
	const char *name;
	const char *line;
	bool ring_kept;
	Sdl sdl_after; // SDL's state between the failed start and shutdown
};

void PrintTo(const StartFailure &c, std::ostream *os)
{
	*os << c.name;
}

class RenderStartFailure : public ::testing::TestWithParam<StartFailure> {
protected:
	void TearDown() override { TerrainDestroy(); }
	qvl_render_state &st = qvl_test_render_state();
	std::unique_ptr<qvltest::Xvfb> no_glx;
};

TEST_P(RenderStartFailure, PrintsOneLineAndStaysInert)
{
	const StartFailure &c = GetParam();
	write_settings(0.375f);
	const std::string name = c.name;
	if (name == "no_display") {
		unsetenv("DISPLAY");
		setenv("SDL_VIDEODRIVER", "x11", 1);
	} else if (name == "no_glx") {
		no_glx = std::make_unique<qvltest::Xvfb>(std::vector<std::string>{"-extension", "GLX"});
		ASSERT_TRUE(no_glx->ok());
		setenv("DISPLAY", no_glx->display().c_str(), 1);
	} else {
		ASSERT_EQ(name, "out_of_memory");
		qvl_test_fail_next_alloc();
	}

	spoil_settings();
	std::string out = stdout_of(enable);
	EXPECT_EQ(out, std::string(c.line) + "\n");
	expect_settings_loaded(0.375f);
	EXPECT_EQ(st.initialized, 0);
	EXPECT_EQ(st.screen, nullptr);
	EXPECT_EQ(st.texture, 0u);
	ASSERT_EQ(st.data != nullptr, c.ring_kept);
	switch (c.sdl_after) {
	case Sdl::none:
		EXPECT_EQ(SDL_WasInit(0), 0u);
		break;
	case Sdl::no_video:
		EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
		break;
	case Sdl::video:
		EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
		break;
	}

	// Deliveries as the player makes them: one row, then the frame pump.
	std::vector<uint16_t> loud(256, 40000);
	for (int i = 0; i < 3; i++) {
		UpdateHeightField(loud.data(), loud.data());
		TerrainRender();
	}
	qvl_test_draw_frame();
	EXPECT_EQ(qvltest::swap_count(), 0);
	EXPECT_EQ(st.hf_row, 0);
	if (st.data) {
		EXPECT_TRUE(ring_all_zero(st.data));
	}

	for (int round = 1; round <= 2; round++) {
		EXPECT_EQ(stdout_of(TerrainDestroy), "") << "shutdown " << round;
		EXPECT_EQ(st.data, nullptr) << "shutdown " << round;
		EXPECT_EQ(st.screen, nullptr) << "shutdown " << round;
		EXPECT_EQ(st.initialized, 0) << "shutdown " << round;
		EXPECT_EQ(SDL_WasInit(0), 0u) << "shutdown " << round;
	}
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RenderStartFailure,
    ::testing::Values(StartFailure{"no_display", "Could not load SDL", true, Sdl::no_video},
                      StartFailure{"no_glx", "Could not set OpenGL video mode", true, Sdl::video},
                      StartFailure{"out_of_memory", "Out of memory", false, Sdl::none}),
    [](const ::testing::TestParamInfo<StartFailure> &i) { return std::string(i.param.name); });

TEST_F(RenderStart, StopAndStartAgain)
{
	write_settings(0.25f);
	TerrainInit();
	ASSERT_EQ(st.initialized, 1);

	// Leave marks in the ring and in the state that a stop keeps.
	for (int i = 0; i < ring_floats; i++)
		st.data[i] = 0.5f;
	st.paused = 1;
	st.type = 2;
	st.hf_row = 37;
	st.rot = 123.5f;
	st.fullscreen = 1;

	TerrainDestroy();
	EXPECT_EQ(st.initialized, 0);
	EXPECT_EQ(st.data, nullptr);
	EXPECT_EQ(st.screen, nullptr);
	EXPECT_EQ(SDL_WasInit(0), 0u);

	write_settings(0.75f);
	spoil_settings();
	EXPECT_EQ(stdout_of(enable), "");
	ASSERT_EQ(st.initialized, 1);
	expect_settings_loaded(0.75f);
	ASSERT_NE(st.data, nullptr);
	EXPECT_TRUE(ring_all_zero(st.data));
	expect_water_texture(st.texture);

	EXPECT_EQ(st.paused, 1);
	EXPECT_EQ(st.type, 2);
	EXPECT_EQ(st.hf_row, 37);
	EXPECT_EQ(st.rot, 123.5f);
	// A new window always opens as a window.
	EXPECT_EQ(st.fullscreen, 0);
	ASSERT_NE(st.screen, nullptr);
	EXPECT_FALSE(st.screen->flags & SDL_FULLSCREEN);
}

// Fullscreen as the user sees it, on an X server of its own (sdl12-compat
// asks a window manager to make its window fullscreen): the 4:3 picture as
// large as the monitor allows, in its middle, on black; Escape brings back
// the window. Read from the screen, whichever SDL draws it.

// The bounds of what is not black on the screen.
struct Box {
	int left, top, right, bottom; // right and bottom exclusive
	bool operator==(const Box &o) const
	{
		return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
	}
};

std::ostream &operator<<(std::ostream &o, const Box &b)
{
	return o << "(" << b.left << ", " << b.top << ")..(" << b.right << ", " << b.bottom << ")";
}

// Where QVL_TEST_PICTURES names a folder, the screen is also kept there as
// NAME.ppm, to be looked at.
Box lit(Display *x, const std::string &name = "")
{
	XSync(x, False);
	Window root = DefaultRootWindow(x);
	XWindowAttributes a;
	XGetWindowAttributes(x, root, &a);
	XImage *img = XGetImage(x, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
	Box b{a.width, a.height, 0, 0};
	const char *keep = std::getenv("QVL_TEST_PICTURES");
	FILE *ppm = img && keep && !name.empty() ? std::fopen((std::string(keep) + "/" + name + ".ppm").c_str(), "wb") : nullptr;
	if (ppm)
		std::fprintf(ppm, "P6\n%d %d\n255\n", a.width, a.height);
	for (int yy = 0; img && yy < a.height; yy++)
		for (int xx = 0; xx < a.width; xx++) {
			unsigned long p = XGetPixel(img, xx, yy);
			if (ppm) {
				const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
				                              static_cast<unsigned char>(p)};
				std::fwrite(rgb, 1, 3, ppm);
			}
			if (p & 0xffffff) {
				b.left = std::min(b.left, xx);
				b.top = std::min(b.top, yy);
				b.right = std::max(b.right, xx + 1);
				b.bottom = std::max(b.bottom, yy + 1);
			}
		}
	if (ppm)
		std::fclose(ppm);
	if (img)
		XDestroyImage(img);
	return b;
}

// One key, then deliveries enough for a window manager to resize the
// window when it gets to it.
void deliver(SDLKey key)
{
	SDL_Event e{};
	e.type = SDL_KEYDOWN;
	e.key.keysym.sym = key;
	ASSERT_EQ(SDL_PushEvent(&e), 0);
	std::vector<uint16_t> loud(256, 30000);
	for (int i = 0; i < 10; i++) {
		UpdateHeightField(loud.data(), loud.data());
		TerrainRender();
		usleep(50000);
	}
}

// One still frame: the ring paused, the sky at a set angle, so two frames
// at different sizes show the same landscape.
void still_frame()
{
	qvl_render_state &st = qvl_test_render_state();
	st.paused = 1;
	st.rot = 10.0f;
	TerrainRender();
}

// The screen's pixels in a rectangle, 0xRRGGBB, row by row.
std::vector<uint32_t> pixels(Display *x, int left, int top, int width, int height)
{
	XSync(x, False);
	std::vector<uint32_t> out;
	XImage *img = XGetImage(x, DefaultRootWindow(x), left, top, unsigned(width), unsigned(height), AllPlanes,
	                        ZPixmap);
	for (int yy = 0; img && yy < height; yy++)
		for (int xx = 0; xx < width; xx++)
			out.push_back(uint32_t(XGetPixel(img, xx, yy) & 0xffffff));
	if (img)
		XDestroyImage(img);
	return out;
}

// Where a pixel differs from its right-hand neighbour: the picture's
// edges. A picture scaled up repeats each pixel and so keeps the count of
// the picture it came from; one drawn at the size has about as many more
// as it has more columns.
long edges(const std::vector<uint32_t> &p, int width)
{
	long n = 0;
	for (size_t i = 0; i + 1 < p.size(); i++)
		if ((i + 1) % size_t(width) != 0 && p[i] != p[i + 1])
			n++;
	return n;
}

class Fullscreen : public ::testing::Test {
protected:
	void TearDown() override
	{
		TerrainDestroy();
		if (x)
			XCloseDisplay(x);
	}

	qvltest::Xvfb server{{"-screen", "0", "1920x1080x24"}};
	Display *x = nullptr;
};

TEST_F(Fullscreen, PictureFillsTheMonitorOnBlack)
{
	ASSERT_TRUE(server.ok());
	setenv("DISPLAY", server.display().c_str(), 1);
	x = XOpenDisplay(nullptr);
	ASSERT_TRUE(x);
	qvltest::WindowManager wm(server.display());
	ASSERT_TRUE(wm.ok()) << "the window manager did not start";

	TerrainInit();
	ASSERT_EQ(qvl_test_render_state().initialized, 1);
	ASSERT_NO_FATAL_FAILURE(deliver(SDLK_UNKNOWN));
	// The window with the window manager's frame round it.
	Box w = lit(x);

	std::vector<Window> windows = qvltest::x_windows(x, getpid(), "Quorvale");
	ASSERT_EQ(windows.size(), 1u);
	int wx = 0, wy = 0;
	Window child;
	XTranslateCoordinates(x, windows[0], DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
	still_frame();
	const std::vector<uint32_t> windowed = pixels(x, wx, wy, 640, 480);

	// On 1920x1080 the picture is 1440x1080, from (240, 0).
	ASSERT_NO_FATAL_FAILURE(deliver(SDLK_f));
	EXPECT_EQ(lit(x), (Box{240, 0, 1680, 1080}));

	// The same landscape as in the window, drawn sharp at its size: close to
	// the windowed frame scaled up (PSNR over the colour channels against
	// its nearest pixels), with well over the scaled frame's edges (1.6
	// times as many, measured).
	still_frame();
	const std::vector<uint32_t> full = pixels(x, 240, 0, 1440, 1080);
	ASSERT_EQ(full.size(), 1440u * 1080u);
	ASSERT_EQ(windowed.size(), 640u * 480u);
	std::vector<uint32_t> scaled(full.size());
	double squares = 0;
	for (int yy = 0; yy < 1080; yy++)
		for (int xx = 0; xx < 1440; xx++) {
			uint32_t a = windowed[size_t(yy * 480 / 1080) * 640 + size_t(xx * 640 / 1440)];
			uint32_t b = full[size_t(yy) * 1440 + size_t(xx)];
			scaled[size_t(yy) * 1440 + size_t(xx)] = a;
			for (int shift : {0, 8, 16}) {
				double d = double((a >> shift) & 0xff) - double((b >> shift) & 0xff);
				squares += d * d;
			}
		}
	const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (3.0 * double(full.size()))));
	// Measured 36 dB on Mesa's software renderer: the two differ only where
	// an edge falls between the scaled frame's pixels.
	EXPECT_GT(psnr, 30.0) << "fullscreen against the windowed frame scaled up";
	EXPECT_GT(edges(full, 1440), edges(scaled, 1440) * 3 / 2)
	    << "fullscreen " << edges(full, 1440) << " edges, the windowed frame scaled up " << edges(scaled, 1440);
	qvl_test_render_state().paused = 0;

	ASSERT_NO_FATAL_FAILURE(deliver(SDLK_ESCAPE));
	EXPECT_EQ(lit(x), w);
}

// A desktop of two 1920x1080 monitors side by side on one 3840x1080 X
// screen (XRandR's monitors, as a desktop sets them up): fullscreen covers
// the monitor the window is on, the picture filling its middle and the other
// monitor left as it was; with and without a window manager.
struct MonitorCase {
	const char *name;
	bool window_manager;
	int window_x;     // where the window is put, on the left or right monitor
	Box fullscreen;   // what shows in fullscreen
};

std::ostream &operator<<(std::ostream &o, const MonitorCase &c)
{
	return o << c.name << ": window at x " << c.window_x << (c.window_manager ? ", window manager" : ", none");
}

class TwoMonitors : public Fullscreen, public ::testing::WithParamInterface<MonitorCase> {
protected:
	qvltest::Xvfb wide{{"-screen", "0", "3840x1080x24"}};
};

TEST_P(TwoMonitors, FullscreenOnTheWindowsMonitor)
{
	const MonitorCase &c = GetParam();
	ASSERT_TRUE(wide.ok());
	const std::string display = wide.display();
	for (const std::vector<std::string> &monitor :
	     {std::vector<std::string>{"left", "1920/508x1080/286+0+0", "screen"},
	      std::vector<std::string>{"right", "1920/508x1080/286+1920+0", "none"}}) {
		qvltest::Run r = qvltest::run_program(
		    {"xrandr", "-d", display, "--setmonitor", monitor[0], monitor[1], monitor[2]});
		ASSERT_EQ(r.status, 0) << r.err;
	}
	setenv("DISPLAY", display.c_str(), 1);
	x = XOpenDisplay(nullptr);
	ASSERT_TRUE(x);
	std::unique_ptr<qvltest::WindowManager> wm;
	if (c.window_manager) {
		wm = std::make_unique<qvltest::WindowManager>(display);
		ASSERT_TRUE(wm->ok()) << "the window manager did not start";
	}

	TerrainInit();
	ASSERT_EQ(qvl_test_render_state().initialized, 1);
	ASSERT_NO_FATAL_FAILURE(deliver(SDLK_UNKNOWN));
	std::vector<Window> windows = qvltest::x_windows(x, getpid(), "Quorvale");
	ASSERT_EQ(windows.size(), 1u);
	XMoveWindow(x, windows[0], c.window_x, 300);
	XSync(x, False);
	ASSERT_NO_FATAL_FAILURE(deliver(SDLK_UNKNOWN));
	Box w = lit(x);
	ASSERT_GE(w.left, c.window_x) << "the window did not move";

	ASSERT_NO_FATAL_FAILURE(deliver(SDLK_f));
	EXPECT_EQ(lit(x, std::string("two-monitors-") + c.name), c.fullscreen) << c;

	ASSERT_NO_FATAL_FAILURE(deliver(SDLK_ESCAPE));
	EXPECT_EQ(lit(x), w) << c;
}

// The picture 1440x1080 in the middle of a 1920x1080 monitor: 240 from
// its left.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TwoMonitors,
    ::testing::Values(MonitorCase{"right_managed", true, 2500, {2160, 0, 3600, 1080}},
                      MonitorCase{"left_managed", true, 200, {240, 0, 1680, 1080}},
                      MonitorCase{"right_unmanaged", false, 2500, {2160, 0, 3600, 1080}},
                      MonitorCase{"left_unmanaged", false, 200, {240, 0, 1680, 1080}}),
    [](const ::testing::TestParamInfo<MonitorCase> &i) { return std::string(i.param.name); });

} // namespace
