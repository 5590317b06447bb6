// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player: hosts a visualization plug-in on a track, as the player it
// was written for did.
#include "capture_source.h"
#include "cli.h"
#include "control_window.h"
#include "offline_render.h"
#include "output_file.h"
#include "player.h"
#include "stop_signals.h"
#include "video_size.h"
#include "vis_host.h"
#include "x_server_gone.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdio_ext.h>
#include <string>
#include <vector>
#include <unistd.h>

#ifndef QVL_VERSION
#define QVL_VERSION "unknown"
#endif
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
		std::fprintf(stderr, "qvl-player: write error%s%s\n", errno ? ": " : "", errno ? g_strerror(errno) : "");
		_exit(1);
	}
}

// Players show few videos faster than this; a phone's slow motion is made
// at 240 frames a second.
constexpr int most_video_rate = 240;

void on_stop_signal(int signal, void *player)
{
	static_cast<qvl::Player *>(player)->quit(128 + signal);
}

} // namespace

int main(int argc, char **argv)
{
	qvl::catch_stop_signals();
	atexit(check_standard_output);
	// Freed on every way out of main.
	g_autofree gchar *plugin_path = nullptr;
	g_autofree gchar *screenshot = nullptr;
	g_autofree gchar *video = nullptr;
	g_autofree gchar *video_size = nullptr;
	gboolean no_audio = FALSE, version = FALSE, capture_mode = FALSE, force = FALSE;
	gint rate = qvl::PlayerOptions{}.rate;
	gint64 frames = 0;
	GOptionEntry entries[] = {
		{"plugin", 0, 0, G_OPTION_ARG_FILENAME, &plugin_path, "The visualization plug-in to load", "PATH"},
		{"capture", 0, 0, G_OPTION_ARG_NONE, &capture_mode,
		 "Show what the desktop plays: record SOURCE, or else the default output's monitor, "
		 "from the PulseAudio or PipeWire sound server", nullptr},
		{"no-audio", 0, 0, G_OPTION_ARG_NONE, &no_audio, "Play silently, paced by the clock", nullptr},
		{"rate", 0, 0, G_OPTION_ARG_INT, &rate, "Spectrum deliveries per second (1 to 1000; default 60)", "N"},
		{"frames", 0, 0, G_OPTION_ARG_INT64, &frames,
		 "Quit after N deliveries (0, the default: no limit; a video then holds the whole track)", "N"},
		{"screenshot", 0, 0, G_OPTION_ARG_FILENAME, &screenshot, "At quit, save the plug-in's last frame as PNG", "FILE.png"},
		{"video", 0, 0, G_OPTION_ARG_FILENAME, &video,
		 "Render the track (or --frames) into a video, .mp4, .mkv or .webm, as fast as it draws", "OUT"},
		{"video-size", 0, 0, G_OPTION_ARG_STRING, &video_size,
		 "Draw the video (or, with --frames, the --screenshot) at this size, as 1280x720 or 1920x1080, "
		 "the 4:3 picture centred between black bars (default: the plug-in's own 640x480)", "WxH"},
		{"force", 0, 0, G_OPTION_ARG_NONE, &force, "Replace OUT or the --screenshot file also when it is read-only",
		 nullptr},
		{"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and quit", nullptr},
		{nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
	};
	GOptionContext *context = g_option_context_new("[FILE | --capture [SOURCE]]");
	g_option_context_set_summary(context,
		"Plays FILE (WAV, FLAC, Ogg Vorbis, and whatever else libsndfile reads),\n"
		"or a built-in demo piece without one, and shows it through a\n"
		"visualization plug-in (Quorvale by default). With --capture it\n"
		"shows, and never plays, what the desktop's sound server records.");
	g_option_context_add_main_entries(context, entries, nullptr);
	g_option_context_add_group(context, gtk_get_option_group(FALSE));
	GError *error = nullptr;
	bool parsed = g_option_context_parse(context, &argc, &argv, &error);
	g_option_context_free(context);
	if (!parsed) {
		int status = fail(std::string(error->message) + " (see --help)", 2);
		g_error_free(error);
		return status;
	}
	if (version) {
		std::printf("qvl-player %s\n", QVL_VERSION);
		return 0;
	}
	// GLib leaves a "--" among the arguments when something follows it.
	std::vector<const char *> files(argv + 1, argv + argc);
	if (!files.empty() && std::strcmp(files[0], "--") == 0)
		files.erase(files.begin());
	if (capture_mode && files.size() > 1)
		return fail(std::string("--capture and a file exclude each other: ") + files[1] + " (see --help)", 2);
	if (files.size() > 1)
		return fail(std::string("one file at most, not also ") + files[1] + " (see --help)", 2);
	if (rate < 1 || rate > 1000)
		return fail("--rate must be 1 to 1000 deliveries per second", 2);
	if (video && rate > most_video_rate)
		return fail("--video takes at most " + std::to_string(most_video_rate) +
		            " frames per second (--rate), more than players show", 2);
	if (frames < 0)
		return fail("--frames must not be negative", 2);
	if (screenshot && !*screenshot)
		return fail("--screenshot needs a file name (see --help)", 2);
	if (screenshot && !capture_mode && files.size() == 1 && qvl::same_file(screenshot, files[0]))
		return fail(std::string("--screenshot ") + screenshot + " is the file to play (see --help)", 2);
	// The player's own window stays as the plug-in makes it: a size means
	// something only for what is made unattended, at that size.
	qvl::VideoSize size;
	std::string size_error;
	if (video_size && !qvl::parse_video_size(video_size, size, size_error))
		return fail(size_error, 2);
	if (video_size && !video && !(frames > 0 && screenshot))
		return fail("--video-size needs --video, or --frames with --screenshot; the window shown is the plug-in's own",
		            2);
	qvl::VideoOptions video_options;
	if (video) {
		if (capture_mode)
			return fail("--video needs a track: live input has no end", 2);
		video_options.path = video;
		video_options.input = files.size() == 1 ? files[0] : "";
		video_options.rate = rate;
		video_options.frames = long(frames);
		video_options.sound = !no_audio;
		video_options.screenshot = screenshot ? screenshot : "";
		video_options.replace_read_only = force;
		std::string why;
		if (!qvl::video_options_ok(video_options, why))
			return fail(why, 2);
	}
	// Said before the run rather than after it: the picture is saved only
	// at the end.
	if (screenshot) {
		qvl::OutputFile probe;
		std::string why;
		if (!probe.open(screenshot, force, "cannot save the picture", why))
			return fail(why);
	}

	std::string problem;
	std::unique_ptr<qvl::Capture> capture;
	std::unique_ptr<qvl::Source> source;
	if (capture_mode)
		capture = qvl::Capture::open(files.size() == 1 ? files[0] : "", problem);
	else
		source = files.size() == 1 ? qvl::open_file_source(files[0], problem) : qvl::make_demo_source();
	if (!source && !capture)
		return fail(problem);

	qvl::set_video_size(size);
	std::string path = plugin_path ? plugin_path : default_plugin();
	VisPlugin *vp = qvl::load_vis_plugin(path, 0, nullptr, problem);
	if (!vp)
		return fail(problem);

	int status = 0;
	bool displayed = gtk_init_check(nullptr, nullptr);
	if (displayed)
		qvl::end_when_x_server_goes();
	if (!displayed) {
		status = fail(std::string("cannot open the display (is DISPLAY set?)") +
		              (video ? "; without one: xvfb-run -s '-screen 0 1024x768x24' qvl-player --video ..." : ""));
	} else if (video) {
		status = qvl::render_video(vp, *source, video_options);
	} else {
		auto playback = capture ? std::make_unique<qvl::Playback>(std::move(capture))
		                        : std::make_unique<qvl::Playback>(std::move(source));
		// What is captured is never played back.
		if (!playback->live() && !no_audio && !playback->open_audio(problem))
			std::fprintf(stderr, "qvl-player: no sound device (%s); playing silently\n", problem.c_str());

		qvl::PlayerOptions options;
		options.rate = rate;
		options.frames = long(frames);
		if (screenshot)
			options.screenshot = screenshot;
		options.replace_read_only = force;
		if (!files.empty())
			options.track = files[0];
		{
			qvl::Player player(vp, *playback, options);
			GtkWidget *window = qvl::create_control_window(player);
			gtk_widget_show_all(window);

			player.set_enabled(true);
			player.play();
			qvl::hand_stop_signals_to(on_stop_signal, &player);
			gtk_main();
			qvl::release_stop_signals();

			player.on_change = nullptr;
			gtk_widget_destroy(window);
			status = player.exit_status();
		}
	}
	qvl::unload_vis_plugin(vp);
	return status;
}
