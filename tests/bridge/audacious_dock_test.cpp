// SPDX-License-Identifier: GPL-2.0-or-later
// Quorvale docked in the real Audacious, in its GTK and its Qt interface
// (audacious_session.h): the landscape in Audacious's window, its keys,
// floating and docking again, fullscreen from the dock, memory across
// enables, and the fallback to a window of its own.
#include "audacious_session.h"

// ---------------------------------------------------------------------------
// Docked in Audacious's GTK interface.

namespace {

using namespace audtest;

// Every window on the X server below `w`.
void all_windows(Display *d, Window w, std::vector<Window> &out)
{
	Window root, parent, *children = nullptr;
	unsigned n = 0;
	if (!XQueryTree(d, w, &root, &parent, &children, &n))
		return;
	for (unsigned i = 0; i < n; i++) {
		out.push_back(children[i]);
		all_windows(d, children[i], out);
	}
	if (children)
		XFree(children);
}

bool ends_with(const std::string &s, const std::string &tail)
{
	return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The GTK interface's layout as it keeps it: Quorvale's item docked at the
// bottom of the main window (dock 3), 640x360.
const char docked_at_bottom[] = "[gtkui-layout]\nitem_count=1\nitem0_name=Quorvale\nitem0_pos=3,-1,-1,640,360\n";
// What Audacious's heap may gain over fifteen enables beyond what SDL and
// the OpenGL driver keep of as many starts on their own: 5 to 60 kB were
// seen (Audacious's GTK and Qt interfaces, Debian 12 and 13), while a
// picture, texture or OpenGL context kept per enable is hundreds of kB and
// more each, and 32 kB kept per enable fails.
constexpr long kept_by_us_kb = 256;
const char fell_back[] = "the landscape opens in a window of its own";

struct Box {
	int x = 0, y = 0, width = 0, height = 0; // on the screen
};

class DockedInGtk : public Audacious {
protected:
	using Audacious::Audacious;

	void SetUp() override
	{
		Audacious::SetUp();
		audacious_config(docked_at_bottom);
		int a, b, c, d;
		ASSERT_TRUE(XTestQueryExtension(x, &a, &b, &c, &d)) << "no XTest";
	}

	// A top-level window so titled (not one inside another program's).
	Window top_level(const std::function<bool(const std::string &)> &titled)
	{
		Window top, parent, *children = nullptr, found = 0;
		unsigned n = 0;
		if (XQueryTree(x, DefaultRootWindow(x), &top, &parent, &children, &n)) {
			for (unsigned i = n; i-- > 0 && !found;) {
				XWindowAttributes a;
				if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable &&
				    titled(qvltest::window_title(x, children[i])))
					found = children[i];
			}
			XFree(children);
		}
		return found;
	}
	Window own_window()
	{
		return top_level([](const std::string &t) { return t == "Quorvale"; });
	}
	// "Audacious", or "<what plays> - Audacious".
	Window main_window()
	{
		return top_level([](const std::string &t) { return ends_with(t, "Audacious"); });
	}

	// The dock: the largest shown window with a picture of its own inside
	// `in` (GTK makes no X windows of its own for its widgets but this).
	Window dock(Window in)
	{
		std::vector<Window> inside;
		if (in)
			all_windows(x, in, inside);
		Window found = 0;
		long largest = 160L * 120 - 1;
		for (Window w : inside) {
			XWindowAttributes a;
			if (XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable && a.c_class == InputOutput &&
			    long(a.width) * a.height > largest) {
				largest = long(a.width) * a.height;
				found = w;
			}
		}
		return found;
	}
	Window dock() { return dock(main_window()); }

	Box box(Window w)
	{
		Box b;
		XWindowAttributes a;
		Window child;
		if (w && XGetWindowAttributes(x, w, &a) &&
		    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &b.x, &b.y, &child)) {
			b.width = a.width;
			b.height = a.height;
		}
		return b;
	}

	// The dock draws the landscape: terrain in it, and its picture changes.
	bool dock_draws(Window in)
	{
		Picture first;
		if (!poll_until(30, [&] {
			    first = qvltest::grab_window(x, dock(in));
			    return green_terrain(first) > 200;
		    }))
			return false;
		return poll_until(20, [&] {
			Picture p = qvltest::grab_window(x, dock(in));
			return green_terrain(p) > 200 && p.rgb != first.rgb;
		});
	}
	bool dock_draws() { return dock_draws(main_window()); }

