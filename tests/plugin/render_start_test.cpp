// SPDX-License-Identifier: GPL-2.0-or-later
// Renderer start-up and shutdown on a real X server with Mesa's software
// OpenGL: the window and the OpenGL state after a good start, the three ways
// a start can fail, and a stop followed by a new start.
#include "qvl.h"
#include "support.h"
#include "watchdog.h"
#include "test_hooks.h"

#include <gtest/gtest.h>
#include <xmms/plugin.h>

#include <GL/gl.h>
#include <SDL.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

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
	// SDL's mode switches are turned off for its start only: the host's
	// environment stays as the host has it.
	setenv("SDL_VIDEO_X11_VIDMODE", "1", 1);
	unsetenv("SDL_VIDEO_X11_XRANDR");
	EXPECT_EQ(stdout_of(enable), "");
	ASSERT_EQ(st.initialized, 1);
	ASSERT_NE(st.screen, nullptr);
	expect_settings_loaded(0.25f);
	EXPECT_STREQ(std::getenv("SDL_VIDEO_X11_VIDMODE"), "1");
	EXPECT_EQ(std::getenv("SDL_VIDEO_X11_XRANDR"), nullptr);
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

	// What the start set up, as the first frame shows it (read back as
	// drawn: other programs' windows may cover this one on the shared
	// display): the picture fills the window, sky along the top and water
	// along the bottom to the corners, the water textured rather than one
	// flat colour, and the sky brighter than the water below it.
	const qvltest::Area top_rows{0, 0, 640, 40}, bottom_rows{0, 440, 640, 480};
	const int band = 640 * 40;
	// The near water is dark, deep blue, darker than qvltest::is_water asks
	// of the water in the middle of the view.
	auto blue = [](const unsigned char *rgb) { return rgb[2] > 60 && rgb[2] > rgb[0] + 40 && rgb[2] > rgb[1] + 40; };
	qvl_test_draw_frame();
	const qvltest::Picture &f = qvltest::last_frame();
	ASSERT_EQ(f.width, 640);
	ASSERT_EQ(f.height, 480);
	EXPECT_GT(qvltest::count_pixels(f, top_rows, qvltest::is_sky), band * 3 / 4) << "the sky does not fill the top";
	EXPECT_GT(qvltest::count_pixels(f, bottom_rows, blue), band * 3 / 4) << "the water does not fill the bottom";
	std::vector<int> shades;
	for (int px = 0; px < 640; px++)
		shades.push_back(f.at(px, 460)[2]);
	std::sort(shades.begin(), shades.end());
	EXPECT_GT(shades[600] - shades[40], 10) << "the water is one flat colour: no texture";
	auto brightness = [&](qvltest::Area a) {
		long sum = 0;
		for (int py = a.top; py < a.bottom; py++)
			for (int px = a.left; px < a.right; px++)
				sum += f.at(px, py)[0] + f.at(px, py)[1] + f.at(px, py)[2];
		return double(sum) / ((a.right - a.left) * (a.bottom - a.top));
	};
	EXPECT_GT(brightness(top_rows), brightness(bottom_rows)) << "the sky is no brighter than the water";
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
	} else if (name == "no_display_no_driver") {
		// Nothing on standard output but the line: no terminal switched to
		// a text-mode picture and back.
		unsetenv("DISPLAY");
		unsetenv("SDL_VIDEODRIVER");
	} else if (name == "text_mode_driver") {
		setenv("SDL_VIDEODRIVER", "caca", 1);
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
                      StartFailure{"no_display_no_driver", "Could not load SDL", true, Sdl::no_video},
                      StartFailure{"text_mode_driver",
                                   "Could not load SDL: SDL_VIDEODRIVER=caca draws in the terminal, not in a window",
                                   true, Sdl::none},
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
// the window. The keys are pressed on the X server's keyboard (XTest), and
// everything is read from the screen, whichever SDL draws it.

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
// NAME.ppm, to be looked at. Only the columns from `from_x` to `to_x`
// (exclusive) count.
Box lit(Display *x, const std::string &name = "", int from_x = 0, int to_x = INT_MAX)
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
			if ((p & 0xffffff) && xx >= from_x && xx < to_x) {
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

// The share of a band of rows (first to last, exclusive) whose pixels are
// of a kind.
double share(const std::vector<uint32_t> &p, int width, int first, int last,
             const std::function<bool(const unsigned char *)> &kind)
{
	long n = 0;
	for (size_t i = size_t(first) * size_t(width); i < size_t(last) * size_t(width); i++) {
		const unsigned char rgb[3] = {static_cast<unsigned char>(p[i] >> 16), static_cast<unsigned char>(p[i] >> 8),
		                              static_cast<unsigned char>(p[i])};
		n += kind(rgb);
	}
	return double(n) / double(long(last - first) * width);
}

// The window as the user sees it on the screen: its top-level window
// (inside a window manager's frame), in the root's coordinates.
struct Place {
	int x, y, width, height;
	bool operator==(const Place &o) const
	{
		return x == o.x && y == o.y && width == o.width && height == o.height;
	}
};

std::ostream &operator<<(std::ostream &o, const Place &p)
{
	return o << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

// The screen's mode as XRandR reports it: the screen's size and each
// CRTC's mode and place.
std::string screen_mode(Display *x)
{
	Window root = DefaultRootWindow(x), r;
	int gx, gy;
	unsigned w = 0, h = 0, border, depth;
	XGetGeometry(x, root, &r, &gx, &gy, &w, &h, &border, &depth);
	std::string out = "screen " + std::to_string(w) + "x" + std::to_string(h);
	XRRScreenResources *res = XRRGetScreenResourcesCurrent(x, root);
	for (int i = 0; res && i < res->ncrtc; i++) {
		XRRCrtcInfo *crtc = XRRGetCrtcInfo(x, res, res->crtcs[i]);
		if (!crtc)
			continue;
		std::string name = crtc->mode ? "?" : "none";
		for (int m = 0; m < res->nmode; m++)
			if (res->modes[m].id == crtc->mode)
				name = res->modes[m].name;
		out += ", crtc " + std::to_string(i) + " mode " + name + " " + std::to_string(crtc->width) + "x" +
		       std::to_string(crtc->height) + "+" + std::to_string(crtc->x) + "+" + std::to_string(crtc->y);
		XRRFreeCrtcInfo(crtc);
	}
	if (res)
		XRRFreeScreenResources(res);
	return out;
}

// A loud, uneven spectrum: hills in the terrain's colour between the
// water and the sky.
std::vector<uint16_t> hills()
{
	std::vector<uint16_t> s(256);
	for (int i = 0; i < 256; i++)
		s[size_t(i)] = uint16_t(i % 16 < 8 ? 40000 : 2000);
	return s;
}

// The plug-in on an X server of the test's own, driven as a user drives it.
class OnScreen : public ::testing::Test {
protected:
	void TearDown() override
	{
		TerrainDestroy();
		wm.reset();
		if (x)
			XCloseDisplay(x);
	}

	// Starts the plug-in on `server`, with or without a window manager, as
	// the player enables it with the default settings.
	// The screen offers a 640x480 mode besides its own: the one a switch of
	// the screen's mode to the window's size would take, as sdl12-compat
	// asks SDL 2 to by itself. (Classic SDL switches through XFree86-VidMode,
	// which Xvfb does not have.) Fullscreen must switch nothing.
	void start(const qvltest::Xvfb &server, bool window_manager)
	{
		ASSERT_TRUE(server.ok());
		const std::string &display = server.display();
		for (const std::vector<std::string> &args :
		     {std::vector<std::string>{"--newmode", "640x480", "25.175", "640", "656", "752", "800", "480", "490",
		                               "492", "525", "-hsync", "-vsync"},
		      std::vector<std::string>{"--addmode", "screen", "640x480"}}) {
			std::vector<std::string> argv = {"xrandr", "-d", display};
			argv.insert(argv.end(), args.begin(), args.end());
			qvltest::Run r = qvltest::run_program(argv);
			ASSERT_EQ(r.status, 0) << r.err;
		}
		setenv("DISPLAY", display.c_str(), 1);
		x = XOpenDisplay(nullptr);
		ASSERT_TRUE(x);
		int a, b, c, d;
		ASSERT_TRUE(XTestQueryExtension(x, &a, &b, &c, &d)) << "no XTest";
		if (window_manager) {
			watchdog.step("starting the window manager");
			wm = std::make_unique<qvltest::WindowManager>(display);
			ASSERT_TRUE(wm->ok()) << "the window manager did not start";
		}
		ASSERT_TRUE(XRRQueryExtension(x, &rr_events, &a));
		XRRSelectInput(x, DefaultRootWindow(x),
		               RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
		mode = screen_mode(x);

		qvltest::config_with("");
		watchdog.step("starting the plug-in");
		enable();
		ASSERT_EQ(qvl_test_render_state().initialized, 1);
		frames();
		std::vector<Window> tops = qvltest::x_windows(x, getpid(), "Quorvale");
		ASSERT_EQ(tops.size(), 1u);
		top = tops[0];
		point_at_window();
	}

	// Without a window manager the keyboard goes to the window under the
	// pointer (the X server's focus is PointerRoot): the user puts the
	// pointer on the window, once, and leaves it there.
	void point_at_window()
	{
		if (wm)
			return;
		const Place p = place();
		XTestFakeMotionEvent(x, -1, p.x + p.width / 2, p.y + p.height / 2, CurrentTime);
		XSync(x, False);
	}

	// Deliveries enough for a window manager to get to the window.
	void frames()
	{
		const std::vector<uint16_t> s = hills();
		for (int i = 0; i < 10; i++) {
			UpdateHeightField(s.data(), s.data());
			TerrainRender();
			usleep(50000);
		}
	}

	// A key pressed and let go on the X server's keyboard, waited for until
	// SDL has it, then the deliveries that act on it. The keys go to the
	// focus: under a window manager it is given to the window as a click
	// would give it; without one it is the pointer's (point_at_window). In
	// fullscreen classic SDL grabs the keyboard itself. SDL 2 (under
	// sdl12-compat) reads the keyboard anew when its window gains the
	// focus, so that is waited for before the key goes.
	void press(KeySym key)
	{
		watchdog.step(std::string("pressing ") + XKeysymToString(key));
		const bool grabbed = qvl_test_render_state().fullscreen && SDL_Linked_Version()->patch < 50;
		XWindowAttributes shown{};
		XGetWindowAttributes(x, top, &shown);
		ASSERT_EQ(shown.map_state, IsViewable) << "the window is not shown, for the key " << XKeysymToString(key);
		Window focus;
		int revert;
		XGetInputFocus(x, &focus, &revert);
		// SDL_PumpEvents is a no-op while SDL's event thread does it.
		auto focused = [] {
			SDL_PumpEvents();
			return (SDL_GetAppState() & SDL_APPINPUTFOCUS) != 0;
		};
		if (!grabbed && wm && focus != top) {
			XSetInputFocus(x, top, RevertToPointerRoot, CurrentTime);
			XSync(x, False);
			ASSERT_TRUE(qvltest::poll_until(10, focused))
			    << "SDL did not see its window take the focus, for the key " << XKeysymToString(key);
		}
		SDL_Event seen[8];
		auto pressed = [&] { return SDL_PeepEvents(seen, 8, SDL_PEEKEVENT, SDL_KEYDOWNMASK); };
		ASSERT_EQ(pressed(), 0);
		XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), True, CurrentTime);
		XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), False, CurrentTime);
		XSync(x, False);
		// Where the key went (the window manager may move the focus
		// afterwards): a lost key says whose it became.
		XGetInputFocus(x, &focus, &revert);
		qvltest::poll_until(10, [&] {
			SDL_PumpEvents();
			return pressed() > 0;
		});
		ASSERT_EQ(pressed(), 1) << "SDL did not get the key " << XKeysymToString(key) << " in 10 s; the X focus was on "
		                        << std::hex << "0x" << focus << " (the landscape's window 0x" << top << std::dec
		                        << (focus > PointerRoot && focus != top ? ", titled " + qvltest::window_title(x, focus)
		                                                                : std::string())
		                        << "), and SDL " << (focused() ? "has" : "has not") << " the input focus now";
		frames();
	}

	Place place()
	{
		XWindowAttributes a{};
		Window child;
		Place p{};
		XGetWindowAttributes(x, top, &a);
		XTranslateCoordinates(x, top, DefaultRootWindow(x), 0, 0, &p.x, &p.y, &child);
		p.width = a.width;
		p.height = a.height;
		return p;
	}

	// The window moved by (dx, dy) as a user moves it: its title bar
	// dragged where a window manager frames it, else moved by the program.
	void move_by(int dx, int dy)
	{
		watchdog.step("moving the window");
		const Place from = place();
		if (!wm) {
			XMoveWindow(x, top, from.x + dx, from.y + dy);
		} else {
			// Inside the title bar, short of its buttons: openbox names the
			// frame's size round the window in _NET_FRAME_EXTENTS (left,
			// right, top, bottom).
			Atom type;
			int format;
			unsigned long count = 0, left;
			unsigned char *value = nullptr;
			long title = 20;
			if (XGetWindowProperty(x, top, XInternAtom(x, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
			                       &type, &format, &count, &left, &value) == Success &&
			    count == 4)
				title = reinterpret_cast<long *>(value)[2];
			if (value)
				XFree(value);
			const int px = from.x + 100, py = from.y - int(title) / 2;
			XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
			XTestFakeButtonEvent(x, 1, True, CurrentTime);
			XSync(x, False);
			for (int step = 1; step <= 20; step++) {
				usleep(10000);
				XTestFakeMotionEvent(x, -1, px + dx * step / 20, py + dy * step / 20, CurrentTime);
				XSync(x, False);
			}
			XTestFakeButtonEvent(x, 1, False, CurrentTime);
		}
		XSync(x, False);
		frames();
		point_at_window();
	}

	// The screen's mode as it was before the start, and no change of it
	// reported since, not even one undone again.
	void expect_mode_kept(const char *when)
	{
		EXPECT_EQ(screen_mode(x), mode) << when;
		int changes = 0;
		while (XPending(x)) {
			XEvent e;
			XNextEvent(x, &e);
			changes += e.type == rr_events + RRScreenChangeNotify || e.type == rr_events + RRNotify;
		}
		EXPECT_EQ(changes, 0) << "XRandR reported the screen changed, " << when;
	}

	// Short of the runner's 150 s: a case that hangs says at which step.
	qvltest::Watchdog watchdog{120};
	Display *x = nullptr;
	Window top = 0;
	std::unique_ptr<qvltest::WindowManager> wm;
	std::string mode;
	int rr_events = 0;
};

// With a window manager (openbox) and without one (a kiosk, a bare X
// session), where classic SDL goes fullscreen by itself.
class Fullscreen : public OnScreen, public ::testing::WithParamInterface<bool> {
protected:
	qvltest::Xvfb server{{"-screen", "0", "1920x1080x24"}};
};

TEST_P(Fullscreen, PictureFillsTheMonitorOnBlack)
{
	ASSERT_NO_FATAL_FAILURE(start(server, GetParam()));
	const Place windowed_at = place();
	ASSERT_EQ(windowed_at.width, 640);
	ASSERT_EQ(windowed_at.height, 480);
	// The window with the window manager's frame round it.
	const Box w = lit(x);
	still_frame();
	const std::vector<uint32_t> windowed = pixels(x, windowed_at.x, windowed_at.y, 640, 480);

	// On 1920x1080 the picture is 1440x1080, from (240, 0), on black.
	ASSERT_NO_FATAL_FAILURE(press(XK_f));
	EXPECT_EQ(lit(x), (Box{240, 0, 1680, 1080}));
	expect_mode_kept("in fullscreen");

	still_frame();
	const std::vector<uint32_t> full = pixels(x, 240, 0, 1440, 1080);
	ASSERT_EQ(full.size(), 1440u * 1080u);
	ASSERT_EQ(windowed.size(), 640u * 480u);

	// All of it the landscape: the sky across its top, the water across
	// its bottom, the terrain between (the shares measured: 1.00, 1.00 and
	// 0.12 of the middle half).
	EXPECT_GT(share(full, 1440, 0, 54, qvltest::is_sky), 0.95) << "the sky in the top twentieth";
	EXPECT_GT(share(full, 1440, 1026, 1080, qvltest::is_water), 0.95) << "the water in the bottom twentieth";
	EXPECT_GT(share(full, 1440, 270, 810, [](const unsigned char *p) { return qvltest::is_terrain(p); }), 0.05)
	    << "the terrain in the middle half";

	// The same landscape as in the window, drawn sharp at its size: close to
	// the windowed frame scaled up (PSNR over the colour channels against
	// its nearest pixels), with well over the scaled frame's edges (1.6
	// times as many, measured).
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
	// Measured 35 dB on Mesa's software renderer: the two differ only where
	// an edge falls between the scaled frame's pixels.
	EXPECT_GT(psnr, 30.0) << "fullscreen against the windowed frame scaled up";
	EXPECT_GT(edges(full, 1440), edges(scaled, 1440) * 3 / 2)
	    << "fullscreen " << edges(full, 1440) << " edges, the windowed frame scaled up " << edges(scaled, 1440);
	qvl_test_render_state().paused = 0;

	// Escape: the 640x480 window again, where it was.
	ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
	EXPECT_EQ(place(), windowed_at);
	EXPECT_EQ(lit(x), w);

	// And so every time, with either key out of it.
	for (int round = 2; round <= 4; round++) {
		const KeySym back = round % 2 ? XK_f : XK_Escape;
		const std::string when = "round " + std::to_string(round) + ", back with " + XKeysymToString(back);
		ASSERT_NO_FATAL_FAILURE(press(XK_f));
		EXPECT_EQ(lit(x), (Box{240, 0, 1680, 1080})) << when;
		ASSERT_NO_FATAL_FAILURE(press(back));
		EXPECT_EQ(place(), windowed_at) << when;
		EXPECT_EQ(lit(x), w) << when;
	}
	expect_mode_kept("after fullscreen");
}

INSTANTIATE_TEST_SUITE_P(WindowManager, Fullscreen, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "openbox" : "none"; });

