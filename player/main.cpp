// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player: hosts a visualization plug-in on a track, as the player it
// was written for did.
#include "album.h"
#include "capture_source.h"
#include "cli.h"
#include "control_window.h"
#include "inputs.h"
#include "offline_render.h"
#include "options.h"
#include "output_file.h"
#include "player.h"
#include "sdl_interpose.h"
#include "stop_signals.h"
#include "vis_host.h"
#include "x_server_gone.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <stdio_ext.h>
#include <string>
#include <vector>
#include <unistd.h>

#ifndef QVL_INSTALLED_PLUGIN
#define QVL_INSTALLED_PLUGIN "libqvl.so"
#define QVL_PLUGIN_FROM_BIN "../lib/quorvale"
#endif

namespace {

using qvl::fail;

// The plug-in built beside this program (bin/ and lib/ of one build tree),
// then the one installed with it, found from where the program is so that
// an install under any prefix (or DESTDIR) finds its own, then the one at
// the install path chosen at build time.
std::string default_plugin()
{
	std::vector<std::string> places;
	if (gchar *exe = g_file_read_link("/proc/self/exe", nullptr)) {
		gchar *dir = g_path_get_dirname(exe);
		for (const char *relative : {"../lib", QVL_PLUGIN_FROM_BIN}) {
			gchar *path = g_build_filename(dir, relative, "libqvl.so", nullptr);
			places.push_back(path);
			g_free(path);
		}
		g_free(dir);
		g_free(exe);
	}
	for (const std::string &place : places)
		if (g_file_test(place.c_str(), G_FILE_TEST_EXISTS))
			return place;
	return QVL_INSTALLED_PLUGIN;
}

// Why GLib's printing to standard output failed: it prints --help and
// exits at once, before the error could be asked why.
int print_error = 0;

void print_to_stdout(const gchar *text)
{
	if (std::fputs(text, stdout) == EOF || std::fflush(stdout) != 0)
		print_error = errno;
}

// A write error on standard output (a full disk, a closed file) fails the
// run, as in every tool that prints: checked once, at exit, so that what
// GLib prints for --help and exits after is checked too.
void check_standard_output()
{
	bool failed = ferror(stdout) != 0;
	bool pending = __fpending(stdout) != 0;
	errno = 0;
	// Nothing written to a closed standard output is no error.
	if (fclose(stdout) != 0 && !(errno == EBADF && !pending))
		failed = true;
	if (failed) {
		const int why = errno ? errno : print_error;
		std::fprintf(stderr, "qvl-player: write error%s%s\n", why ? ": " : "", why ? g_strerror(why) : "");
		_exit(1);
	}
}

// The display GTK could not open, as the user named it: with --display,
// else DISPLAY, with the hint to look at it; none named, the hint alone.
std::string display_failure()
{
	const gchar *named = gdk_get_display_arg_name();
	if (named)
		return std::string("cannot open the display ") + named;
	const char *from_environment = g_getenv("DISPLAY");
	if (from_environment && *from_environment)
		return std::string("cannot open the display ") + from_environment + " (is DISPLAY set?)";
	return "cannot open the display (is DISPLAY set?)";
}

void on_stop_signal(int signal, void *player)
{
	static_cast<qvl::Player *>(player)->quit(128 + signal);
}

// Plays until the user quits, the track ends or --frames are delivered;
// the exit status.
int run_live(VisPlugin *vp, std::unique_ptr<qvl::Playback> playback, const qvl::Options &o)
{
	std::string error;
	playback->set_delay_ms(o.delay_ms);
	// What is captured is never played back.
	if (!playback->live() && o.sound && !playback->open_audio(error))
		std::fprintf(stderr, "qvl-player: no sound device (%s); playing silently\n", error.c_str());

	qvl::Player player(vp, *playback, o.live);
	GtkWidget *window = qvl::create_control_window(player);
	gtk_widget_show_all(window);

	player.set_enabled(true);
	player.play();
	qvl::hand_stop_signals_to(on_stop_signal, &player);
	gtk_main();
	qvl::release_stop_signals();

	player.on_change = nullptr;
	gtk_widget_destroy(window);
	return player.exit_status();
}

// One named file plays as itself, as it always has; anything more (several
// names, a folder, a playlist) as an album of the files they stand for.
bool one_file(const qvl::Options &o)
{
	return o.files.size() == 1 && !qvl::is_playlist(o.files[0]) &&
	       !g_file_test(o.files[0].c_str(), G_FILE_TEST_IS_DIR);
}

// The album the names stand for, each file left out said in one line
// (`skipped` then true); nullptr, with the refusal in `error`, when nothing
// is left to play or a track is the file to be made.
std::unique_ptr<qvl::Album> open_album(const qvl::Options &o, bool &skipped, std::string &error)
{
	qvl::Inputs inputs;
	if (!qvl::expand_inputs(o.files, o.recursive, inputs, error))
		return nullptr;
	for (const std::string &track : inputs.tracks) {
		if (o.video && qvl::same_file(track, o.offline.path)) {
			error = o.offline.path + ": is a file being played; the video needs a name of its own";
			return nullptr;
		}
		if (!o.live.screenshot.empty() && qvl::same_file(track, o.live.screenshot)) {
			error = "--screenshot " + o.live.screenshot + " is a file to play (see --help)";
			return nullptr;
		}
	}
	std::vector<std::string> lines = inputs.skipped;
	std::unique_ptr<qvl::Album> album = qvl::Album::open(inputs.tracks, lines, error);
	// Said before the window opens, and only once there is something to
	// play: a refusal says the last.
	if (album)
		for (const std::string &line : lines)
			std::fprintf(stderr, "qvl-player: %s\n", line.c_str());
	skipped = !lines.empty();
	return album;
}

} // namespace