	void click(int button, int at_x, int at_y)
	{
		XTestFakeMotionEvent(x, DefaultScreen(x), at_x, at_y, CurrentTime);
		XTestFakeButtonEvent(x, unsigned(button), True, CurrentTime);
		XTestFakeButtonEvent(x, unsigned(button), False, CurrentTime);
		XSync(x, False);
	}
	// A click in the middle of the dock: the focus for its keys.
	void focus_dock()
	{
		Box b = box(dock());
		click(1, b.x + b.width / 2, b.y + b.height / 2);
		usleep(200 * 1000);
	}
	void press(KeySym key)
	{
		XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), True, CurrentTime);
		XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), False, CurrentTime);
		XSync(x, False);
	}

	// The item's menu, from a right click on its title above the dock:
	// the entry at `row` (from 0) of its six (dock left, right, top, bottom,
	// undock, disable).
	bool choose_from_item_menu(Window in, int row)
	{
		Box d = box(dock(in));
		std::vector<Window> before;
		all_windows(x, DefaultRootWindow(x), before);
		click(3, d.x + 20, d.y - 6);
		Window menu = 0;
		poll_until(10, [&] {
			menu = top_level([](const std::string &) { return true; });
			XWindowAttributes a;
			return menu && XGetWindowAttributes(x, menu, &a) && a.override_redirect &&
			       std::find(before.begin(), before.end(), menu) == before.end();
		});
		if (!menu)
			return false;
		// GTK places and sizes the menu after mapping it, and takes the
		// keyboard for it: the entry is chosen with the keys once it stays
		// put, in order, whatever GTK's pace.
		Box m;
		poll_until(10, [&] {
			Box now = box(menu);
			bool settled = now.width > 50 && now.height > 50 && now.x == m.x && now.y == m.y &&
			               now.width == m.width && now.height == m.height;
			m = now;
			return settled;
		});
		for (int i = 0; i <= row; i++)
			press(XK_Down);
		press(XK_Return);
		return true;
	}

	// The landscape between black bars, at 4:3 as large as the dock allows:
	// black at the dock's edge across the bars, not black in the middle.
	void expect_four_by_three(const Picture &p)
	{
		ASSERT_GT(p.width, 0);
		int width = std::min(p.width, p.height * 4 / 3), height = std::min(p.height, p.width * 3 / 4);
		int bar_x = (p.width - width) / 2, bar_y = (p.height - height) / 2;
		auto black = [](const unsigned char *c) { return c[0] == 0 && c[1] == 0 && c[2] == 0; };
		int bars = 0, bar_pixels = 0;
		for (int yy = 0; yy < p.height; yy++)
			for (int xx = 0; xx < p.width; xx++) {
				bool in_bar = xx < bar_x - 1 || xx > p.width - bar_x || yy < bar_y - 1 || yy > p.height - bar_y;
				if (in_bar) {
					bar_pixels++;
					bars += black(p.at(xx, yy));
				}
			}
		EXPECT_EQ(bars, bar_pixels) << "not black beside the " << width << "x" << height << " picture in the "
		                            << p.width << "x" << p.height << " dock";
		EXPECT_FALSE(black(p.at(p.width / 2, bar_y + height / 3))) << "nothing drawn in the middle";
	}

	// A larger main window gives the dock a larger picture, still 4:3.
	// GTK's dock here lies at the bottom (wider), Qt's at the side (taller).
	void expect_larger_in_larger_main_window()
	{
		auto area = [](const Box &b) { return long(b.width) * b.height; };
		Box before = box(dock());
		XResizeWindow(x, main_window(), 1200, 900);
		ASSERT_TRUE(poll_until(30, [&] { return area(box(dock())) > area(before) * 3 / 2; }))
			<< "no larger dock: " << before.width << "x" << before.height << ", then " << box(dock()).width << "x"
			<< box(dock()).height;
		EXPECT_TRUE(dock_draws());
		poll_until(5, [] { return false; }); // the next frames, at the new size
		expect_four_by_three(qvltest::grab_window(x, dock()));
	}

	// A shown top-level window over the whole screen.
	Window full_screen_window(int width, int height)
	{
		Window top, parent, *children = nullptr, found = 0;
		unsigned n = 0;
		if (XQueryTree(x, DefaultRootWindow(x), &top, &parent, &children, &n)) {
			for (unsigned i = 0; i < n && !found; i++) {
				XWindowAttributes a;
				if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.x == 0 &&
				    a.y == 0 && a.width == width && a.height == height)
					found = children[i];
			}
			XFree(children);
		}
		return found;
	}

	// Fallback lines in Audacious's log.
	std::vector<std::string> fallbacks()
	{
		std::vector<std::string> lines;
		for (auto &line : qvltest::filled_lines(log()))
			if (line.find(fell_back) != std::string::npos)
				lines.push_back(line);
		return lines;
	}
};

