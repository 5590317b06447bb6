// SPDX-License-Identifier: GPL-2.0-or-later
// The key commands, acted on when a delivery pumps the window's events:
// as events queued in SDL, and as real X key presses through XTest.
#include "qvl.h"
#include "started_renderer.h"
#include "support.h"
#include "test_hooks.h"

// Before Xlib, whose macros None and Bool would clash with gtest's names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
// While set, the fullscreen switch fails as it does where the display
// cannot change mode.
bool toggle_fails = false;
} // namespace

extern "C" int SDL_WM_ToggleFullScreen(SDL_Surface *surface)
{
	static auto next = reinterpret_cast<int (*)(SDL_Surface *)>(dlsym(RTLD_NEXT, "SDL_WM_ToggleFullScreen"));
	return toggle_fails ? 0 : next(surface);
}

namespace {

// What the renderer shows after a delivery.
struct State {
	int type, paused, fullscreen, cursor, hf_row;
	bool operator==(const State &o) const
	{
		return type == o.type && paused == o.paused && fullscreen == o.fullscreen && cursor == o.cursor &&
		       hf_row == o.hf_row;
	}
};

std::ostream &operator<<(std::ostream &o, const State &s)
{
	return o << "{mode " << s.type << ", paused " << s.paused << ", fullscreen " << s.fullscreen << ", cursor "
	         << s.cursor << ", row " << s.hf_row << "}";
}

// One delivery: the events that wait for it, then what it leaves.
// Events: "m", "p", "f", "Esc", "x" (a key without a command), each pressed
// and released; "S-f", "C-m", "A-p" with Shift, Control, Alt held; "^m" a
// release alone; "QUIT" the window manager's close request; "MOTION" a
// mouse move.
struct Delivery {
	std::string events;
	State after;
};

struct KeyCase {
	const char *name;
	std::vector<Delivery> deliveries;
};

std::ostream &operator<<(std::ostream &o, const KeyCase &c)
{
	return o << c.name;
}

const KeyCase cases[] = {
	{"m twice, three times, once", {{"m m", {2, 0, 0, 1, 1}}, {"m m m", {2, 0, 0, 1, 2}}, {"m", {0, 0, 0, 1, 3}}}},
	// The key acts before the frame: the frame that takes p does not advance.
	{"p pauses, p resumes at the same row",
	 {{"", {0, 0, 0, 1, 1}}, {"p", {0, 1, 0, 1, 1}}, {"", {0, 1, 0, 1, 1}}, {"m", {1, 1, 0, 1, 1}},
	  {"p", {1, 0, 0, 1, 2}}}},
	{"Escape windowed does nothing", {{"Esc", {0, 0, 0, 1, 1}}, {"Esc Esc", {0, 0, 0, 1, 2}}}},
	{"f then Escape, then Escape again",
	 {{"f", {0, 0, 1, 0, 1}}, {"Esc", {0, 0, 0, 1, 2}}, {"Esc", {0, 0, 0, 1, 3}}}},
	{"f twice", {{"f", {0, 0, 1, 0, 1}}, {"f", {0, 0, 0, 1, 2}}}},
	// In queue order: Escape before f finds the window windowed.
	{"keys in queue order", {{"Esc f", {0, 0, 1, 0, 1}}, {"Esc", {0, 0, 0, 1, 2}}, {"f Esc", {0, 0, 0, 1, 3}}}},
	{"Shift f acts like f", {{"S-f", {0, 0, 1, 0, 1}}, {"S-f", {0, 0, 0, 1, 2}}}},
	{"Control m and Alt p act like m and p", {{"C-m A-p", {1, 1, 0, 1, 0}}, {"A-p C-m", {2, 0, 0, 1, 1}}}},
	{"other keys, releases, the close request, the mouse",
	 {{"x ^m ^p ^f QUIT MOTION", {0, 0, 0, 1, 1}}, {"QUIT m", {1, 0, 0, 1, 2}}}},
};

std::string test_name(const KeyCase &c)
{
	std::string n = c.name;
	for (char &ch : n)
		if (!std::isalnum(static_cast<unsigned char>(ch)))
			ch = '_';
	return n;
}

// Each case on an X server of its own: on a shared one, other programs'
// windows come and go over the plug-in's and take the focus as they open,
// and beside them sdl12-compat's queue (128 events) was found full before
// a case's first key.
struct Keys : qvltest::StartedRenderer, ::testing::WithParamInterface<KeyCase> {
	std::unique_ptr<qvltest::Xvfb> server;
	Display *x = nullptr;
	qvl_render_state &r() { return StartedRenderer::state; }