int main(int argc, char **argv)
{
	qvl::catch_stop_signals();
	atexit(check_standard_output);
	g_set_print_handler(print_to_stdout);
	qvl::Options o;
	int status = 0;
	if (!qvl::parse_options(argc, argv, o, status))
		return status;

	std::string error;
	std::unique_ptr<qvl::Capture> capture;
	std::unique_ptr<qvl::Source> source;
	std::unique_ptr<qvl::Album> album;
	bool skipped = false;
	if (o.capture)
		capture = qvl::Capture::open(o.files.empty() ? "" : o.files[0], error);
	else if (o.files.empty())
		source = qvl::make_demo_source();
	else if (one_file(o))
		source = qvl::open_file_source(o.files[0], error);
	else
		album = open_album(o, skipped, error);
	if (!source && !capture && !album)
		return fail(error);

	qvl::set_video_size(o.size);
	VisPlugin *vp = qvl::load_vis_plugin(o.plugin.empty() ? default_plugin() : o.plugin, 0, nullptr, error);
	if (!vp)
		return fail(error);

	if (!gtk_init_check(nullptr, nullptr)) {
		status = fail(display_failure() +
		              (o.video ? "; without one: xvfb-run -s '-screen 0 1024x768x24' qvl-player --video ..." : ""));
	} else {
		// The display named with --display is the whole run's: the
		// plug-in's SDL, which knows no option, finds it in DISPLAY.
		setenv("DISPLAY", gdk_display_get_name(gdk_display_get_default()), 1);
		qvl::end_when_x_server_goes();
		if (o.video)
			status = qvl::render_video(vp, album ? *album : *source, o.offline);
		else
			status = run_live(vp,
			                  capture ? std::make_unique<qvl::Playback>(std::move(capture))
			                  : album ? std::make_unique<qvl::Playback>(std::move(album))
			                          : std::make_unique<qvl::Playback>(std::move(source)),
			                  o);
		// A run that left out a track did not play all it was given.
		if (status == 0 && skipped)
			status = 1;
	}
	qvl::unload_vis_plugin(vp);
	return status;
}