// Enabled, the landscape draws inside Audacious's main window, moving with
// the tone, at 4:3 between black bars in the dock; no window of its own.
TEST_F(DockedInGtk, LandscapeMovesInAudaciousWindow)
{
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(dock_draws()) << log();
	Picture whole = qvltest::grab_window(x, main_window());
	EXPECT_GT(green_terrain(whole), 500) << "no terrain in Audacious's window";
	EXPECT_EQ(red_terrain(whole), 0);
	EXPECT_FALSE(own_window()) << "a window of its own too";
	expect_four_by_three(qvltest::grab_window(x, dock()));
	if (std::getenv("QVL_SDL12_COMPAT")) {
		EXPECT_NE(qvltest::read_file("/proc/" + std::to_string(audacious) + "/maps").find("sdl12-compat"),
		          std::string::npos) << "Audacious runs the system's SDL 1.2, not sdl12-compat";
	}
	EXPECT_TRUE(fallbacks().empty()) << log();
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

class DockedInEither : public DockedInGtk, public ::testing::WithParamInterface<const char *> {
protected:
	// The dock, in the main window or in the floating item (under Qt,
	// where Audacious puts a new item).
	Window shown_dock()
	{
		Window d = dock();
		return d ? d : dock(own_window());
	}
};

// Each enable docks a landscape that draws, each disable takes it away,
// twenty times over: no window and no memory left behind.
TEST_P(DockedInEither, TwentyEnablesLeaveWindowsAndMemoryFlat)
{
	// What SDL 1.2 and the driver keep of each start, on their own: on
	// Debian 13 Mesa keeps some 110 kB of each X connection that used GLX,
	// and SDL opens one per start.
	Env alone = env;
	alone.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
	const int starts = 10;
	qvltest::Run sdl = qvltest::run_program({QVL_SDL_STARTS, std::to_string(starts)}, alone);
	ASSERT_EQ(sdl.status, 0) << sdl.err;
	const long sdl_keeps = std::atol(sdl.out.c_str());

	// Audacious's heap in use, asked of it (resident memory moves by
	// megabytes under AddressSanitizer with nothing kept).
	const std::string heap_file = root + "/heap";
#ifdef QVL_ASAN_RUNTIME
	extra_env.push_back({"LD_PRELOAD", std::string(QVL_ASAN_RUNTIME) + ":" + QVL_HEAP_PROBE});
#else
	extra_env.push_back({"LD_PRELOAD", QVL_HEAP_PROBE});
#endif
	extra_env.push_back({"QVL_HEAP_FILE", heap_file});
	start(GetParam());
	auto heap = [&]() -> long {
		unlink(heap_file.c_str());
		kill(audacious, SIGUSR2);
		if (!poll_until(10, [&] { return g_file_test(heap_file.c_str(), G_FILE_TEST_EXISTS); }))
			return -1;
		return std::atol(qvltest::read_file(heap_file).c_str());
	};
	size_t windows = 0;
	const int first = 5, last = 20; // the first enables fill Audacious's caches and load libraries
	long early = -1, late = -1;
	for (int round = 1; round <= last; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
		ASSERT_TRUE(poll_until(30, [&] { return green_terrain(qvltest::grab_window(x, shown_dock())) > 200; }))
			<< log();
		ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "off"}));
		ASSERT_TRUE(poll_until(30, [&] { return !shown_dock(); })) << "the dock stayed";
		// The toolkit takes the item's windows down from its own main loop,
		// after the disable has returned: a window left behind is one
		// that stays.
		auto count = [&] {
			std::vector<Window> all;
			all_windows(x, DefaultRootWindow(x), all);
			return all.size();
		};
		if (round == 3) {
			windows = count();
			while (poll_until(1, [&] { return count() != windows; }))
				windows = count();
		}
		if (round > 3) {
			EXPECT_TRUE(poll_until(10, [&] { return count() == windows; }))
				<< "windows left behind: " << count() << ", " << windows << " before";
		}
		if (round == first)
			early = heap();
		if (round == last)
			late = heap();
	}
	ASSERT_TRUE(early >= 0 && late >= 0) << "the heap probe did not answer";
	const long ours_kb = (late - early - (last - first) * sdl_keeps) / 1024;
	RecordProperty("sdl_keeps_per_start", std::to_string(sdl_keeps));
	RecordProperty("kept_by_us_kb", std::to_string(ours_kb));
	EXPECT_LT(ours_kb, kept_by_us_kb) << "the heap grew from " << early << " to " << late << " bytes over "
	                                  << last - first << " enables; SDL alone keeps " << sdl_keeps
	                                  << " bytes a start";
	EXPECT_TRUE(audtool({"playback-playing"}));
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

INSTANTIATE_TEST_SUITE_P(Interfaces, DockedInEither, ::testing::Values("--gtk", "--qt"));

