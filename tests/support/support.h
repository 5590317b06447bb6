// SPDX-License-Identifier: GPL-2.0-or-later
// Shared pieces of the test programs: a private home folder, child
// processes, waits, GTK windows and buttons, X servers of their own,
// pictures and a spy on the buffer swap and the event poll.
#ifndef QVL_TEST_SUPPORT_H
#define QVL_TEST_SUPPORT_H

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _XDisplay Display;
typedef unsigned long Window;

namespace qvltest {

// --- Files -----------------------------------------------------------------

// A fresh home folder for this process, set as HOME before anything asks
// GLib for it (GLib reads HOME once). Its ~/.xmms is emptied on every call.
std::string private_home();
// ~/.xmms of the private home, emptied and made again (mode 0700): a fresh,
// empty folder for a test's files.
std::string xmms_dir();
// A fresh ~/.xmms whose config holds `text`; the file's path.
std::string config_with(const std::string &text);
// The text of a configuration file of tests/fixtures/xmms-config.
std::string fixture(const std::string &name);
// A folder of this process's own for the files a test makes, the same on
// every call.
std::string temp_dir();
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// A sound file (`format` is libsndfile's SF_FORMAT_*) of `channels`
// interleaved channels at `rate`, holding `samples`. A float file holds
// them exactly as given, NaN, infinities and samples past full scale
// included. False when it cannot be written whole.
bool write_sound(const std::string &path, int format, int channels, int rate, const std::vector<float> &samples);
// The non-blank lines of a text, in order.
std::vector<std::string> filled_lines(const std::string &text);
// The permission bits of a file (07777), or 0 when there is none.
mode_t mode_of(const std::string &path);
// The names in a folder but "." and "..", sorted.
std::vector<std::string> dir_entries(const std::string &dir);
// Everything under `dir`, by path relative to it: what each entry is, its
// mode, where a link points, a file's bytes (or, when long, their size and
// a hash), a device's numbers. Links are described, never followed.
std::map<std::string, std::string> tree(const std::string &dir);
// How `tree` describes a regular file of this mode and text.
std::string file_entry(unsigned mode, const std::string &text);
// One "  path: what" line per entry.
std::string listing(const std::map<std::string, std::string> &tree);

// --- Child processes -------------------------------------------------------

// In a child being started: asks for it to end when the test program does,
// however that ends (a crash, CTest's timeout): an X server, sound server
// or player left behind runs on for hours, and the next test on the
// machine meets it. A GSpawnChildSetupFunc.
void end_with_test(void * = nullptr);

// Changes to this process's environment for a child, applied in order: each
// name set to its value, or removed where the value is std::nullopt.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A program run to its end (found on PATH unless the name holds a '/'),
// with standard input from /dev/null; `status` is its exit status, or -1
// when it did not exit normally (a crash).
struct Run {
	int status = -1;
	std::string out, err;
};
Run run_program(const std::vector<std::string> &argv, const Env &env = {});

// Starts `argv[0]` (a path) with standard input from /dev/null, standard
// output and error appended to `log`. Its process id, or 0 with a test
// failure when it could not start. The caller reaps it (end_child).
pid_t spawn(const std::vector<std::string> &argv, const Env &env = {},
            const std::string &log = "/dev/null");
// Sends `signal` to a started child and reaps it: its wait status, or -1
// when there was no child. `pid` is 0 afterwards.
int end_child(pid_t &pid, int signal);

// --- Waiting ---------------------------------------------------------------

// Runs GLib's main loop, waking at least every 50 ms, until `done` holds or
// `seconds` pass; whether it holds. The bound is against a hang, never a
// measure: every check is on what came about by then. Without sources of
// its own the loop is only a sleep between checks.
bool poll_until(double seconds, const std::function<bool()> &done);

// --- GTK -------------------------------------------------------------------

// Runs GTK's main loop until no event is left waiting.
void pump_gtk();
// Every widget below `window`, depth first, internal ones included.
std::vector<GtkWidget *> widget_tree(GtkWidget *window);
// The top-level windows, shown or not; with a title, only those so titled.
std::vector<GtkWidget *> toplevels(const char *title = nullptr);
// The one shown top-level window titled `title`, or NULL; two such windows
// are a test failure.
GtkWidget *toplevel_titled(const char *title);
// The first button below `window` whose label is `label` (mnemonics as
// written, "_Play"), or NULL; NULL too for no window.
GtkWidget *button_labelled(GtkWidget *window, const char *label);

// --- X servers -------------------------------------------------------------

// An Xvfb of the test's own, started with extra arguments (such as
// "-extension GLX") on a free display and waited for until it answers.
class Xvfb {
public:
	explicit Xvfb(const std::vector<std::string> &extra_args = {});
	~Xvfb();
	Xvfb(const Xvfb &) = delete;
	Xvfb &operator=(const Xvfb &) = delete;
	const std::string &display() const { return display_; }
	bool ok() const { return pid_ > 0; }

private:
	int pid_ = -1;
	std::string display_;
};

// True when `display` accepts a connection.
bool display_answers(const char *display);

// Whether process `pid` has a window titled `title` on `display` (x_windows
// below); the process id keeps other programs on the display apart.
bool has_window(const char *display, int pid, const char *title);
// True when that window is viewable and shows something other than black at
// (x, y) of its own: the plug-in's window once a frame reached the X server.
// Only on a display of the test's own, where no other program's window can
// lie over it.
bool window_shows_at(const char *display, int pid, const char *title, int x, int y);
// The windows of process `pid` titled `title` (window_title), as the X
// server has them: a walk of its whole window tree, so a window manager's
// frames do not hide them. Windows are found by what they show, not by what
// a library reports of them (SDL 1.2 and sdl12-compat make different
// windows). Windows that go away during the walk are skipped.
std::vector<Window> x_windows(Display *x, pid_t pid, const char *title);
// This process's windows titled `title` on the X server of DISPLAY: how many
// there are, and how many of them are shown (mapped and viewable).
struct OwnWindows {
	int existing = 0, shown = 0;
};
OwnWindows own_windows(const char *title);
// A window manager (openbox) on `display`, for as long as the object
// lives, waited for until it manages the screen.
class WindowManager {
public:
	explicit WindowManager(const std::string &display);
	~WindowManager();
	WindowManager(const WindowManager &) = delete;
	WindowManager &operator=(const WindowManager &) = delete;
	bool ok() const { return pid_ > 0; }

private:
	int pid_ = -1;
};

// A Wayland compositor of the test's own: weston with its x11 backend, its
// output a window on the X server `x_display` (which shows it 1:1 at the
// top left of that screen, with no window manager there), and XWayland
// started with it. Its seat takes its keyboard from that X server, so keys
// sent there reach the window weston gives the focus to. ok() is false,
// with why() saying why, when weston is not installed or did not start.
class Weston {
public:
	explicit Weston(const std::string &x_display, int width = 1024, int height = 768);
	~Weston();
	Weston(const Weston &) = delete;
	Weston &operator=(const Weston &) = delete;
	bool ok() const { return pid_ > 0 && !xwayland_.empty(); }
	// Not installed: a test then skips, with why(), where any other
	// reason fails it.
	bool missing() const { return missing_; }
	const std::string &why() const { return why_; }
	// XWayland's display (":N"), from weston's log.
	const std::string &xwayland() const { return xwayland_; }
	// What a client needs to find the compositor, and XWayland as DISPLAY.
	Env client_env() const;
	std::string log() const;

private:
	pid_t pid_ = 0;
	Display *keep_ = nullptr;
	std::string dir_, socket_, xwayland_, why_;
	bool missing_ = false;
};

// The title as a window manager shows it (_NET_WM_NAME, else WM_NAME).
std::string window_title(Display *d, Window w);
// The first window below `w`, depth first, with that title; 0 when none
// is. Under a window manager that is the client's window, not its frame.
Window find_window(Display *d, Window w, const char *title);
// The class part of the window's WM_CLASS; empty when it has none.
std::string window_class(Display *d, Window w);
// Asks the window manager to close `w`, as a task bar's close does: the
// manager sends the window's client a WM_DELETE_WINDOW message.
void close_through_window_manager(Display *d, Window w);

// --- Pictures --------------------------------------------------------------

// Pixels in RGB, 8 bits a channel, top row first.
struct Picture {
	int width = 0, height = 0;
	std::vector<unsigned char> rgb;
	const unsigned char *at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// A PNG file's pixels (any PNG, as RGB); false when it cannot be read.
bool read_png(const std::string &path, Picture &p);

// The window's pixels as they are on the X server; an empty picture when it
// is not viewable.
Picture grab_window(Display *d, Window w);

// A rectangle of a picture; right and bottom exclusive, and clipped to the
// picture, so the default is all of it.
struct Area {
	int left = 0, top = 0, right = INT_MAX, bottom = INT_MAX;
};

// The lit water and sky are blue to white: neither red nor green ever stands
// more than `terrain_margin` (of 255) above blue there. Terrain whose colour
// has `channel` (0 red, 1 green) well above its blue does, the default sand
// colour in red.
constexpr int terrain_margin = 30;
bool is_terrain(const unsigned char *rgb, int channel = 0);
// The water, deep blue (its picture in a dark blue material), and the sky,
// the same picture in a bright material: blue to white.
bool is_water(const unsigned char *rgb);
bool is_sky(const unsigned char *rgb);
// The pixels of `area` that `kind` takes.
int count_pixels(const Picture &p, Area area, const std::function<bool(const unsigned char *)> &kind);
// The terrain pixels of `area` (is_terrain).
int terrain_pixels(const Picture &p, Area area = {}, int channel = 0);

// --- Spectra ---------------------------------------------------------------

// The bin of one channel's 256 where the spectrum is highest; the lowest
// such bin on a tie.
int peak_bin(const uint16_t *channel);

// --- The swap spy ----------------------------------------------------------

// Spy on SDL_GL_SwapBuffers and SDL_PollEvent (in programs that link the
// spy). Each swap first reads the back buffer, so the frame can be looked at
// exactly as it was drawn.
int swap_count();
int poll_count();
const Picture &last_frame();

} // namespace qvltest

#endif
