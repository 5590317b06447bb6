// SPDX-License-Identifier: GPL-2.0-or-later
// A session of the real Audacious for the tests of Quorvale inside it: the
// chosen interface on an X server of the test's own, its tone generator as
// the input, a sound server of its own (PipeWire's or PulseAudio's, as the
// machine has: sound_server.h) with a null sink as the output (it keeps
// real time without a sound card), a session bus of the test's own for
// Audacious's remote control, and fresh config and home folders.
//
// Audacious loads plug-ins from its own plug-in folder only, and has no
// option or variable to name another. It finds that folder relative to its
// own executable, though, so a copy of the executable in a folder tree of
// the test's own loads the plug-ins of that tree: the one just built, and
// links to the few installed ones the session needs.
#ifndef QVL_TEST_AUDACIOUS_SESSION_H
#define QVL_TEST_AUDACIOUS_SESSION_H

#include "sound_server.h"
#include "support.h"

// Before Xlib, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>
#include <ostream>

namespace audtest {

using qvltest::Env;
using qvltest::Picture;
using qvltest::poll_until;
using qvltest::spawn;

// Runs `argv` to its end: true when it exits with 0.
inline bool run(const std::vector<std::string> &argv, const Env &env)
{
	return qvltest::run_program(argv, env).status == 0;
}

inline void stop(pid_t &pid)
{
	qvltest::end_child(pid, SIGTERM);
}

// The terrain is set to pure green below: terrain in green, and nothing on
// screen with red above blue as terrain would have it.
inline int green_terrain(const Picture &p) { return qvltest::terrain_pixels(p, {}, 1); }
inline int green_terrain_in(const Picture &p, qvltest::Area a) { return qvltest::terrain_pixels(p, a, 1); }
inline int red_terrain(const Picture &p) { return qvltest::terrain_pixels(p, {}, 0); }

// Audacious's own OpenGL Spectrum Analyzer beside Quorvale: the case.
struct Beside {
	const char *interface_flag, *spectrum; // the interface and its gl-spectrum
	bool quorvale_first;
	// Qt drawing its OpenGL through EGL, as it does natively on Wayland;
	// on X11 it does so when asked.
	bool qt_egl = false;

	// The two plug-ins in the order the case enables them.
	std::vector<std::string> order() const
	{
		if (quorvale_first)
			return {"quorvale", spectrum};
		return {spectrum, "quorvale"};
	}
};

// The analyzer's window and dock item title.
const char gl_spectrum_title[] = "OpenGL Spectrum Analyzer";

class Audacious : public ::testing::Test {
protected:
	// The X server's own arguments (its screen) for a test that needs others.
	explicit Audacious(const std::vector<std::string> &xvfb_args = {}) : xvfb(xvfb_args) {}