// Floated out of the main window through the item's menu, the landscape
// draws in the item's own window, and docked again, in the main window; a
// larger main window gives it a larger picture, still 4:3.
TEST_F(DockedInGtk, FloatedAndDockedAgainKeepsDrawing)
{
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(dock_draws()) << log();
	const int undock = 4, dock_at_bottom = 3;
	ASSERT_TRUE(choose_from_item_menu(main_window(), undock)) << "no menu";
	Window floating = 0;
	ASSERT_TRUE(poll_until(30, [&] { return (floating = own_window()) && dock(floating); })) << "not floated";
	EXPECT_TRUE(dock_draws(floating)) << "floating\n" << log();
	EXPECT_FALSE(dock()) << "still in the main window";
	// The interface closes a floating item on Escape; with the landscape
	// focused, Escape is the landscape's (out of fullscreen only).
	Box f = box(dock(floating));
	click(1, f.x + f.width / 2, f.y + f.height / 2);
	poll_until(0.3, [] { return false; });
	press(XK_Escape);
	poll_until(1, [] { return false; });
	EXPECT_TRUE(audtool({"plugin-is-enabled", "quorvale"})) << "Escape on the landscape switched it off";
	EXPECT_TRUE(dock_draws(floating)) << "after Escape\n" << log();

	ASSERT_TRUE(choose_from_item_menu(floating, dock_at_bottom)) << "no menu";
	ASSERT_TRUE(poll_until(30, [&] { return !own_window() && dock(); })) << "not docked again";
	EXPECT_TRUE(dock_draws()) << "docked again\n" << log();

	expect_larger_in_larger_main_window();
	EXPECT_TRUE(fallbacks().empty()) << log();
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

// Terrain in the middle fifth of the picture against that in its outer
// fifths: the tone's low bands lie at the outer edges in the first layout
// and in the middle in the second.
double middle_share(const Picture &p)
{
	int width = std::min(p.width, p.height * 4 / 3), left = (p.width - width) / 2;
	int middle = qvltest::terrain_pixels(p, {left + 2 * width / 5, 0, left + 3 * width / 5}, 1);
	int outer = qvltest::terrain_pixels(p, {left, 0, left + width / 5}, 1) +
	            qvltest::terrain_pixels(p, {left + 4 * width / 5, 0, left + width}, 1);
	return double(middle) / std::max(1, middle + outer);
}

// m pressed on the dock, once it has the focus from a click, changes the
// layout as in the landscape's own window.
TEST_F(DockedInGtk, MChangesTheLayoutFromTheDock)
{
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(dock_draws()) << log();
	double before = middle_share(qvltest::grab_window(x, dock()));
	EXPECT_LT(before, 0.2) << "the first layout has its low bands in the middle";
	focus_dock();
	press(XK_m);
	double after = 0;
	EXPECT_TRUE(poll_until(20, [&] { return (after = middle_share(qvltest::grab_window(x, dock()))) > 0.5; }))
		<< "the middle's share of the terrain stayed " << after << " (before m: " << before << ")";
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

// The share of two pictures' terrain pixels (in the terrain colour) that
// only one of them has.
double terrain_moved(const Picture &a, const Picture &b)
{
	if (a.width != b.width || a.height != b.height)
		return 1;
	long either = 0, one = 0;
	for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
		bool in_a = qvltest::is_terrain(&a.rgb[i], 1), in_b = qvltest::is_terrain(&b.rgb[i], 1);
		either += in_a || in_b;
		one += in_a != in_b;
	}
	return double(one) / double(std::max(1L, either));
}

// p pressed on the dock holds the landscape as it is: another tone changes
// nothing while it is held, and p again lets that tone's rows in.
TEST_F(DockedInGtk, PHoldsTheLandscapeFromTheDock)
{
	start("--gtk");
	// In the playlist first: Audacious 4.4's GTK interface gives the dock
	// another height when the playlist grows.
	ASSERT_TRUE(audtool({"playlist-addurl", "tone://3000"}));
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(dock_draws()) << log();
	focus_dock();
	press(XK_p);
	poll_until(1, [] { return false; }); // the next frames, held
	const Picture held = qvltest::grab_window(x, dock());
	ASSERT_GT(green_terrain(held), 200);
	ASSERT_TRUE(audtool({"playlist-advance"}));
	auto playing = [&] { return qvltest::run_program({QVL_AUDTOOL, "current-song-filename"}, env).out; };
	ASSERT_TRUE(poll_until(10, [&] { return playing() == "tone://3000\n"; })) << "the other tone did not start";
	double moved = 0;
	for (int i = 0; i < 10; i++) {
		poll_until(0.3, [] { return false; });
		moved = std::max(moved, terrain_moved(held, qvltest::grab_window(x, dock())));
	}
	EXPECT_LT(moved, 0.01) << "the terrain moved while held (or the dock's size changed from " << held.width << "x"
	                       << held.height << ")";
	press(XK_p);
	EXPECT_TRUE(poll_until(20, [&] { return (moved = terrain_moved(held, qvltest::grab_window(x, dock()))) > 0.2; }))
		<< "the other tone's terrain did not come after a second p: " << moved << " of it moved";
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

class FullscreenFromTheDock : public DockedInGtk, public ::testing::WithParamInterface<KeySym> {};

// f on the dock: the landscape fills the screen in a window of its own;
// Escape or f there brings it back into the dock, which draws again.
TEST_P(FullscreenFromTheDock, AndBackWithTheKey)
{
	const KeySym back = GetParam();
	SCOPED_TRACE(std::string("back with ") + XKeysymToString(back));
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(dock_draws()) << log();
	focus_dock();
	press(XK_f);
	const int screen_w = DisplayWidth(x, DefaultScreen(x)), screen_h = DisplayHeight(x, DefaultScreen(x));
	// Classic SDL 1.2's fullscreen is a window of no title over the
	// screen, round its own.
	auto fills_screen = [&] {
		return full_screen_window(screen_w, screen_h);
	};
	Window full = 0;
	ASSERT_TRUE(poll_until(30, [&] { return (full = fills_screen()) != 0; }))
		<< "no fullscreen window\n" << log();
	EXPECT_TRUE(poll_until(20, [&] { return green_terrain(qvltest::grab_window(x, full)) > 500; }))
		<< "nothing drawn fullscreen";
	Box b = box(full);
	XTestFakeMotionEvent(x, DefaultScreen(x), b.x + b.width / 2, b.y + b.height / 2, CurrentTime);
	press(back);
	EXPECT_TRUE(poll_until(30, [&] { return !fills_screen() && !own_window(); })) << "still fullscreen";
	EXPECT_TRUE(dock_draws()) << "not back in the dock\n" << log();
	EXPECT_TRUE(audtool({"plugin-is-enabled", "quorvale"})) << "the key switched it off";
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

INSTANTIATE_TEST_SUITE_P(Keys, FullscreenFromTheDock, ::testing::Values(XK_Escape, XK_f),
                         [](const ::testing::TestParamInfo<KeySym> &p) {
	                         return std::string(p.param == XK_f ? "F" : "Escape");
                         });

// Two monitors side by side, each 1920x1080, as XRandR reports them.
class DockOnTwoMonitors : public DockedInGtk {
protected:
	DockOnTwoMonitors() : DockedInGtk({"-screen", "0", "3840x1080x24"}) {}
};

// Audacious's window on the right monitor: f on the dock fills that
// monitor, not the left one, and Escape brings the landscape back.
TEST_F(DockOnTwoMonitors, FullscreenOnTheDocksMonitor)
{
	for (const std::vector<std::string> &monitor :
	     {std::vector<std::string>{"left", "1920/508x1080/286+0+0", "screen"},
	      std::vector<std::string>{"right", "1920/508x1080/286+1920+0", "none"}}) {
		qvltest::Run r = qvltest::run_program(
		    {"xrandr", "-d", xvfb.display(), "--setmonitor", monitor[0], monitor[1], monitor[2]});
		ASSERT_EQ(r.status, 0) << r.err;
	}
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(poll_until(30, [&] { return main_window() != 0; }));
	XMoveWindow(x, main_window(), 2300, 200);
	XSync(x, False);
	ASSERT_TRUE(poll_until(30, [&] { return box(dock()).x >= 1920; })) << "Audacious did not move";
	ASSERT_TRUE(dock_draws()) << log();
	focus_dock();
	press(XK_f);
	// The whole screen as shown: terrain on the right monitor only, over
	// much of it.
	auto terrain_on = [&](int left) {
		Picture screen = qvltest::grab_window(x, DefaultRootWindow(x));
		return green_terrain_in(screen, {left, 0, left + 1920, 1080});
	};
	EXPECT_TRUE(poll_until(30, [&] { return terrain_on(1920) > 20000; })) << "the right monitor not filled\n" << log();
	EXPECT_EQ(terrain_on(0), 0) << "terrain on the left monitor";
	XTestFakeMotionEvent(x, DefaultScreen(x), 1920 + 960, 540, CurrentTime);
	press(XK_Escape);
	EXPECT_TRUE(poll_until(30, [&] { return !own_window() && terrain_on(1920) < 20000; })) << "still fullscreen";
	EXPECT_TRUE(dock_draws()) << "not back in the dock\n" << log();
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

// "Show in its own window", as kept in Audacious's configuration: today's
// 640x480 window and no dock. Unticked on the settings page while it runs,
// the landscape moves into the dock at once.
TEST_F(DockedInGtk, OwnWindowChoice)
{
	audacious_config(std::string(docked_at_bottom) + "[quorvale]\nown_window=TRUE\n");
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	expect_green_terrain(terrain());
	EXPECT_TRUE(own_window());
	EXPECT_FALSE(dock()) << "a dock too";

	extra_env.push_back({"QVL_PREFS_CLICK", "Show in its own window"});
	ASSERT_EQ(quit(), 0) << log();
	start("--gtk");
	ASSERT_TRUE(own_window() || poll_until(30, [&] { return own_window() != 0; }));
	ASSERT_TRUE(audtool({"plugin-enable", "audacious_prefs_driver", "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return !own_window(); })) << "its own window stayed\n" << log();
	EXPECT_TRUE(dock_draws()) << log();
	EXPECT_NE(log().find("prefs driver: set Show in its own window"), std::string::npos) << log();
	ASSERT_TRUE(audtool({"plugin-enable", "audacious_prefs_driver", "off"}));
	EXPECT_EQ(quit(), 0) << log();

	SCOPED_TRACE("after a restart");
	extra_env.clear();
	start("--gtk");
	EXPECT_TRUE(dock_draws()) << "the choice was not kept";
	EXPECT_FALSE(own_window());
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

// "Show in its own window" ticked while the landscape is docked: it moves
// into its window of its own, the dock item goes, and the settings page
// stays open; the next disable closes the window, and neither it nor an
// enable and disable after it make Audacious's interface complain of the
// dock item it keeps.
TEST_F(DockedInGtk, OwnWindowTickedWhileDocked)
{
	extra_env.push_back({"QVL_PREFS_CLICK", "Show in its own window"});
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(dock_draws()) << "not docked\n" << log();
	ASSERT_TRUE(audtool({"plugin-enable", "audacious_prefs_driver", "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return own_window() != 0; })) << "no window of its own\n" << log();
	EXPECT_TRUE(poll_until(30, [&] { return !dock(); })) << "the dock stayed";
	EXPECT_NE(log().find("prefs driver: set Show in its own window"), std::string::npos) << log();
	EXPECT_TRUE(top_level([](const std::string &t) { return t == "Quorvale Settings"; }))
	    << "the settings page closed";
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "off"}));
	EXPECT_TRUE(poll_until(30, [&] { return !own_window(); })) << "its window stayed after a disable";
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return own_window() != 0; })) << "no window of its own when enabled again";
	EXPECT_FALSE(dock()) << "a dock too";
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "off"}));
	EXPECT_TRUE(poll_until(30, [&] { return !own_window(); })) << "its window stayed after a disable";
	EXPECT_EQ(quit(), 0) << log();
	EXPECT_EQ(log().find("CRITICAL"), std::string::npos) << log();
	expect_clean_log();
}

// GTK 3 natively on Wayland (Audacious 4.4's GTK interface in a Wayland
// session, GDK_BACKEND=wayland) gives its widgets no X window: the
// landscape opens in its own window on XWayland, with one line saying why.
TEST_F(DockedInGtk, GtkNativelyOnWaylandOpensItsOwnWindow)
{
#ifndef QVL_DOCK_GTK3
	GTEST_SKIP() << "GTK+ 2, Audacious 4.2's GTK interface, runs on X11 only";
#endif
	qvltest::Weston weston(xvfb.display());
	if (weston.missing())
		GTEST_SKIP() << weston.why();
	ASSERT_TRUE(weston.ok()) << weston.why();
	env.push_back({"GDK_BACKEND", "wayland"});
	OnXWayland on(x, env, weston);
	ASSERT_TRUE(x);
	start("--gtk");
	// Ended before weston goes, however the test ends, and by SIGKILL:
	// Audacious 4.4's GTK interface natively on weston never quits, with no
	// plug-in enabled and without Quorvale too (its main thread waits in
	// gdk_flush for a Wayland read), and would not take the fixture's
	// SIGTERM either.
	struct Ended {
		pid_t &pid;
		~Ended() { qvltest::end_child(pid, SIGKILL); }
	} ended{audacious};
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return fallbacks().size() == 1; })) << log();
	ASSERT_TRUE(poll_until(30, [&] { return shown("Quorvale"); })) << "no window of its own\n" << log();
	EXPECT_TRUE(keeps_drawing("Quorvale"));
	std::vector<std::string> lines = fallbacks();
	ASSERT_EQ(lines.size(), 1u) << log();
	EXPECT_NE(lines[0].find("GTK runs without X11"), std::string::npos) << lines[0];
}