// A desktop of two 1920x1080 monitors side by side on one 3840x1080 X
// screen (XRandR's monitors, as a desktop sets them up): fullscreen covers
// the monitor the window is on, the picture filling its middle and the other
// monitor left as it was (black: all that is lit is the picture), and it
// stays while the user works on the other monitor (sdl12-compat); then the window moved
// to the other monitor, as a user moves it, and fullscreen covers that
// one. With and without a window manager.
struct MonitorCase {
	const char *name;
	bool window_manager;
	int window_x; // where the window starts, on the left or right monitor, or across the seam
	int move_x;   // the move that takes it to the other monitor
};

std::ostream &operator<<(std::ostream &o, const MonitorCase &c)
{
	return o << c.name << ": window from x " << c.window_x << (c.window_manager ? ", window manager" : ", none");
}

// The picture 1440x1080 in the middle of a 1920x1080 monitor: 240 from
// its left.
Box picture_on(int monitor)
{
	return {1920 * monitor + 240, 0, 1920 * monitor + 1680, 1080};
}

class TwoMonitors : public OnScreen, public ::testing::WithParamInterface<MonitorCase> {
protected:
	// Nothing of the landscape's on that monitor: no shown top-level
	// window over it (a window manager's frame included) holds a window of
	// this process, black or not.
	void expect_none_of_ours_on(int monitor, const std::string &when)
	{
		const std::vector<Window> ours = qvltest::x_windows(x, getpid(), "Quorvale");
		Window root, parent, *children = nullptr;
		unsigned n = 0;
		XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n);
		for (unsigned i = 0; i < n; i++) {
			XWindowAttributes a{};
			if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable ||
			    a.x >= 1920 * (monitor + 1) || a.x + a.width <= 1920 * monitor)
				continue;
			for (Window w : ours) {
				bool inside = w == children[i];
				for (Window up = w; !inside && up && up != DefaultRootWindow(x);) {
					Window r, *kids = nullptr;
					unsigned k = 0;
					if (!XQueryTree(x, up, &r, &up, &kids, &k))
						break;
					if (kids)
						XFree(kids);
					inside = up == children[i];
				}
				EXPECT_FALSE(inside) << "the landscape's window 0x" << std::hex << w << std::dec << " shown at "
				                     << a.width << "x" << a.height << "+" << a.x << "+" << a.y
				                     << ", on the other monitor, " << when;
			}
		}
		if (children)
			XFree(children);
	}

	qvltest::Xvfb wide{{"-screen", "0", "3840x1080x24"}};
};