	void SetUp() override
	{
		server = std::make_unique<qvltest::Xvfb>();
		ASSERT_TRUE(server->ok());
		setenv("DISPLAY", server->display().c_str(), 1);
		ASSERT_NO_FATAL_FAILURE(StartedRenderer::SetUp());
		ASSERT_EQ(state(), (State{0, 0, 0, 1, 0}));
	}
	void TearDown() override
	{
		if (x)
			XCloseDisplay(x);
		StartedRenderer::TearDown();
	}

	State state()
	{
		return {r().type, r().paused, r().fullscreen, SDL_ShowCursor(SDL_QUERY), r().hf_row};
	}

	// The events as SDL would queue them from the keyboard.
	static void push_key(SDLKey sym, SDLMod mod, bool down)
	{
		SDL_Event e{};
		e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
		e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
		e.key.keysym.sym = sym;
		e.key.keysym.mod = mod;
		ASSERT_EQ(SDL_PushEvent(&e), 0);
	}

	static void push(const std::string &ev)
	{
		struct {
			const char *name;
			SDLKey sym;
		} keys[] = {{"m", SDLK_m}, {"p", SDLK_p}, {"f", SDLK_f}, {"Esc", SDLK_ESCAPE}, {"x", SDLK_x}};
		struct {
			char c;
			SDLKey sym;
			SDLMod mod;
		} mods[] = {{'S', SDLK_LSHIFT, KMOD_LSHIFT}, {'C', SDLK_LCTRL, KMOD_LCTRL}, {'A', SDLK_LALT, KMOD_LALT}};
		SDL_Event e{};
		if (ev == "QUIT") {
			e.type = SDL_QUIT;
			ASSERT_EQ(SDL_PushEvent(&e), 0);
			return;
		}
		if (ev == "MOTION") {
			e.type = SDL_MOUSEMOTION;
			e.motion.x = 10;
			e.motion.y = 10;
			ASSERT_EQ(SDL_PushEvent(&e), 0);
			return;
		}
		std::string name = ev;
		bool release_only = name[0] == '^';
		if (release_only)
			name = name.substr(1);
		SDLMod mod = KMOD_NONE;
		SDLKey mod_sym = SDLK_UNKNOWN;
		if (name.size() > 2 && name[1] == '-')
			for (auto &m : mods)
				if (m.c == name[0]) {
					mod = m.mod;
					mod_sym = m.sym;
					name = name.substr(2);
				}
		for (auto &k : keys)
			if (name == k.name) {
				if (release_only) {
					push_key(k.sym, mod, false);
					return;
				}
				if (mod_sym != SDLK_UNKNOWN)
					push_key(mod_sym, mod, true);
				push_key(k.sym, mod, true);
				push_key(k.sym, mod, false);
				if (mod_sym != SDLK_UNKNOWN)
					push_key(mod_sym, KMOD_NONE, false);
				return;
			}
		FAIL() << "no such event in the table: " << ev;
	}