struct Fallback {
	const char *name;
	// What the test changes: the folder of libqvl.so it names, with or
	// without a dock module (or another one), or another plug-in.
	enum { no_module, shallow_visual, failing_start } kind;
	const char *line; // in Audacious's log
};

std::ostream &operator<<(std::ostream &os, const Fallback &f) { return os << f.name << ": \"" << f.line << "\""; }

class DockFallback : public DockedInGtk, public ::testing::WithParamInterface<Fallback> {};

// A dock that cannot host the landscape: it starts in a window of its own,
// as before docking, with one line in Audacious's log; Audacious plays on.
TEST_P(DockFallback, OwnWindowAndOneLine)
{
	const Fallback &f = GetParam();
	const std::string folder = root + "/quorvale";
	g_mkdir_with_parents(folder.c_str(), 0700);
	std::string library = folder + "/libqvl.so";
	switch (f.kind) {
	case Fallback::no_module:
	case Fallback::shallow_visual:
		ASSERT_EQ(symlink(QVL_LIBQVL, library.c_str()), 0);
		ASSERT_EQ(symlink(QVL_LIBXMMS, (folder + "/libxmms.so.1").c_str()), 0);
		if (f.kind == Fallback::shallow_visual) {
#ifdef QVL_SHALLOW_DOCK_GTK
			ASSERT_EQ(symlink(QVL_SHALLOW_DOCK_GTK, (folder + "/dock_gtk.so").c_str()), 0);
#else
			GTEST_SKIP() << "no GTK dock module built";
#endif
		}
		break;
	case Fallback::failing_start:
		library = QVL_REFUSING_PLUGIN;
		break;
	}
	env.push_back({"QUORVALE_LIBQVL", library});
	start("--gtk");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	Picture p = terrain();
	EXPECT_EQ(p.width, 640);
	EXPECT_EQ(p.height, 480);
	EXPECT_GT(green_terrain(p), 500) << "nothing drawn in its own window\n" << log();
	EXPECT_TRUE(audtool({"playback-playing"}));
	EXPECT_EQ(quit(), 0) << log();
	std::vector<std::string> lines = fallbacks();
	ASSERT_EQ(lines.size(), 1u) << log();
	EXPECT_NE(lines[0].find(f.line), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
	Cases, DockFallback,
	::testing::Values(Fallback{"NoDockModule", Fallback::no_module, "cannot load its dock"},
	                  Fallback{"VisualWithoutDepth", Fallback::shallow_visual, "has no OpenGL depth buffer"},
	                  Fallback{"StartFailsInTheDock", Fallback::failing_start, "could not start in the dock"}),
	[](const ::testing::TestParamInfo<Fallback> &p) { return std::string(p.param.name); });

} // namespace

