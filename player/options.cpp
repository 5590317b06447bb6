// SPDX-License-Identifier: GPL-2.0-or-later
// The player's command line (see options.h).
#include "options.h"

#include "cli.h"
#include "output_file.h"
#include "video_size.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#ifndef QVL_VERSION
#define QVL_VERSION "unknown"
#endif

namespace qvl {

namespace {

// Players show few videos faster than this; a phone's slow motion is made
// at 240 frames a second.
constexpr int most_video_rate = 240;
// Processes drawing one video: past the cores of a large desktop they only
// wait on each other.
constexpr int most_jobs = 16;
// The most the player keeps of what was played (TrackWindow::kept_frames)
// covers this at the rates of music, with a sink that holds half a second.
constexpr int most_delay_ms = 2000;

// What GLib's parser writes into.
struct Given {
	gchar *plugin = nullptr;
	gchar *screenshot = nullptr;
	gchar *video = nullptr;
	gchar *video_size = nullptr;
	~Given()
	{
		for (gchar *text : {plugin, screenshot, video, video_size})
			g_free(text);
	}
	gboolean no_audio = FALSE, version = FALSE, capture = FALSE, force = FALSE, recursive = FALSE;
	gint rate = PlayerOptions{}.rate;
	gint delay = 0;
	gint jobs = G_MININT; // not given
	gint64 frames = 0;
	std::vector<std::string> files;
};

// False with `status` set when GLib refused the line or it asked for the
// version.
bool read_line(int &argc, char **&argv, Given &g, int &status)
{
	GOptionEntry entries[] = {
		{"plugin", 0, 0, G_OPTION_ARG_FILENAME, &g.plugin, "The visualization plug-in to load", "PATH"},
		{"capture", 0, 0, G_OPTION_ARG_NONE, &g.capture,
		 "Show what the desktop plays: record SOURCE, or else the default output's monitor, "
		 "from the PulseAudio or PipeWire sound server", nullptr},
		{"recursive", 'r', 0, G_OPTION_ARG_NONE, &g.recursive,
		 "Play the audio files of a folder's subfolders too, each subfolder in its place among the files",
		 nullptr},
		{"no-audio", 0, 0, G_OPTION_ARG_NONE, &g.no_audio, "Play silently, paced by the clock", nullptr},
		{"delay", 0, 0, G_OPTION_ARG_INT, &g.delay,
		 "Show the picture MS milliseconds later than the sound server says the sound is heard, for a "
		 "speaker or headset that holds more than it reports (0 to 2000; default 0)", "MS"},
		{"rate", 0, 0, G_OPTION_ARG_INT, &g.rate, "Spectrum deliveries per second (1 to 1000; default 60)", "N"},
		{"frames", 0, 0, G_OPTION_ARG_INT64, &g.frames,
		 "Quit after N deliveries (0, the default: no limit; a video then holds the whole track)", "N"},
		{"screenshot", 0, 0, G_OPTION_ARG_FILENAME, &g.screenshot, "At quit, save the plug-in's last frame as PNG",
		 "FILE.png"},
		{"video", 0, 0, G_OPTION_ARG_FILENAME, &g.video,
		 "Render the track (or --frames) into a video, .mp4, .mkv or .webm, as fast as it draws; "
		 "of several, one video with a chapter for each", "OUT"},
		{"video-size", 0, 0, G_OPTION_ARG_STRING, &g.video_size,
		 "Draw the video (or, with --frames, the --screenshot) at this size, as 1280x720 or 1920x1080, "
		 "the 4:3 picture centred between black bars (default: the plug-in's own 640x480)", "WxH"},
		{"jobs", 'j', 0, G_OPTION_ARG_INT, &g.jobs,
		 "Draw the video in N processes at once (1 to 16; default: as many as the machine's cores make "
		 "worth it, with the plug-in of --plugin one)", "N"},
		{"force", 0, 0, G_OPTION_ARG_NONE, &g.force, "Replace OUT or the --screenshot file also when it is read-only",
		 nullptr},
		{"version", 0, 0, G_OPTION_ARG_NONE, &g.version, "Print the version and quit", nullptr},
		{nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
	};
	GOptionContext *context = g_option_context_new("[FILE | FOLDER | PLAYLIST.m3u ... | --capture [SOURCE]]");
	g_option_context_set_summary(context,
		"Plays FILE (M4A, MP3, FLAC, Ogg Vorbis, Opus, WMA, WAV, the sound of a\n"
		"film: whatever FFmpeg reads), or a built-in demo piece without one,\n"
		"and shows it through a visualization plug-in (Quorvale by default).\n"
		"With --capture it shows, and never plays, what the desktop's sound\n"
		"server records.\n"
		"\n"
		"Several files, folders and .m3u or .m3u8 playlists play one after\n"
		"the other with no gap: a folder's audio files in name order (track 2\n"
		"before track 10), a playlist's names relative to its own folder.\n"
		"A file that does not play is said and skipped, and the run then\n"
		"ends with status 1.");
	g_option_context_add_main_entries(context, entries, nullptr);
	g_option_context_add_group(context, gtk_get_option_group(FALSE));
	GError *error = nullptr;
	bool parsed = g_option_context_parse(context, &argc, &argv, &error);
	g_option_context_free(context);
	if (!parsed) {
		status = fail(std::string(error->message) + " (see --help)", 2);
		g_error_free(error);
		return false;
	}
	if (g.version) {
		std::printf("qvl-player %s\n", QVL_VERSION);
		status = 0;
		return false;
	}
	// GLib leaves a "--" among the arguments when something follows it.
	g.files.assign(argv + 1, argv + argc);
	if (!g.files.empty() && g.files[0] == "--")
		g.files.erase(g.files.begin());
	return true;
}

// The refusals of what the line asks, in one line each; empty: none.
std::string refusal(const Given &g, Options &o)
{
	if (g.capture && g.files.size() > 1)
		return "--capture and a file exclude each other: " + g.files[1] + " (see --help)";
	if (g.recursive && g.capture)
		return "--recursive is for folders to play, not --capture";
	if (g.rate < 1 || g.rate > 1000)
		return "--rate must be 1 to 1000 deliveries per second";
	if (g.video && g.rate > most_video_rate)
		return "--video takes at most " + std::to_string(most_video_rate) +
		       " frames per second (--rate), more than players show";
	if (g.frames < 0)
		return "--frames must not be negative";
	if (g.jobs != G_MININT && (g.jobs < 1 || g.jobs > most_jobs))
		return "--jobs must be 1 to " + std::to_string(most_jobs);
	if (g.jobs != G_MININT && !g.video)
		return "--jobs is for --video: a live run draws as the sound plays";
	if (g.delay < 0 || g.delay > most_delay_ms)
		return "--delay must be 0 to " + std::to_string(most_delay_ms) + " milliseconds";
	if (g.delay && g.video)
		return "--delay is for what is heard live; a video's sound and picture are in step by themselves";
	if (g.delay && g.no_audio)
		return "--delay is for what is heard; with --no-audio nothing is";
	if (g.screenshot && !*g.screenshot)
		return "--screenshot needs a file name (see --help)";
	for (const std::string &file : g.files)
		if (g.screenshot && !g.capture && same_file(g.screenshot, file))
			return std::string("--screenshot ") + g.screenshot + " is the file to play (see --help)";
	// The player's own window stays as the plug-in makes it: a size means
	// something only for what is made unattended, at that size.
	std::string error;
	if (g.video_size && !parse_video_size(g.video_size, o.size, error))
		return error;
	if (g.video_size && !g.video && !(g.frames > 0 && g.screenshot))
		return "--video-size needs --video, or --frames with --screenshot; the window shown is the plug-in's own";
	if (g.video && g.capture)
		return "--video needs a track: live input has no end";
	if (g.video && !video_options_ok(o.offline, error))
		return error;
	return "";
}

} // namespace

bool parse_options(int &argc, char **&argv, Options &o, int &status)
{
	Given g;
	if (!read_line(argc, argv, g, status))
		return false;

	o.plugin = g.plugin ? g.plugin : "";
	o.files = g.files;
	o.capture = g.capture;
	o.recursive = g.recursive;
	o.sound = !g.no_audio;
	o.delay_ms = g.delay;
	o.video = g.video != nullptr;

	o.live.rate = g.rate;
	o.live.frames = long(g.frames);
	o.live.screenshot = g.screenshot ? g.screenshot : "";
	o.live.replace_read_only = g.force;
	o.live.track = o.files.empty() ? "" : o.files[0];

	o.offline.path = g.video ? g.video : "";
	o.offline.input = o.files.size() == 1 ? o.files[0] : "";
	o.offline.rate = g.rate;
	o.offline.frames = long(g.frames);
	o.offline.sound = o.sound;
	o.offline.screenshot = o.live.screenshot;
	o.offline.replace_read_only = g.force;
	// Another plug-in may keep what it draws from in OpenGL (a picture fed
	// back, objects made at its first frame), which the workers' unseen
	// deliveries would not make: it is drawn in one process unless asked.
	o.offline.jobs = g.jobs != G_MININT ? g.jobs : g.plugin ? 1 : 0;

	std::string error = refusal(g, o);
	if (!error.empty()) {
		status = fail(error, 2);
		return false;
	}
	// Said before the run rather than after it: the picture is saved only
	// at the end.
	if (g.screenshot) {
		OutputFile probe;
		if (!probe.open(g.screenshot, g.force, "cannot save the picture", error)) {
			status = fail(error);
			return false;
		}
	}
	return true;
}

} // namespace qvl