	void run(bool xtest);
	void send_x(const std::string &ev);
};

// Real key presses from the X server. Each X event is sent and then waited
// for until SDL has queued it, one at a time: SDL takes a release followed
// at once by a press of the same key for auto-repeat and drops both.
void Keys::send_x(const std::string &ev)
{
	if (!x) {
		x = XOpenDisplay(nullptr);
		ASSERT_NE(x, nullptr);
		int a, b, c, d;
		ASSERT_TRUE(XTestQueryExtension(x, &a, &b, &c, &d)) << "no XTest";
	}
	// The window as the user sees it; SDL 1.2 draws into a child of it,
	// sdl12-compat into the window itself.
	std::vector<unsigned long> tops = qvltest::x_windows(x, getpid(), "Quorvale");
	ASSERT_EQ(tops.size(), 1u);
	// The keys go to the focus. In fullscreen SDL 1.2 grabs the keyboard, and its picture is
	// in a window of its own in the middle of the screen; sdl12-compat
	// grabs nothing, so the focus is set then too.
	// SDL 2 (under sdl12-compat) reads the keyboard anew when its window
	// gains the focus and reports a key it finds down as pressed, so the
	// focus change is taken in (SDL says it has the focus) before any key
	// goes. SDL 1.2 counts its window focused from the start.
	const bool grabbed = r().fullscreen && SDL_Linked_Version()->patch < 50;
	XWindowAttributes attrs;
	ASSERT_TRUE(XGetWindowAttributes(x, tops[0], &attrs));
	Window focus;
	int revert;
	XGetInputFocus(x, &focus, &revert);
	if (!grabbed && attrs.map_state == IsViewable && focus != tops[0]) {
		XSetInputFocus(x, tops[0], RevertToPointerRoot, CurrentTime);
		XSync(x, False);
		for (int i = 0; i < 1000 && !(SDL_GetAppState() & SDL_APPINPUTFOCUS); i++) {
			SDL_Delay(5);
			SDL_PumpEvents(); // a no-op while SDL's event thread does it
		}
		SDL_PumpEvents();
	}
	if (grabbed) {
		Screen *screen = DefaultScreenOfDisplay(x);
		XWarpPointer(x, None, RootWindowOfScreen(screen), 0, 0, 0, 0, WidthOfScreen(screen) / 2,
		             HeightOfScreen(screen) / 2);
	} else {
		XWarpPointer(x, None, tops[0], 0, 0, 0, 0, 320, 240);
	}
	XSync(x, False);

	struct {
		const char *name;
		KeySym sym;
	} keys[] = {{"m", XK_m}, {"p", XK_p}, {"f", XK_f}, {"Esc", XK_Escape}, {"x", XK_x}, {"S", XK_Shift_L}};
	std::vector<std::pair<KeySym, bool>> strokes;
	std::string name = ev;
	KeySym mod = NoSymbol;
	if (name == "S-f") {
		mod = XK_Shift_L;
		name = "f";
	}
	KeySym sym = NoSymbol;
	for (auto &k : keys)
		if (name == k.name)
			sym = k.sym;
	ASSERT_NE(sym, NoSymbol) << "not sent through XTest: " << ev;
	if (mod != NoSymbol)
		strokes.push_back({mod, true});
	strokes.push_back({sym, true});
	strokes.push_back({sym, false});
	if (mod != NoSymbol)
		strokes.push_back({mod, false});

	SDL_Event seen[64];
	auto queued = [&] { return SDL_PeepEvents(seen, 64, SDL_PEEKEVENT, SDL_KEYDOWNMASK | SDL_KEYUPMASK); };
	std::vector<KeySym> held;
	for (auto [ks, down] : strokes) {
		const int before = queued();
		XTestFakeKeyEvent(x, XKeysymToKeycode(x, ks), down, CurrentTime);
		XSync(x, False);
		if (down)
			held.push_back(ks);
		else
			held.erase(std::find(held.begin(), held.end(), ks));
		int now = before;
		for (int i = 0; i < 1000 && now == before; i++) {
			SDL_Delay(5);
			SDL_PumpEvents(); // a no-op while SDL's event thread does it
			now = queued();
		}
		if (now != before + 1) {
			// A key left down would repeat into every test after this one.
			for (KeySym k : held)
				XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), False, CurrentTime);
			XSync(x, False);
		}
		std::string got;
		for (int i = 0; i < now; i++)
			got += std::string(seen[i].type == SDL_KEYDOWN ? " down " : " up ") + SDL_GetKeyName(seen[i].key.keysym.sym);
		ASSERT_EQ(now, before + 1) << "SDL did not queue the X key event for " << ev << "; queued:" << got;
	}
}

void Keys::run(bool xtest)
{
	const int swaps0 = qvltest::swap_count();
	int deliveries = 0;
	for (const Delivery &d : GetParam().deliveries) {
		const State before = state();
		std::istringstream words(d.events);
		for (std::string ev; words >> ev;) {
			if (xtest)
				ASSERT_NO_FATAL_FAILURE(send_x(ev));
			else
				ASSERT_NO_FATAL_FAILURE(push(ev));
		}
		// Until the next delivery the keys only wait.
		EXPECT_EQ(state(), before) << "before the delivery of \"" << d.events << "\"";
		TerrainRender();
		deliveries++;
		EXPECT_EQ(state(), d.after) << "after the delivery of \"" << d.events << "\"";
		// The window itself follows the flag.
		EXPECT_EQ((r().screen->flags & SDL_FULLSCREEN) != 0, d.after.fullscreen != 0)
		    << "after the delivery of \"" << d.events << "\"";
		EXPECT_EQ(qvltest::swap_count(), swaps0 + deliveries) << "one frame per delivery";
	}
}

TEST_P(Keys, Queued)
{
	run(false);
}