// ---------------------------------------------------------------------------
// Docked in Audacious's Qt interface.

namespace {

using namespace audtest;

// Audacious's Qt interface puts a visualization's new dock item in a
// floating window of its own, titled as the plug-in, in Audacious's window
// class; a double click on its title docks it in the main window, and
// another on the title there floats it again, as Qt's dock items do.
class DockedInQt : public DockedInGtk {
protected:
	// Quorvale's window of its own: of its own window class, where a
	// floating item is of Audacious's; anywhere in the tree, as a window
	// manager (XWayland's) puts it in a frame.
	Window own_window()
	{
		std::vector<Window> all;
		all_windows(x, DefaultRootWindow(x), all);
		for (Window w : all) {
			XWindowAttributes a;
			if (qvltest::window_title(x, w) == "Quorvale" && qvltest::window_class(x, w) == "Quorvale" &&
			    XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable)
				return w;
		}
		return 0;
	}
	Window floating(const char *title = "Quorvale")
	{
		return class_top_level([&](const std::string &t) { return t == title; }, "Audacious");
	}
	// A shown top-level window so titled, of that window class.
	Window class_top_level(const std::function<bool(const std::string &)> &titled, const char *window_class)
	{
		Window top, parent, *children = nullptr, found = 0;
		unsigned n = 0;
		if (XQueryTree(x, DefaultRootWindow(x), &top, &parent, &children, &n)) {
			for (unsigned i = n; i-- > 0 && !found;) {
				XWindowAttributes a;
				if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable &&
				    titled(qvltest::window_title(x, children[i])) &&
				    qvltest::window_class(x, children[i]) == window_class)
					found = children[i];
			}
			XFree(children);
		}
		return found;
	}

	void double_click(int at_x, int at_y)
	{
		XTestFakeMotionEvent(x, DefaultScreen(x), at_x, at_y, CurrentTime);
		for (int i = 0; i < 2; i++) {
			XTestFakeButtonEvent(x, 1, True, CurrentTime);
			XTestFakeButtonEvent(x, 1, False, CurrentTime);
		}
		XSync(x, False);
	}
	// The floating item's title, above the dock in its window. Raised
	// first, as a window manager would: with none, Audacious's main window
	// may lie over it (under Audacious 4.4 it does once another item
	// opened after it).
	void dock_the_item(const char *title = "Quorvale")
	{
		XRaiseWindow(x, floating(title));
		XSync(x, False);
		poll_until(0.5, [] { return false; });
		Box f = box(floating(title));
		double_click(f.x + f.width / 2, f.y + 8);
	}
	void float_the_item()
	{
		Box d = box(dock());
		double_click(d.x + d.width / 2, d.y - 8);
	}