TEST_P(TwoMonitors, FullscreenOnTheWindowsMonitor)
{
	const MonitorCase &c = GetParam();
	ASSERT_TRUE(wide.ok());
	for (const std::vector<std::string> &monitor :
	     {std::vector<std::string>{"left", "1920/508x1080/286+0+0", "screen"},
	      std::vector<std::string>{"right", "1920/508x1080/286+1920+0", "none"}}) {
		qvltest::Run r = qvltest::run_program(
		    {"xrandr", "-d", wide.display(), "--setmonitor", monitor[0], monitor[1], monitor[2]});
		ASSERT_EQ(r.status, 0) << r.err;
	}
	ASSERT_NO_FATAL_FAILURE(start(wide, c.window_manager));
	XMoveWindow(x, top, c.window_x, 300);
	XSync(x, False);
	frames();
	point_at_window();
	int monitor = (c.window_x + 320) / 1920; // the one holding its middle
	for (int round = 0; round < 2; round++) {
		const std::string when = std::string(round ? "after the move" : "first") + ", " + c.name;
		const Place windowed_at = place();
		ASSERT_EQ((windowed_at.x + 320) / 1920, monitor) << "the window is not on that monitor: " << windowed_at
		                                                 << ", " << when;
		const Box w = lit(x);

		ASSERT_NO_FATAL_FAILURE(press(XK_f));
		EXPECT_EQ(lit(x, "two-monitors-" + std::string(c.name) + "-" + std::to_string(round)), picture_on(monitor))
		    << when;
		expect_none_of_ours_on(1 - monitor, when);
		expect_mode_kept(when.c_str());

		// The user turns to the other monitor: a window there takes the
		// focus, as a click on it gives it, and the picture stays. (Classic
		// SDL holds the pointer and the keyboard in fullscreen: there the
		// user cannot turn away.)
		if (SDL_Linked_Version()->patch >= 50) {
			Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 1920 * (1 - monitor) + 100, 100, 300, 200,
			                                   0, 0, 0xffffff);
			XSizeHints where{};
			where.flags = USPosition | USSize; // placed there, as a window manager would not choose
			XSetWMNormalHints(x, other, &where);
			watchdog.step("showing a window on the other monitor, " + when);
			XMapWindow(x, other);
			XWindowAttributes a{};
			for (int i = 0; i < 100 && (XGetWindowAttributes(x, other, &a), a.map_state != IsViewable); i++)
				usleep(50000);
			ASSERT_EQ(a.map_state, IsViewable) << "the other window was not shown";
			XSetInputFocus(x, other, RevertToPointerRoot, CurrentTime);
			frames();
			EXPECT_EQ(lit(x, "", 1920 * monitor, 1920 * (monitor + 1)), picture_on(monitor))
			    << "with the focus on the other monitor, " << when;
			// Once the window that had the focus is gone, the window
			// manager gives it to another (the landscape's, measured within
			// 50 ms): waited for, so that its choice cannot come after the
			// focus the next key is pressed with.
			XDestroyWindow(x, other);
			XSync(x, False);
			ASSERT_TRUE(qvltest::poll_until(10, [&] {
				Window focus;
				int revert;
				XGetInputFocus(x, &focus, &revert);
				return !wm || focus > PointerRoot;
			})) << "the window manager gave the focus to no window, " << when;
			frames();
		}

		ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
		EXPECT_EQ(place(), windowed_at) << when;
		EXPECT_EQ(lit(x), w) << when;

		// To the same place on the other monitor.
		monitor = 1 - monitor;
		if (round == 0) {
			ASSERT_NO_FATAL_FAILURE(move_by(c.move_x, 0));
		}
	}
	expect_mode_kept("at the end");
}

INSTANTIATE_TEST_SUITE_P(Layouts, TwoMonitors,
                         ::testing::Values(MonitorCase{"right_managed", true, 2500, -2300},
                                           MonitorCase{"left_managed", true, 200, 2300},
                                           MonitorCase{"seam_managed", true, 1700, -1000},
                                           MonitorCase{"right_unmanaged", false, 2500, -2300},
                                           MonitorCase{"left_unmanaged", false, 200, 2300},
                                           MonitorCase{"seam_unmanaged", false, 1700, -1000}),
                         [](const ::testing::TestParamInfo<MonitorCase> &i) { return std::string(i.param.name); });

} // namespace