INSTANTIATE_TEST_SUITE_P(Cases, Keys, ::testing::ValuesIn(cases),
                         [](const auto &p) { return test_name(p.param); });

// The same cases as real key presses, where they are keys (on the case's
// own X server too: on a shared one, SDL would report a key held while
// another window took the focus as let go).
struct XKeys : Keys {};

TEST_P(XKeys, FromTheXServer)
{
	run(true);
}

std::vector<KeyCase> x_cases()
{
	std::vector<KeyCase> out;
	for (const KeyCase &c : cases) {
		bool keys_only = true;
		for (const Delivery &d : c.deliveries)
			for (const char *not_x : {"^", "QUIT", "MOTION", "C-", "A-"})
				keys_only &= d.events.find(not_x) == std::string::npos;
		if (keys_only)
			out.push_back(c);
	}
	return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, XKeys, ::testing::ValuesIn(x_cases()),
                         [](const auto &p) { return test_name(p.param); });

// Each key its own delivery, then the flag and the cursor it leaves.
struct Toggle {
	SDLKey key;
	int fullscreen, cursor;
};

void expect_toggles(std::initializer_list<Toggle> steps)
{
	auto &s = qvl_test_render_state();
	for (const Toggle &t : steps) {
		SDL_Event e{};
		e.type = SDL_KEYDOWN;
		e.key.keysym.sym = t.key;
		ASSERT_EQ(SDL_PushEvent(&e), 0);
		TerrainRender();
		EXPECT_EQ(s.fullscreen, t.fullscreen) << SDL_GetKeyName(t.key);
		EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), t.cursor) << SDL_GetKeyName(t.key);
	}
}

// Stopped in fullscreen and started again: the new window is a window, the
// flag says so and the cursor shows, so Escape does nothing and f toggles;
// mode, pause and row carry over.
TEST(KeysRestart, FullscreenFlagFollowsTheNewWindow)
{
	qvltest::private_home();
	auto &s = qvl_test_render_state();
	TerrainInit();
	ASSERT_EQ(s.initialized, 1);
	for (SDLKey k : {SDLK_f, SDLK_m, SDLK_p}) {
		SDL_Event e{};
		e.type = SDL_KEYDOWN;
		e.key.keysym.sym = k;
		ASSERT_EQ(SDL_PushEvent(&e), 0);
	}
	TerrainRender();
	ASSERT_EQ(s.fullscreen, 1);
	ASSERT_EQ(SDL_ShowCursor(SDL_QUERY), 0);
	const int row = s.hf_row;
	const float rot = s.rot;
	TerrainDestroy();

	TerrainInit();
	ASSERT_EQ(s.initialized, 1);
	EXPECT_EQ(s.fullscreen, 0);
	EXPECT_EQ(s.screen->flags & SDL_FULLSCREEN, 0u);
	EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), 1);
	EXPECT_EQ(s.type, 1);
	EXPECT_EQ(s.paused, 1);
	EXPECT_EQ(s.hf_row, row);
	EXPECT_EQ(s.rot, rot);

	expect_toggles({{SDLK_ESCAPE, 0, 1}, {SDLK_f, 1, 0}, {SDLK_ESCAPE, 0, 1}});
	TerrainDestroy();
}

// A switch that fails still flips the flag and the cursor: they follow the
// keys pressed, so the next f or Escape asks for the way back. The picture
// stays where it was, filling its window from the corner: looked at on an
// X server of the test's own, where no other program's window lies over
// that corner.
TEST(KeysToggleFails, FlagAndCursorFollowTheKeys)
{
	qvltest::private_home();
	qvltest::Xvfb server;
	ASSERT_TRUE(server.ok());
	setenv("DISPLAY", server.display().c_str(), 1);
	auto &s = qvl_test_render_state();
	TerrainInit();
	ASSERT_EQ(s.initialized, 1);
	toggle_fails = true;
	expect_toggles({{SDLK_f, 1, 0}, {SDLK_ESCAPE, 0, 1}, {SDLK_ESCAPE, 0, 1}});
	EXPECT_EQ(s.screen->flags & SDL_FULLSCREEN, 0u) << "the window never left its mode";
	const char *display = getenv("DISPLAY");
	EXPECT_TRUE(qvltest::poll_until(5, [&] {
		TerrainRender();
		return qvltest::window_shows_at(display, getpid(), "Quorvale", 2, 2);
	})) << "the picture left the window's corner";
	toggle_fails = false;
	TerrainDestroy();
}

} // namespace