	// The landscape draws in the floating item, raised first (with no
	// window manager, Audacious's main window may lie over it, as after a
	// restart), or else docked in the main window.
	bool item_draws()
	{
		if (Window f = floating()) {
			XRaiseWindow(x, f);
			XSync(x, False);
			return dock_draws(f);
		}
		return dock_draws();
	}

	// Under Qt, the floating item Audacious makes docked in the main
	// window; under GTK it is there already (the layout of SetUp).
	void docked_in_main_window()
	{
		ASSERT_TRUE(poll_until(30, [&] { return floating() || dock(); })) << "no dock item\n" << log();
		if (floating())
			dock_the_item();
		ASSERT_TRUE(poll_until(30, [&] { return !floating() && dock(); })) << "not docked\n" << log();
	}
};

// Enabled, the landscape draws in the item Audacious floats, and in its
// main window once docked there, moving with the tone, at 4:3 between
// black bars; floated and docked again it draws on, and at a larger size
// in a larger main window; no window of its own.
TEST_F(DockedInQt, LandscapeMovesInAudaciousWindowFloatedAndDocked)
{
	start("--qt");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(poll_until(30, [&] { return floating(); })) << "no floating item\n" << log();
	EXPECT_TRUE(item_draws()) << "not drawing in the floating item";
	// At least half the plug-in's own window: a landscape to look at.
	const Box item = box(dock(floating()));
	EXPECT_GE(item.width, 320) << "the floating item's landscape is " << item.width << "x" << item.height;
	EXPECT_GE(item.height, 240) << "the floating item's landscape is " << item.width << "x" << item.height;
	dock_the_item();
	ASSERT_TRUE(dock_draws()) << "not drawing docked in the main window\n" << log();
	Picture whole = qvltest::grab_window(x, main_window());
	EXPECT_GT(green_terrain(whole), 200) << "no terrain in Audacious's window";
	EXPECT_EQ(red_terrain(whole), 0);
	expect_four_by_three(qvltest::grab_window(x, dock()));
	EXPECT_FALSE(own_window()) << "a window of its own too";
	for (int round = 1; round <= 2; round++) {
		SCOPED_TRACE("floated and docked again, round " + std::to_string(round));
		float_the_item();
		ASSERT_TRUE(poll_until(10, [&] { return floating(); })) << "not floated";
		EXPECT_TRUE(item_draws()) << "not drawing floated";
		dock_the_item();
		ASSERT_TRUE(poll_until(10, [&] { return !floating(); })) << "not docked";
		EXPECT_TRUE(dock_draws()) << "not drawing docked again";
	}
	// The window Qt makes for OpenGL follows its container.
	expect_larger_in_larger_main_window();
	EXPECT_FALSE(own_window()) << "a window of its own too";
	EXPECT_TRUE(fallbacks().empty()) << log();
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

// Keys on the dock, from a click on it: m changes the layout (the tone's
// low bands move from the sides to the middle); f takes the landscape to
// fullscreen in a window of its own, and Escape brings it back to the dock.
TEST_F(DockedInQt, KeysOnTheDock)
{
	start("--qt");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	docked_in_main_window();
	ASSERT_TRUE(dock_draws()) << log();
	focus_dock();
	// Keys that are Audacious's shortcuts elsewhere are the landscape's on
	// the dock: playback goes on as it was.
	for (KeySym k : {XK_c, XK_v}) {
		press(k);
		poll_until(0.5, [] { return false; });
		EXPECT_TRUE(audtool({"playback-playing"}) && !audtool({"playback-paused"}))
			<< XKeysymToString(k) << " on the dock reached Audacious's shortcuts";
	}
	double before = middle_share(qvltest::grab_window(x, dock()));
	EXPECT_LT(before, 0.2) << "the first layout has its low bands in the middle";
	press(XK_m);
	double after = 0;
	EXPECT_TRUE(poll_until(20, [&] { return (after = middle_share(qvltest::grab_window(x, dock()))) > 0.5; }))
		<< "the middle's share of the terrain stayed " << after << " (before m: " << before << ")";

	// Classic SDL 1.2's fullscreen is a window of no title over the
	// screen, beside the landscape's own.
	press(XK_f);
	EXPECT_TRUE(poll_until(20, [&] {
		Window full = full_screen_window(DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x)));
		return full && green_terrain(qvltest::grab_window(x, full)) > 500;
	})) << "f gave no landscape over the whole screen\n" << log();
	EXPECT_TRUE(own_window()) << "not in a window of its own";
	press(XK_Escape);
	EXPECT_TRUE(poll_until(20, [&] { return !own_window(); })) << "Escape did not close it\n" << log();
	EXPECT_TRUE(dock_draws()) << "not back in the dock";
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

} // namespace