	void SetUp() override
	{
		// An X server of its own: the window's pixels are read from the
		// screen, where windows of tests running beside it could cover it.
		ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
		x = XOpenDisplay(xvfb.display().c_str());
		ASSERT_TRUE(x);
		gchar *dir = g_dir_make_tmp("qvl-audacious-XXXXXX", nullptr);
		ASSERT_TRUE(dir);
		root = dir;
		g_free(dir);
		for (const char *sub : {"home/.xmms", "config", "cache", "data", "run", "bin", "share"})
			g_mkdir_with_parents((root + "/" + sub).c_str(), 0700);
		// Pure green terrain, in libqvl's own configuration file.
		qvltest::write_file(root + "/home/.xmms/config",
		                    "[Quorvale]\nterrain_clr_0=0.000000\nterrain_clr_1=1.000000\n"
		                    "terrain_clr_2=0.000000\nsubdivision=1\n");
		make_tree();
		// Today's window of its own, unless a test docks it.
		audacious_config("[quorvale]\nown_window=TRUE\n");

		env = {
			{"HOME", root + "/home"},
			{"XDG_CONFIG_HOME", root + "/config"},
			{"XDG_CACHE_HOME", root + "/cache"},
			{"XDG_DATA_HOME", root + "/data"},
			{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/run/bus"},
			{"QUORVALE_LIBQVL", QVL_LIBQVL},
			{"DISPLAY", xvfb.display()},
			{"LANG", "C"},
		};
		sound = std::make_unique<qvltest::SoundServer>(root + "/sound");
		env.insert(env.end(), sound->env().begin(), sound->env().end());
		ASSERT_TRUE(sound->start());
		ASSERT_TRUE(sound->load("module-null-sink sink_name=out"));
		bus = spawn({QVL_DBUS_DAEMON, "--session", "--nofork", "--address=unix:path=" + root + "/run/bus"}, env,
		            root + "/dbus.log");
		ASSERT_TRUE(poll_until(20, [&] { return g_file_test((root + "/run/bus").c_str(), G_FILE_TEST_EXISTS); }));
	}

	void TearDown() override
	{
		stop(audacious);
		stop(bus);
		if (sound)
			sound->stop();
		if (x)
			XCloseDisplay(x);
		if (!HasFailure())
			std::system(("rm -rf '" + root + "'").c_str());
		else
			printf("kept %s\n", root.c_str());
	}

	// bin/audacious (a copy: Audacious finds itself through /proc/self/exe,
	// which a link would lead back to the installed one), its data folder,
	// and a plug-in folder with the tone generator, the PulseAudio output,
	// both interfaces, the playlist formats (Audacious keeps its playlist in
	// one of them) and ours.
	void make_tree()
	{
		ASSERT_TRUE(run({"/bin/cp", QVL_AUDACIOUS, root + "/bin/audacious"}, {}));
		std::string prefix = QVL_AUDACIOUS_PREFIX, installed = QVL_AUDACIOUS_PLUGINS;
		ASSERT_EQ(installed.rfind(prefix + "/", 0), 0u) << installed << " is not below " << prefix;
		plugins = root + installed.substr(prefix.size());
		symlink((prefix + "/share/audacious").c_str(), (root + "/share/audacious").c_str());
		std::vector<std::pair<std::string, std::string>> links = {
			{"Container", installed + "/Container"},
			{"Input/tonegen.so", installed + "/Input/tonegen.so"},
			{"Output/pulse_audio.so", installed + "/Output/pulse_audio.so"},
			{"General/gtkui.so", installed + "/General/gtkui.so"},
			{"General/qtui.so", installed + "/General/qtui.so"},
			{"Visualization/quorvale.so", QVL_AUDACIOUS_PLUGIN},
			{"General/audacious_prefs_driver.so", QVL_PREFS_DRIVER},
#ifdef QVL_QT_PREFS_DRIVER
			{"General/audacious_qt_prefs_driver.so", QVL_QT_PREFS_DRIVER},
#endif
			// Audacious's own OpenGL visualization, for each interface.
			{"Visualization/gl-spectrum.so", installed + "/Visualization/gl-spectrum.so"},
			{"Visualization/gl-spectrum-qt.so", installed + "/Visualization/gl-spectrum-qt.so"},
		};
		for (auto &[name, target] : links) {
			std::string path = plugins + "/" + name;
			g_mkdir_with_parents(path.substr(0, path.rfind('/')).c_str(), 0700);
			ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
		}
	}

	// Audacious's own configuration file, as it keeps it.
	void audacious_config(const std::string &text)
	{
		g_mkdir_with_parents((root + "/config/audacious").c_str(), 0700);
		qvltest::write_file(root + "/config/audacious/config", text);
	}

	void start(const std::string &interface_flag)
	{
		Env with = env;
#ifdef QVL_ASAN_RUNTIME
		// The plug-in is built with the sanitizers; their runtime must come
		// first in a program that is not. Audacious and its toolkits keep
		// what they allocate till exit, so leaks are not looked for here.
		with.push_back({"LD_PRELOAD", QVL_ASAN_RUNTIME});
		with.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
#endif
		for (auto &e : extra_env)
			with.push_back(e);
		audacious = spawn({root + "/bin/audacious", interface_flag, "tone://220;440"}, with, log_path());
		ASSERT_GT(audacious, 0);
		ASSERT_TRUE(poll_until(30, [&] { return audtool({"playback-playing"}); }))
			<< "Audacious did not start playing:\n" << log();
	}

	// Started for a case beside the analyzer: Qt's OpenGL on EGL when the
	// case asks for it.
	void start_beside(const Beside &b)
	{
		if (b.qt_egl)
			extra_env.push_back({"QT_XCB_GL_INTEGRATION", "xcb_egl"});
		start(b.interface_flag);
	}

	bool audtool(const std::vector<std::string> &args)
	{
		std::vector<std::string> argv = {QVL_AUDTOOL};
		argv.insert(argv.end(), args.begin(), args.end());
		return run(argv, env);
	}

	// Asks Audacious to quit and waits for it: its exit status.
	int quit()
	{
		EXPECT_TRUE(audtool({"shutdown"}));
		int status = -1;
		bool ended = poll_until(30, [&] { return waitpid(audacious, &status, WNOHANG) == audacious; });
		if (!ended) {
			stop(audacious);
			return -1;
		}
		audacious = -1;
		return status;
	}

	Window window(const char *title) { return qvltest::find_window(x, DefaultRootWindow(x), title); }
	Window quorvale() { return window("Quorvale"); }

	bool shown(const char *title)
	{
		XWindowAttributes a;
		Window w = window(title);
		return w && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
	}

	// The window's picture changes within the bound: what it shows is
	// drawn on, not left as it was. Raised first, as windows may overlap.
	bool keeps_drawing(const char *title)
	{
		auto look = [&] {
			Window w = window(title);
			if (w) {
				XRaiseWindow(x, w);
				XSync(x, False);
			}
			return w ? qvltest::grab_window(x, w) : Picture();
		};
		Picture first = look();
		return !first.rgb.empty() &&
		       poll_until(20, [&] { Picture p = look(); return !p.rgb.empty() && p.rgb != first.rgb; });
	}

	// Waits for terrain in the window; the last picture looked at. With no
	// window manager, Audacious's windows may lie over it, and the pixels of
	// a covered part are not kept: it is raised first.
	// `count` tells the terrain colour's pixels.
	Picture terrain(int (*count)(const Picture &) = green_terrain)
	{
		Picture p;
		poll_until(30, [&] {
			Window w = quorvale();
			if (w) {
				XRaiseWindow(x, w);
				XSync(x, False);
			}
			p = w ? qvltest::grab_window(x, w) : Picture();
			return count(p) > 500;
		});
		return p;
	}

	std::string log_path() const { return root + "/audacious.log"; }
	std::string log() const { return qvltest::read_file(log_path()); }

	void expect_clean_log()
	{
		std::string text = log();
		// The plug-in's own start-up failures ("Could not load SDL", "Could
		// not set OpenGL video mode"), not a save the test made fail.
		for (const char *bad : {"AddressSanitizer", "runtime error", "Quorvale cannot start", "Segmentation",
		                        "Could not load SDL", "Could not set OpenGL", "X error"})
			EXPECT_EQ(text.find(bad), std::string::npos) << bad << " in Audacious's output:\n" << text;
	}

	qvltest::Xvfb xvfb;
	Display *x = nullptr;
	std::string root, plugins;
	Env env;
	Env extra_env; // for Audacious only, not for audtool
	std::unique_ptr<qvltest::SoundServer> sound;
	pid_t bus = -1, audacious = -1;
};

inline void expect_green_terrain(const Picture &p)
{
	ASSERT_EQ(p.width, 640);
	ASSERT_EQ(p.height, 480);
	EXPECT_GT(green_terrain(p), 500) << "no terrain in the terrain colour";
	EXPECT_EQ(red_terrain(p), 0) << "red where only green terrain, water and sky should be";
}

// Enabled from the remote control, the landscape moves with the tone, in a
// window of Quorvale's own class; a disable closes it while Audacious
// plays on, and an enable opens it again. Quitting closes it, with no crash; the setting is kept, so the

inline std::ostream &operator<<(std::ostream &os, const Beside &b)
{
	return os << b.interface_flag << (b.qt_egl ? " on EGL" : "") << ", "
	          << (b.quorvale_first ? "Quorvale" : b.spectrum) << " enabled first";
}

// Audacious a client of weston, and the test's X calls on its XWayland
// while this lives; back on the Xvfb (`output`, where weston's output shows
// 1:1) before weston and its XWayland go, however the test ends.
struct OnXWayland {
	OnXWayland(Display *&display, Env &env, const qvltest::Weston &weston) : x(display), output(display)
	{
		for (auto &e : weston.client_env())
			env.push_back(e);
		x = XOpenDisplay(weston.xwayland().c_str());
	}
	~OnXWayland()
	{
		if (x)
			XCloseDisplay(x);
		x = output;
	}
	OnXWayland(const OnXWayland &) = delete;
	OnXWayland &operator=(const OnXWayland &) = delete;
	Display *&x;
	Display *output;
};

} // namespace audtest

#endif