namespace {

using namespace audtest;

// "Show in its own window" under Qt: today's 640x480 window of its own
// class, and no dock item, floating or docked. Unticked on the settings
// page of Audacious's Qt interface while it runs, the landscape moves into
// a dock item at once, and stays docked after a restart.
TEST_F(DockedInQt, OwnWindowChoice)
{
	audacious_config("[quorvale]\nown_window=TRUE\n");
	start("--qt");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	expect_green_terrain(terrain());
	EXPECT_TRUE(own_window());
	EXPECT_FALSE(floating()) << "a dock item too";
	EXPECT_FALSE(dock()) << "a dock too";
	EXPECT_TRUE(fallbacks().empty()) << log();
#ifdef QVL_QT_PREFS_DRIVER
	extra_env.push_back({"QVL_PREFS_CLICK", "Show in its own window"});
	ASSERT_EQ(quit(), 0) << log();
	start("--qt");
	ASSERT_TRUE(poll_until(30, [&] { return own_window() != 0; }));
	ASSERT_TRUE(audtool({"plugin-enable", "audacious_qt_prefs_driver", "on"}));
	EXPECT_TRUE(poll_until(30, [&] { return !own_window(); })) << "its own window stayed\n" << log();
	EXPECT_TRUE(poll_until(30, [&] { return floating() || dock(); }) && item_draws())
		<< "not drawing in a dock item\n" << log();
	EXPECT_NE(log().find("prefs driver: set Show in its own window"), std::string::npos) << log();
	ASSERT_TRUE(audtool({"plugin-enable", "audacious_qt_prefs_driver", "off"}));
	EXPECT_EQ(quit(), 0) << log();

	SCOPED_TRACE("after a restart");
	extra_env.clear();
	start("--qt");
	EXPECT_TRUE(poll_until(30, [&] { return floating() || dock(); }) && item_draws())
		<< "the choice was not kept\n" << log();
	EXPECT_FALSE(own_window());
#endif
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

// Natively on Wayland (weston of the test's own, Qt on its Wayland
// platform), Qt has no X window to give: the landscape opens in a window
// of its own on XWayland, drawing, with one line in Audacious's log.
TEST_F(DockedInQt, NativeOnWaylandOpensItsOwnWindow)
{
	qvltest::Weston weston(xvfb.display());
	if (weston.missing())
		GTEST_SKIP() << weston.why();
	ASSERT_TRUE(weston.ok()) << weston.why();
	env.push_back({"QT_QPA_PLATFORM", "wayland"});
	// Quorvale's window is on XWayland.
	OnXWayland on(x, env, weston);
	ASSERT_TRUE(x);
	start("--qt");
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	ASSERT_TRUE(poll_until(30, [&] { return own_window(); })) << "no window of its own\n" << log();
	EXPECT_TRUE(keeps_drawing("Quorvale"));
	std::vector<std::string> lines = fallbacks();
	ASSERT_EQ(lines.size(), 1u) << log();
	EXPECT_NE(lines[0].find("Quorvale: the dock has no X window under Qt's wayland platform; " + std::string(fell_back)),
	          std::string::npos) << lines[0];
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

class BesideGlSpectrumDocked : public DockedInQt, public ::testing::WithParamInterface<Beside> {};

// Docked in Audacious's main window beside Audacious's own OpenGL
// Spectrum Analyzer (in the floating item Audacious gives it), whichever
// came first: both keep drawing, and the analyzer also once Quorvale is
// off and on again.
TEST_P(BesideGlSpectrumDocked, BothKeepDrawing)
{
	const Beside &b = GetParam();
	const char *analyzer = gl_spectrum_title;
	start_beside(b);
	for (const std::string &plugin : b.order())
		ASSERT_TRUE(audtool({"plugin-enable", plugin, "on"}));
	ASSERT_TRUE(poll_until(30, [&] { return floating(analyzer); })) << "the analyzer did not open\n" << log();
	// Clear of Audacious's window and Quorvale's floating item, on a
	// screen without a window manager; moved again until it stays there,
	// as Qt may still place a window it has just shown.
	ASSERT_TRUE(poll_until(10, [&] {
		XMoveWindow(x, floating(analyzer), 900, 600);
		poll_until(0.5, [] { return false; });
		Box a = box(floating(analyzer));
		return a.x == 900 && a.y == 600;
	})) << "the analyzer's window does not stay where it was moved";
	docked_in_main_window();
	auto analyzer_draws = [&] {
		Picture first = qvltest::grab_window(x, floating(analyzer));
		return !first.rgb.empty() && poll_until(20, [&] {
			Picture p = qvltest::grab_window(x, floating(analyzer));
			return !p.rgb.empty() && p.rgb != first.rgb;
		});
	};
	EXPECT_TRUE(dock_draws()) << log();
	EXPECT_TRUE(analyzer_draws());

	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "off"}));
	ASSERT_TRUE(poll_until(30, [&] { return !dock(); })) << "the dock stayed";
	EXPECT_TRUE(analyzer_draws()) << "with Quorvale switched off";
	ASSERT_TRUE(audtool({"plugin-enable", "quorvale", "on"}));
	docked_in_main_window();
	EXPECT_TRUE(dock_draws()) << "switched on again\n" << log();
	EXPECT_TRUE(analyzer_draws()) << "with Quorvale switched on again";
	EXPECT_TRUE(fallbacks().empty()) << log();
	EXPECT_EQ(quit(), 0) << log();
	expect_clean_log();
}

INSTANTIATE_TEST_SUITE_P(Orders, BesideGlSpectrumDocked,
                         ::testing::Values(Beside{"--gtk", "gl-spectrum", false}, Beside{"--gtk", "gl-spectrum", true},
                                           Beside{"--qt", "gl-spectrum-qt", false},
                                           Beside{"--qt", "gl-spectrum-qt", true},
                                           Beside{"--qt", "gl-spectrum-qt", true, true}));

} // namespace
