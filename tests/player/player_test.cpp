// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player run as a user runs it: a child process on the test display,
// unattended (--frames, --screenshot), with the real plug-in or a spy
// plug-in that records every spectrum it is handed.
#include "encoded_sound.h"
#include "player_run.h"
#include "support.h"

#include <algorithm>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string player = QVL_PLAYER;

// A stereo 16-bit WAV at 44.1 kHz; `sample` gives left and right at t.
std::string write_wav(const std::string &name, double seconds,
                      const std::function<std::pair<double, double>(double)> &sample)
{
	const int rate = 44100;
	std::string path = qvltest::temp_dir() + "/" + name;
	const int frames = int(seconds * rate);
	std::vector<float> data(size_t(frames) * 2);
	for (int i = 0; i < frames; i++) {
		auto [l, r] = sample(double(i) / rate);
		data[2 * size_t(i)] = float(l);
		data[2 * size_t(i) + 1] = float(r);
	}
	return qvltest::write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, data) ? path : "";
}

std::pair<double, double> both(double x) { return {x, x}; }

// Sounds for the pictures. The low note is A1 (55 Hz), the lowest band.
std::pair<double, double> silence(double) { return {0, 0}; }
std::pair<double, double> low_note(double t) { return both(0.8 * std::sin(2 * M_PI * 55 * t)); }
std::pair<double, double> music(double t)
{
	double x = 0;
	for (double hz : {110.0, 220.0, 277.2, 329.6, 880.0, 1760.0, 3520.0})
		x += 0.1 * std::sin(2 * M_PI * hz * t);
	// A noise burst every quarter second, decaying: percussion.
	double beat = std::fmod(t, 0.25);
	x += 0.05 * std::exp(-beat / 0.05) * (g_random_double() * 2 - 1);
	return both(x);
}

using qvltest::Area;
using qvltest::Picture;
using qvltest::read_png;

// The lit water and sky are blue to white, never redder than they are
// blue; the terrain in the default colour is sand (qvltest::is_terrain).
bool water_or_sky(const unsigned char *p) { return p[2] >= p[0] && p[2] > 60; }
// The horizon lies about 190 rows from the top of the 640x480 window; high
// hills at the sides reach into the sky, not in the middle.
constexpr Area sky{213, 0, 427, 150};
constexpr Area ground{0, 200, 640, 480};
constexpr Area ground_left{0, 200, 213, 480}, ground_middle{213, 200, 427, 480},
	ground_right{427, 200, 640, 480};

int area(Area a) { return (a.right - a.left) * (a.bottom - a.top); }

using qvltest::Args;
using qvltest::BadCase;

class Player : public qvltest::PlayerTest {
protected:
	// The player started in the background, its output to `log`.
	pid_t start(std::vector<std::string> args, qvltest::Env env = {}, const std::string &log = "/dev/null")
	{
		args.insert(args.begin(), player);
		env.push_back({"HOME", home});
		return qvltest::spawn(args, env, log);
	}

	// The wait status of a started player once it ends by itself; one that
	// does not within 30 s is a failure, and is killed.
	static int ended(pid_t pid)
	{
		int status = -1;
		EXPECT_TRUE(qvltest::poll_until(30, [&] { return waitpid(pid, &status, WNOHANG) == pid; }));
		if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
		return status;
	}
};

// ---------------------------------------------------------------------------
// Pictures of the last frame of an unattended run with the real plug-in.

struct PictureCase {
	const char *name;
	std::pair<double, double> (*sound)(double); // null: the built-in demo
	enum { none, anywhere, outer } terrain;
};

std::ostream &operator<<(std::ostream &o, const PictureCase &c)
{
	static const char *kinds[] = {"no terrain", "terrain", "terrain at the outer columns only"};
	return o << c.name << " -> " << kinds[c.terrain];
}

class Pictures : public Player, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(Pictures, LastFrame)
{
	const PictureCase &c = GetParam();
	std::vector<std::string> args = {"--no-audio", "--frames", "180", "--screenshot", qvltest::temp_dir() + "/" + c.name + ".png"};
	if (c.sound) {
		// Longer than the 180 deliveries, also when a loaded machine
		// makes the player skip some.
		std::string wav = write_wav(std::string(c.name) + ".wav", 10, c.sound);
		ASSERT_FALSE(wav.empty());
		args.push_back(wav);
	}
	qvltest::Run run = play(args);
	ASSERT_EQ(run.status, 0) << "stderr: " << run.err << "\nstdout: " << run.out;
	EXPECT_EQ(run.err, "");

	Picture p;
	ASSERT_TRUE(read_png(args[4], p)) << args[4];
	ASSERT_EQ(p.width, 640);
	ASSERT_EQ(p.height, 480);
	EXPECT_GT(qvltest::count_pixels(p, sky, water_or_sky), area(sky) * 9 / 10) << "sky";
	EXPECT_GT(qvltest::count_pixels(p, ground, water_or_sky), area(ground) / 10) << "water";

	int left = qvltest::terrain_pixels(p, ground_left), middle = qvltest::terrain_pixels(p, ground_middle),
	    right = qvltest::terrain_pixels(p, ground_right);
	SCOPED_TRACE("terrain pixels left " + std::to_string(left) + ", middle " + std::to_string(middle) +
	             ", right " + std::to_string(right));
	switch (c.terrain) {
	case PictureCase::none:
		EXPECT_EQ(left + middle + right, 0);
		EXPECT_EQ(qvltest::terrain_pixels(p, sky), 0);
		break;
	case PictureCase::anywhere:
		EXPECT_GT(left + middle + right, area(ground) / 50);
		break;
	case PictureCase::outer:
		// Mode 0 lays the lowest bands at both outer columns; hills
		// there show at both sides of the picture, none in the middle.
		EXPECT_GT(left, area(ground_left) / 50);
		EXPECT_GT(right, area(ground_right) / 50);
		EXPECT_LT(middle, (left + right) / 50);
		break;
	}
}

INSTANTIATE_TEST_SUITE_P(Runs, Pictures, ::testing::Values(
	PictureCase{"demo", nullptr, PictureCase::anywhere},
	PictureCase{"music", music, PictureCase::anywhere},
	PictureCase{"silence", silence, PictureCase::none},
	PictureCase{"low_note", low_note, PictureCase::outer}),
	[](const ::testing::TestParamInfo<PictureCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Bad input: one line on standard error that names what is wrong, a
// non-zero status, and nothing half-done (no window, no picture).

std::string text_file()
{
	std::string path = qvltest::temp_dir() + "/notes.wav";
	qvltest::write_file(path, "these are not sounds\n");
	return path;
}

// Named as music is, with no music in it.
std::string text_as_m4a()
{
	std::string path = qvltest::temp_dir() + "/notes.m4a";
	qvltest::write_file(path, "these are not sounds either\n");
	return path;
}

std::string film_without_sound()
{
	std::string path = qvltest::temp_dir() + "/silent film.mp4", error;
	qvltest::EncodedSound film("mp4", "aac");
	film.sound_streams = 0;
	film.picture = true;
	return qvltest::write_encoded(path, film, error) ? path : error;
}

std::string wav_header_only()
{
	std::string whole = qvltest::read_file(write_wav("whole.wav", 1, music));
	std::string path = qvltest::temp_dir() + "/header.wav";
	qvltest::write_file(path, whole.substr(0, 30));
	return path;
}

// A new empty folder of its own, outside the test's own private one.
std::string fresh_dir()
{
	gchar *made = g_dir_make_tmp("qvl-dir-XXXXXX", nullptr);
	std::string dir = made ? made : "";
	g_free(made);
	return dir;
}

std::string music_file()
{
	return write_wav("music.wav", 1, music);
}

std::string music_link()
{
	std::string link = qvltest::temp_dir() + "/music.png";
	g_unlink(link.c_str());
	return symlink((qvltest::temp_dir() + "/music.wav").c_str(), link.c_str()) == 0 ? link : "";
}

std::string empty_file()
{
	std::string path = qvltest::temp_dir() + "/empty.wav";
	qvltest::write_file(path, "");
	return path;
}

class BadInput : public Player, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, OneLineAndAStatus)
{
	const BadCase &c = GetParam();
	std::string shot = qvltest::temp_dir() + "/" + c.name + ".png";
	qvltest::expect_bad_run(c, qvltest::temp_dir() + "/" + c.name, music_file(), [&](const Args &case_args) {
		Args args = {"--no-audio", "--frames", "10", "--screenshot", shot};
		args.insert(args.end(), case_args.begin(), case_args.end());
		return play(args, c.env);
	});
	EXPECT_FALSE(g_file_test(shot.c_str(), G_FILE_TEST_EXISTS)) << "a picture was saved";
}

// The user's file made read-only, or a link to `to` made in its place.
std::string read_only(const std::string &path, const std::string &text)
{
	qvltest::write_file(path, text);
	chmod(path.c_str(), 0444);
	return path;
}

std::string link_to(const std::string &to, const std::string &link)
{
	g_unlink(link.c_str());
	return symlink(to.c_str(), link.c_str()) == 0 ? link : "link failed";
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::Values(
	BadCase{"missing_file", [](const std::string &, const std::string &) { return Args{"/nonexistent/song.wav"}; }, 1,
	        "/nonexistent/song.wav: cannot play: No such file or directory"},
	BadCase{"text_file", [](const std::string &, const std::string &) { return Args{text_file()}; }, 1,
	        "notes.wav: cannot play: not audio that FFmpeg reads (Invalid data found when processing input)"},
	BadCase{"text_as_m4a", [](const std::string &, const std::string &) { return Args{text_as_m4a()}; }, 1,
	        "notes.m4a: cannot play: not audio that FFmpeg reads (Invalid data found when processing input)"},
	BadCase{"film_without_sound", [](const std::string &, const std::string &) { return Args{film_without_sound()}; }, 1,
	        "silent film.mp4: cannot play: it holds no audio"},
	BadCase{"picture", [](const std::string &, const std::string &) { return Args{QVL_PICTURE}; }, 1,
	        "screenshot.png: cannot play: it holds no audio"},
	BadCase{"header_only", [](const std::string &, const std::string &) { return Args{wav_header_only()}; }, 1,
	        "header.wav: cannot play: not audio that FFmpeg reads (Invalid data found when processing input)"},
	BadCase{"empty_file", [](const std::string &, const std::string &) { return Args{empty_file()}; }, 1,
	        "empty.wav: cannot play: the file is empty"},
	// Several names: any that is not there, a folder without audio files,
	// a playlist that names none, all before any window.
	BadCase{"one_of_two_missing", [](const std::string &, const std::string &track) { return Args{track, "b.wav"}; }, 1,
	        "b.wav: cannot play: No such file or directory"},
	BadCase{"empty_folder", [](const std::string &dir, const std::string &) {
		std::string empty = dir + "/empty";
		g_mkdir(empty.c_str(), 0700);
		return Args{empty};
	}, 1, "empty: cannot play: no audio files in the folder"},
	BadCase{"empty_playlist", [](const std::string &dir, const std::string &track) {
		qvltest::write_file(dir + "/none.m3u", "#EXTM3U\n# nothing yet\n");
		return Args{track, dir + "/none.m3u"};
	}, 1, "none.m3u: cannot play: the playlist names no file that is there"},
	BadCase{"recursive_capture", [](const std::string &, const std::string &) { return Args{"--capture", "--recursive"}; }, 2,
	        "--recursive is for folders to play, not --capture"},
	BadCase{"nothing_plays", [](const std::string &, const std::string &) { return Args{text_file(), text_file()}; }, 1,
	        "notes.wav: cannot play: not audio"},
	BadCase{"capture_and_file", [](const std::string &, const std::string &) { return Args{"--capture", "desk.monitor", "b.wav"}; }, 2,
	        "--capture and a file exclude each other: b.wav"},
	BadCase{"screenshot_unnamed", [](const std::string &, const std::string &) { return Args{"--screenshot", ""}; }, 2,
	        "--screenshot needs a file name"},
	// Another name for the file played, found by what it is, not by how
	// it is spelt; the music is left as it was.
	BadCase{"screenshot_is_the_file", [](const std::string &, const std::string &) { return Args{"--screenshot", music_link(), music_file()}; }, 2,
	        "is the file to play"},
	BadCase{"bad_option", [](const std::string &, const std::string &) { return Args{"--loud"}; }, 2,
	        "Unknown option --loud"},
	// After "--" a name that starts with a dash is a file.
	BadCase{"dash_file", [](const std::string &, const std::string &) { return Args{"--", "-x"}; }, 1,
	        "-x: cannot play: No such file or directory"},
	BadCase{"rate_zero", [](const std::string &, const std::string &) { return Args{"--rate", "0"}; }, 2,
	        "--rate must be 1 to 1000"},
	BadCase{"jobs_zero", [](const std::string &dir, const std::string &) {
		return Args{"--jobs", "0", "--video", dir + "/out.mp4"}; }, 2, "--jobs must be 1 to 16"},
	BadCase{"jobs_negative", [](const std::string &dir, const std::string &) {
		return Args{"--jobs", "-1", "--video", dir + "/out.mp4"}; }, 2, "--jobs must be 1 to 16"},
	BadCase{"jobs_too_many", [](const std::string &dir, const std::string &) {
		return Args{"--jobs", "17", "--video", dir + "/out.mp4"}; }, 2, "--jobs must be 1 to 16"},
	BadCase{"jobs_live", [](const std::string &, const std::string &) { return Args{"--jobs", "2"}; }, 2,
	        "--jobs is for --video"},
	BadCase{"rate_not_a_number", [](const std::string &, const std::string &) { return Args{"--rate", "fast"}; }, 2,
	        "Cannot parse integer value"},
	BadCase{"delay_too_long", [](const std::string &, const std::string &) { return Args{"--delay", "2500"}; }, 2,
	        "--delay must be 0 to 2000 milliseconds"},
	BadCase{"delay_negative", [](const std::string &, const std::string &) { return Args{"--delay", "-5"}; }, 2,
	        "--delay must be 0 to 2000 milliseconds"},
	BadCase{"delay_in_a_video", [](const std::string &dir, const std::string &) {
		return Args{"--delay", "100", "--video", dir + "/out.mp4"}; }, 2,
	        "--delay is for what is heard live"},
	BadCase{"delay_without_sound", [](const std::string &, const std::string &) { return Args{"--delay", "100", "--no-audio"}; }, 2,
	        "with --no-audio nothing is"},
	BadCase{"plugin_missing", [](const std::string &, const std::string &) { return Args{"--plugin", "/nonexistent/libvis.so"}; }, 1,
	        "/nonexistent/libvis.so: no such file"},
	BadCase{"plugin_text", [](const std::string &, const std::string &) { return Args{"--plugin", text_file()}; }, 1,
	        "notes.wav: cannot load"},
	BadCase{"plugin_without_entry", [](const std::string &, const std::string &) { return Args{"--plugin", QVL_LIBXMMS}; }, 1,
	        "not a visualization plug-in (no get_vplugin_info)"},
	BadCase{"plugin_without_record", [](const std::string &, const std::string &) { return Args{"--plugin", QVL_SPY_PLUGIN}; }, 1,
	        "get_vplugin_info returned no record", "", {{"QVL_SPY_NO_RECORD", "1"}}},
	// A picture the user made read-only is kept, also through a link;
	// what a link leads to that is no regular file is never replaced.
	// Said before the run, not after it.
	BadCase{"screenshot_read_only", [](const std::string &folder, const std::string &) {
		return Args{"--screenshot", read_only(folder + "/kept.png", "an older picture")}; }, 1,
		"kept.png: cannot save the picture: Permission denied"},
	BadCase{"screenshot_link_to_read_only", [](const std::string &folder, const std::string &) {
		read_only(folder + "/kept.png", "an older picture");
		return Args{"--screenshot", link_to("kept.png", folder + "/link.png")}; }, 1,
		"link.png: cannot save the picture: Permission denied"},
	BadCase{"screenshot_link_to_a_fifo", [](const std::string &folder, const std::string &) {
		mkfifo((folder + "/pipe").c_str(), 0644);
		return Args{"--screenshot", link_to("pipe", folder + "/pipe.png")}; }, 1,
		"pipe.png: cannot save the picture: it is not a regular file"}),
	qvltest::case_name);

// The display the user names is the whole run's: with DISPLAY unset,
// --display reaches the plug-in's SDL too, which draws there (not on a
// text-mode driver, not off the screen).
TEST_F(Player, DisplayOptionIsTheWholeRuns)
{
	qvltest::Xvfb server;
	ASSERT_TRUE(server.ok());
	const std::string shot = qvltest::temp_dir() + "/display.png";
	qvltest::Run run = play({"--display", server.display(), "--no-audio", "--frames", "30", "--screenshot", shot,
	                         write_wav("display.wav", 5, music)},
	                        {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
	ASSERT_EQ(run.status, 0) << "stderr: " << run.err << "\nstdout: " << run.out;
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.out, "");
	Picture p;
	ASSERT_TRUE(read_png(shot, p)) << shot;
	EXPECT_GT(qvltest::count_pixels(p, sky, water_or_sky), area(sky) * 9 / 10) << "sky";
}

// A display that cannot be opened is named as the user named it; the hint
// to look at DISPLAY only where DISPLAY named it, or nothing did.
struct DisplayCase {
	const char *name;
	Args args;
	qvltest::Env env;
	const char *line;
};

std::ostream &operator<<(std::ostream &o, const DisplayCase &c)
{
	return o << c.name << " -> \"" << c.line << "\"";
}

class NoSuchDisplay : public Player, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(NoSuchDisplay, NamedInOneLine)
{
	const DisplayCase &c = GetParam();
	Args args = c.args;
	args.insert(args.end(), {"--no-audio", "--frames", "3"});
	qvltest::Run run = play(args, c.env);
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, std::string("qvl-player: ") + c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(Names, NoSuchDisplay, ::testing::Values(
	DisplayCase{"option", {"--display", ":419"}, {{"DISPLAY", std::nullopt}}, "cannot open the display :419"},
	DisplayCase{"option_over_variable", {"--display", ":419"}, {{"DISPLAY", ":418"}}, "cannot open the display :419"},
	DisplayCase{"variable", {}, {{"DISPLAY", ":419"}}, "cannot open the display :419 (is DISPLAY set?)"},
	DisplayCase{"none", {}, {{"DISPLAY", std::nullopt}}, "cannot open the display (is DISPLAY set?)"}),
	[](const ::testing::TestParamInfo<DisplayCase> &i) { return std::string(i.param.name); });

// A display without OpenGL: the plug-in says so in its one line on standard
// output and stays inert; the player goes on (a plug-in that cannot start
// is no reason to stop the music), and only a screenshot asked for fails.
TEST_F(Player, PluginThatCannotStart)
{
	qvltest::Xvfb no_glx({"-extension", "GLX"});
	ASSERT_TRUE(no_glx.ok());
	std::string shot = qvltest::temp_dir() + "/no_glx.png";
	qvltest::Run plain = play({"--no-audio", "--frames", "10"}, {{"DISPLAY", no_glx.display()}});
	EXPECT_EQ(plain.status, 0) << plain.err;
	EXPECT_EQ(plain.out, "Could not set OpenGL video mode\n");
	qvltest::Run with_shot = play({"--no-audio", "--frames", "10", "--screenshot", shot},
	                              {{"DISPLAY", no_glx.display()}});
	EXPECT_EQ(with_shot.status, 1);
	EXPECT_EQ(with_shot.err, "qvl-player: " + shot + ": no frame to save: the plug-in drew none\n");
	EXPECT_FALSE(g_file_test(shot.c_str(), G_FILE_TEST_EXISTS));
}

// A file the user may not read: said as such, not as "not audio". Root
// reads any file, so the player runs as "nobody" there.
TEST_F(Player, FileWithoutReadPermission)
{
	std::string dir = fresh_dir();
	ASSERT_FALSE(dir.empty());
	std::string wav = dir + "/locked.wav";
	ASSERT_EQ(rename(write_wav("locked.wav", 1, music).c_str(), wav.c_str()), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	ASSERT_EQ(chmod(wav.c_str(), 0200), 0);
	std::vector<std::string> args = {player, "--no-audio", "--frames", "5", wav};
	if (geteuid() == 0)
		args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
	qvltest::Run run = qvltest::run_program(args, {{"HOME", "/nonexistent"}});
	EXPECT_EQ(run.status, 1) << run.err;
	EXPECT_EQ(run.err, "qvl-player: " + wav + ": cannot play: Permission denied\n");
}

// A name that is not UTF-8 (Latin-1 here) plays, and GTK and Pango are
// never handed it: nothing but the run's own lines on standard error.
TEST_F(Player, Latin1FileName)
{
	std::string wav = write_wav("caf\xe9.wav", 1, music);
	ASSERT_FALSE(wav.empty());
	qvltest::Run run = play({"--no-audio", "--frames", "5", wav});
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err, "");
}

// A save that fails (here the file size limit a full disk stands for)
// leaves the picture that was there, and no half-written file beside it.
TEST_F(Player, FailedScreenshotKeepsTheOldOne)
{
	std::string dir = fresh_dir();
	ASSERT_FALSE(dir.empty());
	std::string shot = dir + "/frame.png";
	qvltest::write_file(shot, "the old picture");
	// A size limit of 8 blocks (4 KiB in sh's blocks of 512 bytes), far
	// below a frame's PNG; a write past it fails with EFBIG, since the
	// player ignores SIGXFSZ.
	qvltest::Run run = qvltest::run_program(
		{"/bin/sh", "-c", "ulimit -f 8; exec \"$@\"", "sh", player, "--no-audio", "--frames", "10",
		 "--screenshot", shot},
		{{"HOME", home}});
	EXPECT_EQ(run.status, 1) << run.err;
	EXPECT_NE(run.err.find("qvl-player: " + shot + ": cannot save the picture: "), std::string::npos) << run.err;
	EXPECT_EQ(qvltest::read_file(shot), "the old picture");
	EXPECT_EQ(qvltest::dir_entries(dir), std::vector<std::string>{"frame.png"});
}

// A signal ends the run as the user's quit does: the last frame saved, the
// plug-in switched off, and the status that says which signal ended it.
class Signals : public Player, public ::testing::WithParamInterface<int> {};

TEST_P(Signals, EndTheRunCleanly)
{
	const int signal = GetParam();
	// An X server of its own: with no window manager, every program's
	// windows open at the top left, and another one's over the plug-in's
	// would pass for its frame.
	qvltest::Xvfb x;
	ASSERT_TRUE(x.ok());
	const char *display = x.display().c_str();
	std::string shot = qvltest::temp_dir() + "/signal" + std::to_string(signal) + ".png";
	g_unlink(shot.c_str());
	pid_t pid = start({"--no-audio", "--screenshot", shot}, {{"DISPLAY", x.display()}});
	ASSERT_GT(pid, 0);
	// A frame is on the plug-in's window (the water, low at its right,
	// clear of the control window) before the signal is sent.
	bool drawn = qvltest::poll_until(30, [&] { return qvltest::window_shows_at(display, pid, "Quorvale", 600, 440); });
	kill(pid, signal);
	int status = ended(pid);
	ASSERT_TRUE(drawn) << "no frame reached the plug-in's window";
	ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
	EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
	Picture p;
	ASSERT_TRUE(read_png(shot, p)) << shot;
	EXPECT_EQ(p.width, 640);
	EXPECT_GT(qvltest::count_pixels(p, sky, water_or_sky), area(sky) * 9 / 10) << "sky";
}

INSTANTIATE_TEST_SUITE_P(Stop, Signals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
	[](const ::testing::TestParamInfo<int> &i) { return std::string(sigabbrev_np(i.param)); });

// Which signals the running player catches and ignores, as the kernel
// shows them: every signal that would end it is caught, so that it can
// remove what it leaves unfinished, but one its parent ignored stays
// ignored (catching it would make it end the run); SIGXFSZ and SIGPIPE
// are ignored, so that the write fails and says why.
TEST_F(Player, CaughtAndIgnoredSignals)
{
	pid_t pid = qvltest::spawn({"/bin/sh", "-c", "trap '' USR1; exec \"$@\"", "sh", player, "--no-audio"},
	                           {{"HOME", home}});
	ASSERT_GT(pid, 0);
	auto mask = [&](const char *field) {
		std::string status = qvltest::read_file("/proc/" + std::to_string(pid) + "/status");
		size_t at = status.find(std::string(field) + ":");
		return at == std::string::npos ? 0ull : std::stoull(status.substr(at + std::strlen(field) + 1), nullptr, 16);
	};
	auto has = [](unsigned long long set, int signal) { return (set >> (signal - 1)) & 1; };
	// Caught from main's first line, one signal after another: the masks
	// are read once the last of them is in place.
	const int to_catch[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR2, SIGALRM, SIGPWR, SIGRTMIN, SIGRTMAX};
	const int to_ignore[] = {SIGUSR1, SIGXFSZ, SIGPIPE};
	unsigned long long caught = 0, ignored = 0;
	qvltest::poll_until(30, [&] {
		caught = mask("SigCgt");
		ignored = mask("SigIgn");
		return std::all_of(std::begin(to_catch), std::end(to_catch), [&](int s) { return has(caught, s); }) &&
		       std::all_of(std::begin(to_ignore), std::end(to_ignore), [&](int s) { return has(ignored, s); });
	});
	for (int signal : to_catch)
		EXPECT_TRUE(has(caught, signal)) << "signal " << signal << " not caught";
	for (int signal : to_ignore)
		EXPECT_TRUE(has(ignored, signal)) << "signal " << signal << " not ignored";
	kill(pid, SIGTERM);
	int status = ended(pid);
	ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
	EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// The X server going away mid-run ends the player at once, in one line and
// with a status that says the run failed: every thread on the server learns
// of it together, and only one may end the program.
TEST_F(Player, XServerGoneEndsTheRun)
{
	auto x = std::make_unique<qvltest::Xvfb>();
	ASSERT_TRUE(x->ok());
	const std::string display = x->display();
	std::string log = qvltest::temp_dir() + "/x-gone.log";
	g_unlink(log.c_str());
	pid_t pid = start({"--no-audio"}, {{"DISPLAY", display}}, log);
	ASSERT_GT(pid, 0);
	bool drawn = qvltest::poll_until(30, [&] { return qvltest::window_shows_at(display.c_str(), pid, "Quorvale", 600, 440); });
	x.reset();
	int status = ended(pid);
	ASSERT_TRUE(drawn) << "no frame reached the plug-in's window";
	ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "still running")
	                               << "\n" << qvltest::read_file(log);
	EXPECT_EQ(WEXITSTATUS(status), 1);
	EXPECT_EQ(qvltest::read_file(log), "qvl-player: lost the X server " + display + "\n");
}

// A start-up that blocks (here opening a FIFO no one writes to, as a
// decoder would read from one) is still ended by a signal, at once.
TEST_F(Player, SignalEndsABlockedStartUp)
{
	std::string fifo = qvltest::temp_dir() + "/stuck.wav";
	g_unlink(fifo.c_str());
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	pid_t pid = start({"--no-audio", fifo});
	ASSERT_GT(pid, 0);
	// Blocked in the open, waiting for a writer.
	EXPECT_TRUE(qvltest::poll_until(30, [&] {
		return qvltest::read_file("/proc/" + std::to_string(pid) + "/wchan") == "wait_for_partner";
	}));
	kill(pid, SIGTERM);
	int status = ended(pid);
	ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
	EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// Installed under any prefix (here through DESTDIR), the player finds the
// plug-in installed with it, and the plug-in its companion library.
TEST_F(Player, InstalledFindsItsOwnPlugin)
{
	std::string root = qvltest::temp_dir() + "/destdir";
	qvltest::Run install = qvltest::run_program({CMAKE_COMMAND, "--install", QVL_BUILD_DIR}, {{"DESTDIR", root}});
	ASSERT_EQ(install.status, 0) << install.err;
	std::string installed_player = root + QVL_INSTALL_BINDIR + "/qvl-player";
	std::string installed_plugin = root + QVL_INSTALL_PLUGIN;
	ASSERT_TRUE(g_file_test(installed_plugin.c_str(), G_FILE_TEST_EXISTS)) << installed_plugin;

	qvltest::Run run = qvltest::run_program({installed_player, "--no-audio", "--frames", "5"}, {{"HOME", home}});
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err, "");

	// Without it the player names the one place left to look.
	g_unlink(installed_plugin.c_str());
	if (g_file_test(QVL_INSTALL_PLUGIN, G_FILE_TEST_EXISTS))
		GTEST_SKIP() << "a Quorvale is installed at " << QVL_INSTALL_PLUGIN << " on this machine";
	run = qvltest::run_program({installed_player, "--no-audio", "--frames", "5"}, {{"HOME", home}});
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, std::string("qvl-player: ") + QVL_INSTALL_PLUGIN + ": no such file\n");
}

TEST_F(Player, HelpAndVersion)
{
	qvltest::Run help = play({"--help"});
	EXPECT_EQ(help.status, 0);
	for (const char *option : {"--plugin", "--no-audio", "--rate", "--frames", "--screenshot", "--version"})
		EXPECT_NE(help.out.find(option), std::string::npos) << option;
	qvltest::Run version = play({"--version"});
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.out, "qvl-player " QVL_VERSION "\n");
	EXPECT_NE(help.out.find("Quit after N deliveries (0, the default: no limit; a "
	                        "video then holds the whole track)"), std::string::npos) << help.out;
	EXPECT_NE(help.out.find("--force"), std::string::npos);
	// What cannot be written is a failure, as in every tool that prints.
	for (const char *option : {"--version", "--help"}) {
		qvltest::Run full = qvltest::run_program({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", player, option},
		                                         {{"HOME", home}});
		EXPECT_EQ(full.status, 1) << option;
		EXPECT_EQ(full.err, "qvl-player: write error: No space left on device\n") << option;
	}
}

// A file cut short while it plays (its header promises more than is
// there): the run ends where the sound does, says so in one line, and an
// unattended run fails. By the clock and through a sound device alike;
// also a file cut while it was being played, as a download stopped or a
// disk that filled would leave it.
struct CutCase {
	const char *name;
	bool sound_device;    // through SDL's disk driver, else --no-audio
	bool cut_while_playing; // a 30 s WAV cut to 50 KB once it plays
	bool wav = false;     // a 10 s WAV cut to a third before it opens, else such a FLAC
};

// A WAV whose header promises `seconds`, cut to `fraction` of its bytes;
// `frames` is what is left of it.
std::string cut_wav(double seconds, double fraction, long &frames)
{
	std::string path = write_wav("cut.wav", seconds, music);
	std::string bytes = qvltest::read_file(path);
	qvltest::write_file(path, bytes.substr(0, size_t(double(bytes.size()) * fraction)));
	SF_INFO info = {};
	SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
	std::vector<float> chunk(2 * 4096);
	frames = 0;
	for (sf_count_t n; f && (n = sf_readf_float(f, chunk.data(), 4096)) > 0;)
		frames += long(n);
	if (f)
		sf_close(f);
	return f ? path : "";
}

std::ostream &operator<<(std::ostream &o, const CutCase &c)
{
	return o << c.name << " -> status 1, \"ended early at ...: the file was cut short\"";
}

class CutShort : public Player, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutShort, SaidAndFails)
{
	const CutCase &c = GetParam();
	// The spy plug-in counts the deliveries.
	std::string spectra = qvltest::temp_dir() + "/" + c.name + ".bin";
	g_unlink(spectra.c_str());
	Args args = {"--plugin", QVL_SPY_PLUGIN, "--frames", "100000"};
	qvltest::Env env = {{"QVL_SPY_OUT", spectra}};
	if (c.sound_device)
		env.insert(env.end(), {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", qvltest::temp_dir() + "/sound.raw"},
		                       {"SDL_DISKAUDIODELAY", "23"}});
	else
		args.push_back("--no-audio");
	long frames = 0;
	std::string track, log = qvltest::temp_dir() + "/" + c.name + ".log";
	if (c.cut_while_playing) {
		track = write_wav("long.wav", 30, music);
	} else if (c.wav) {
		track = cut_wav(10, 1 / 3.0, frames);
		ASSERT_GT(frames, 44100) << "a cut well into the track";
	} else {
		track = qvltest::cut_flac(qvltest::temp_dir() + "/cut.flac", 10, 1 / 3.0, frames);
		ASSERT_GT(frames, 44100) << "a cut well into the track";
	}
	ASSERT_FALSE(track.empty());
	args.push_back(track);
	pid_t pid = start(args, env, log);
	ASSERT_GT(pid, 0);
	// Cut once it plays: the spy has been handed a spectrum.
	if (c.cut_while_playing) {
		EXPECT_TRUE(qvltest::poll_until(30, [&] { return qvltest::read_file(spectra).size() >= 1024; }));
		ASSERT_EQ(truncate(track.c_str(), 50000), 0);
	}
	int status = ended(pid);
	std::string err = qvltest::read_file(log);
	ASSERT_TRUE(WIFEXITED(status)) << err;
	EXPECT_EQ(WEXITSTATUS(status), 1) << err;
	// SDL's disk driver warns that it is one, on standard error, first.
	if (c.sound_device && err.find("qvl-player: ") != std::string::npos)
		err.erase(0, err.find("qvl-player: "));
	std::string said = "qvl-player: " + track + ": ended early at ";
	if (!c.cut_while_playing)
		said += qvltest::clock_at(frames, 44100);
	EXPECT_EQ(err.rfind(said, 0), 0u) << err;
	const std::string end = ": the file was cut short\n";
	EXPECT_TRUE(err.size() > end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0) << err;
	EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
	// Ended where the sound did, not at the length the header promised:
	// far fewer deliveries than 60 a second of that (a loaded machine
	// skips some, never makes more).
	size_t deliveries = qvltest::read_file(spectra).size() / 1024;
	EXPECT_LT(deliveries, (c.cut_while_playing ? 30 : 10) * 60 * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(Files, CutShort, ::testing::Values(
	CutCase{"by_the_clock", false, false},
	CutCase{"through_a_sound_device", true, false},
	CutCase{"cut_while_playing", false, true},
	// A WAV's header promises its data's size, which FFmpeg drops when the
	// file holds less.
	CutCase{"wav_by_the_clock", false, false, true}),
	[](const ::testing::TestParamInfo<CutCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// What the spy plug-in is handed, by the channels its record asks for.

struct Deliveries {
	std::vector<std::vector<uint16_t>> spectra; // 512 values each: two channels
	std::vector<std::vector<int16_t>> samples;  // 1024 values each: two channels of 512
	std::vector<std::string> calls;
};

// The whole blocks of `count` values in a file.
template <typename T> std::vector<std::vector<T>> blocks(const std::string &path, size_t count)
{
	std::vector<std::vector<T>> out;
	std::string bin = qvltest::read_file(path);
	for (size_t at = 0; at + count * sizeof(T) <= bin.size(); at += count * sizeof(T)) {
		out.emplace_back(count);
		std::memcpy(out.back().data(), bin.data() + at, count * sizeof(T));
	}
	return out;
}

class Spy : public Player {
protected:
	// The spy's record asks for `channels` spectrum channels; `env` sets
	// the rest of what it does (QVL_SPY_PCM).
	Deliveries run_spy(const std::vector<std::string> &args, int channels, qvltest::Env env = {})
	{
		std::string spectra = qvltest::temp_dir() + "/spectra.bin", calls = qvltest::temp_dir() + "/calls.log",
		            samples = qvltest::temp_dir() + "/samples.bin";
		for (const std::string &f : {spectra, calls, samples})
			g_unlink(f.c_str());
		std::vector<std::string> all = {"--plugin", QVL_SPY_PLUGIN, "--no-audio"};
		all.insert(all.end(), args.begin(), args.end());
		env.insert(env.end(), {{"QVL_SPY_OUT", spectra}, {"QVL_SPY_LOG", calls}, {"QVL_SPY_PCM_OUT", samples},
		                       {"QVL_SPY_CHANNELS", std::to_string(channels)}});
		qvltest::Run run = play(all, env);
		EXPECT_EQ(run.status, 0) << run.err;
		Deliveries d;
		d.spectra = blocks<uint16_t>(spectra, 512);
		d.samples = blocks<int16_t>(samples, 1024);
		d.calls = qvltest::filled_lines(qvltest::read_file(calls));
		return d;
	}
};

// A tone on the left only, in bin 12. A hair (1/10000) off the bin's
// centre: right at it the tone repeats every 128 frames, and two windows
// handed over a multiple of that apart (a clock late by under a millisecond
// is enough) would be the same samples, though the track moved on.
std::pair<double, double> left_tone(double t)
{
	return {0.5 * std::sin(2 * M_PI * 12.0012 * 44100.0 / 512 * t), 0};
}

struct ChannelCase {
	int wanted;
	int delivered; // 0: nothing, 1: the mix in both halves, 2: left and right
};

std::ostream &operator<<(std::ostream &o, const ChannelCase &c)
{
	return o << "record asks for " << c.wanted << " -> " << c.delivered << " channels";
}

class Channels : public Spy, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(Channels, AsTheRecordAsks)
{
	const ChannelCase &c = GetParam();
	std::string wav = write_wav("left.wav", 2, left_tone);
	Deliveries d = run_spy({"--frames", "30", wav}, c.wanted);
	EXPECT_EQ(d.calls, (std::vector<std::string>{"init", "playback_start", "playback_stop", "cleanup"}));
	if (c.delivered == 0) {
		EXPECT_TRUE(d.spectra.empty()) << d.spectra.size() << " deliveries";
		return;
	}
	ASSERT_EQ(d.spectra.size(), 30u);
	// The first deliveries may still reach back before the track began.
	const std::vector<uint16_t> &s = d.spectra.back();
	double full = 0.9 * 65535 * 0.5;
	EXPECT_EQ(qvltest::peak_bin(s.data()), 12);
	if (c.delivered == 1) {
		EXPECT_NEAR(s[12], full / 2, full * 0.02) << "the mix: half the left";
		EXPECT_TRUE(std::equal(s.begin(), s.begin() + 256, s.begin() + 256)) << "both halves alike";
	} else {
		EXPECT_NEAR(s[12], full, full * 0.02);
		EXPECT_LT(s[256 + 12], 2) << "the right channel is silent";
	}
}

INSTANTIATE_TEST_SUITE_P(Records, Channels, ::testing::Values(
	ChannelCase{0, 0}, ChannelCase{1, 1}, ChannelCase{2, 2}, ChannelCase{256, 2}),
	[](const ::testing::TestParamInfo<ChannelCase> &i) { return "wants_" + std::to_string(i.param.wanted); });

// The samples, for a record that asks for them: with every spectrum, the
// 512 frames it was taken from, as 16-bit, left and right.
struct PcmCase {
	int wanted;
	bool delivered;
};

std::ostream &operator<<(std::ostream &o, const PcmCase &c)
{
	return o << "record asks for " << c.wanted << " sample channels -> " << (c.delivered ? "samples" : "none");
}

class Samples : public Spy, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(Samples, AsTheRecordAsks)
{
	const PcmCase &c = GetParam();
	std::string wav = write_wav("left.wav", 2, left_tone);
	Deliveries d = run_spy({"--frames", "30", wav}, 2, {{"QVL_SPY_PCM", std::to_string(c.wanted)}});
	ASSERT_EQ(d.spectra.size(), 30u);
	if (!c.delivered) {
		EXPECT_TRUE(d.samples.empty()) << d.samples.size() << " deliveries";
		return;
	}
	ASSERT_EQ(d.samples.size(), 30u);
	// The last block lies within the track: the left tone at half scale,
	// the right silent, and the same frames the spectrum was taken from.
	const std::vector<int16_t> &s = d.samples.back();
	int left = 0, right = 0;
	for (int i = 0; i < 512; i++) {
		left = std::max(left, std::abs(int(s[size_t(i)])));
		right = std::max(right, std::abs(int(s[512 + size_t(i)])));
	}
	EXPECT_NEAR(left, 0.5 * 32767, 0.01 * 32767) << "first channel";
	EXPECT_EQ(right, 0) << "second channel";
	EXPECT_EQ(qvltest::peak_bin(d.spectra.back().data()), 12);
	EXPECT_NE(d.samples[d.samples.size() - 2], s) << "the samples move on with the track";
}

INSTANTIATE_TEST_SUITE_P(Records, Samples, ::testing::Values(PcmCase{0, false}, PcmCase{2, true}),
	[](const ::testing::TestParamInfo<PcmCase> &i) { return "wants_" + std::to_string(i.param.wanted); });

// A float WAV with a sample that is no number (NaN, an infinity) in every
// window handed over: each is silence, and every spectrum still shows the
// tone, as it would without them.
TEST_F(Spy, SamplesThatAreNoNumber)
{
	std::string wav = qvltest::temp_dir() + "/nan.wav";
	std::vector<float> data(2 * 44100 * 2);
	for (size_t i = 0; i < data.size() / 2; i++) {
		auto [l, r] = left_tone(double(i) / 44100);
		data[2 * i] = float(l);
		data[2 * i + 1] = float(r);
	}
	for (size_t k = 0; k * 200 < data.size(); k++)
		data[k * 200] = k % 2 ? NAN : INFINITY;
	ASSERT_TRUE(qvltest::write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, data));

	Deliveries d = run_spy({"--frames", "30", wav}, 2, {{"QVL_SPY_PCM", "2"}});
	ASSERT_EQ(d.spectra.size(), 30u);
	// The first deliveries may still reach back before the track began.
	for (size_t k = 5; k < d.spectra.size(); k++) {
		EXPECT_EQ(qvltest::peak_bin(d.spectra[k].data()), 12) << "delivery " << k;
		EXPECT_LT(d.spectra[k][256 + 12], 2) << "delivery " << k << ": the right channel is silent";
	}
	// The samples handed over: the tone's, within its half scale.
	for (size_t k = 5; k < d.samples.size(); k++)
		for (int i = 0; i < 512; i++)
			ASSERT_LE(std::abs(int(d.samples[k][size_t(i)])), int(0.51 * 32767)) << "delivery " << k << ", sample " << i;
}

// A track shorter than --frames: the run ends with the track, after about
// as many deliveries as the track lasts.
TEST_F(Spy, TrackEndsBeforeTheFrames)
{
	std::string wav = write_wav("short.wav", 0.5, music);
	Deliveries d = run_spy({"--frames", "600", "--rate", "60", wav}, 2);
	EXPECT_LE(d.spectra.size(), 34u);
	EXPECT_GE(d.spectra.size(), 10u) << "a loaded machine may skip some, not most";
	EXPECT_EQ(d.calls.back(), "cleanup");
}

// ---------------------------------------------------------------------------
// Sound out through SDL's audio: SDL's disk driver stands in for a sound
// card, writing what it is sent to a file at the pace of one buffer of
// 1024 frames (23 ms at 44.1 kHz) per write.

TEST_F(Spy, SoundGoesOutThroughSdl)
{
	std::string raw = qvltest::temp_dir() + "/out.raw";
	std::string wav = write_wav("left.wav", 2, left_tone);
	qvltest::Run run;
	qvltest::Env disk = {
		{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}, {"SDL_DISKAUDIODELAY", "23"}};
	// run_spy passes --no-audio; this run must not.
	std::string spectra = qvltest::temp_dir() + "/audio.bin";
	g_unlink(spectra.c_str());
	disk.push_back({"QVL_SPY_OUT", spectra});
	run = play({"--plugin", QVL_SPY_PLUGIN, "--frames", "1000", wav}, disk);
	ASSERT_EQ(run.status, 0) << run.err;

	std::string out = qvltest::read_file(raw);
	const int16_t *s = reinterpret_cast<const int16_t *>(out.data());
	size_t frames = out.size() / 4, first = frames, last = 0;
	int left_peak = 0, right_peak = 0;
	for (size_t i = 0; i < frames; i++) {
		left_peak = std::max(left_peak, std::abs(int(s[2 * i])));
		right_peak = std::max(right_peak, std::abs(int(s[2 * i + 1])));
		if (s[2 * i] != 0) {
			first = std::min(first, i);
			last = i;
		}
	}
	EXPECT_NEAR(left_peak, 0.5 * 32767, 0.01 * 32767);
	EXPECT_EQ(right_peak, 0);
	// SDL writes silence until playback starts; then the whole track,
	// once, without a gap or a repeat (the sine's first sample is 0).
	EXPECT_EQ(last - first, 2u * 44100 - 2);
	EXPECT_EQ(first % 1024, 1u) << "the track begins a buffer";

	// The run ends with the track's sound, not at the 1000 deliveries:
	// about 120 (two seconds at 60 a second), fewer when a loaded machine
	// makes the player skip some, more when it slows the disk driver's
	// pace below real time.
	size_t deliveries = qvltest::read_file(spectra).size() / 1024;
	EXPECT_LE(deliveries, 400u);
	EXPECT_GE(deliveries, 40u);
}

// ---------------------------------------------------------------------------
// Several inputs, out through SDL's disk driver: the tracks one after the
// other, every frame of each and no gap between them, the run ending with
// the last.

struct AlbumCase {
	const char *name;
	// The inputs, made in `dir` from the two tracks and a text file.
	Args (*inputs)(const std::string &dir, const std::string &a, const std::string &b, const std::string &text);
	int status;
	const char *said; // the one line on standard error, or empty
};

std::ostream &operator<<(std::ostream &o, const AlbumCase &c)
{
	return o << c.name << " -> status " << c.status << (*c.said ? ", says " : "") << c.said;
}

class Albums : public Player, public ::testing::WithParamInterface<AlbumCase> {};

// A track whose left channel is `level` throughout and whose right is
// silent, so that where each begins and ends is seen in the sound sent.
std::string level_track(const std::string &path, double seconds, double level)
{
	std::vector<float> data(size_t(seconds * 44100) * 2);
	for (size_t i = 0; i < data.size(); i += 2)
		data[i] = float(level);
	return qvltest::write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, data) ? path : "";
}

TEST_P(Albums, PlayThroughWithoutAGap)
{
	const AlbumCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/" + c.name;
	g_mkdir(dir.c_str(), 0700);
	// Named so that only an order by the numbers' value puts a first.
	std::string a = level_track(dir + "/track 9.wav", 0.8, 0.25), b = level_track(dir + "/track 10.wav", 1.2, -0.5);
	ASSERT_FALSE(a.empty() || b.empty());
	std::string text = dir + "/notes.wav";
	qvltest::write_file(text, "not a sound\n");
	std::string raw = dir + "/out.raw", calls = dir + "/calls.log";
	qvltest::Env disk = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}, {"SDL_DISKAUDIODELAY", "23"},
	                     {"QVL_SPY_LOG", calls}};
	Args args = {"--plugin", QVL_SPY_PLUGIN, "--frames", "100000"};
	for (const std::string &input : c.inputs(dir, a, b, text))
		args.push_back(input);
	gint64 start = g_get_monotonic_time();
	qvltest::Run run = play(args, disk);
	double seconds = double(g_get_monotonic_time() - start) / 1e6;
	EXPECT_EQ(run.status, c.status) << run.err;
	// The player's lines, among the disk driver's own.
	std::vector<std::string> said;
	for (const std::string &line : qvltest::filled_lines(run.err))
		if (line.rfind("qvl-player: ", 0) == 0)
			said.push_back(line);
	ASSERT_EQ(said.size(), *c.said ? 1u : 0u) << run.err;
	if (*c.said) {
		EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
		EXPECT_NE(said[0].find("; skipped"), std::string::npos) << said[0];
	}
	// One plug-in start and one playback across the tracks.
	EXPECT_EQ(qvltest::filled_lines(qvltest::read_file(calls)),
	          (std::vector<std::string>{"init", "playback_start", "playback_stop", "cleanup"}));
	// The disk driver plays at about real time: the run lasts at least
	// the two tracks, and ends by itself after them.
	EXPECT_GE(seconds, 2.0);
	EXPECT_LT(seconds, 20.0);

	// After the silence SDL writes until playback starts: 0.8 s of the
	// first level, then at once 1.2 s of the second, then silence.
	std::string out = qvltest::read_file(raw);
	const int16_t *s = reinterpret_cast<const int16_t *>(out.data());
	const size_t frames = out.size() / 4;
	size_t i = 0;
	while (i < frames && s[2 * i] == 0)
		i++;
	auto run_of = [&](int16_t level) {
		size_t n = 0;
		while (i < frames && std::abs(s[2 * i] - level) <= 1) {
			n++;
			i++;
		}
		return n;
	};
	EXPECT_EQ(run_of(int16_t(0.25 * 32767)), size_t(0.8 * 44100)) << "the first track, whole";
	EXPECT_EQ(run_of(int16_t(-0.5 * 32767)), size_t(1.2 * 44100)) << "the second, right after it";
	while (i < frames && s[2 * i] == 0)
		i++;
	EXPECT_EQ(i, frames) << "nothing after them but silence";
}

INSTANTIATE_TEST_SUITE_P(Inputs, Albums, ::testing::Values(
	AlbumCase{"two_files", [](const std::string &, const std::string &a, const std::string &b, const std::string &) {
		return Args{a, b};
	}, 0, ""},
	AlbumCase{"folder", [](const std::string &dir, const std::string &, const std::string &, const std::string &text) {
		g_unlink(text.c_str());
		return Args{dir};
	}, 0, ""},
	AlbumCase{"playlist", [](const std::string &dir, const std::string &, const std::string &, const std::string &) {
		qvltest::write_file(dir + "/list.m3u", "#EXTM3U\n#EXTINF:1,Nine\ntrack 9.wav\n#EXTINF:1,Ten\n" + dir +
		                                           "/track 10.wav\n");
		return Args{dir + "/list.m3u"};
	}, 0, ""},
	// A bad file among good ones: said, left out, and the run fails.
	AlbumCase{"bad_file_among_good", [](const std::string &, const std::string &a, const std::string &b,
	                                    const std::string &text) { return Args{a, text, b}; },
	          1, "notes.wav: cannot play: "},
	AlbumCase{"missing_in_playlist", [](const std::string &dir, const std::string &, const std::string &,
	                                    const std::string &) {
		qvltest::write_file(dir + "/list.m3u8", "track 9.wav\ngone.wav\ntrack 10.wav\n");
		return Args{dir + "/list.m3u8"};
	}, 1, "gone.wav: cannot play: No such file or directory (listed in "}),
	[](const ::testing::TestParamInfo<AlbumCase> &i) { return std::string(i.param.name); });

// A track of several cut short after the run began: said in one line, and
// the next one follows; the run fails at its end.
struct AlbumCutCase {
	const char *name;
	size_t after;        // deliveries made before the cut
	off_t bytes;         // what is left of the second track (30 s promised)
	const char *said;    // a part of the one line, after the track's name
	double seconds;      // the least the run lasts
};

std::ostream &operator<<(std::ostream &o, const AlbumCutCase &c)
{
	return o << c.name << ": cut to " << c.bytes << " bytes after " << c.after << " deliveries -> \"" << c.said
	         << "\"";
}

class AlbumCut : public Player, public ::testing::WithParamInterface<AlbumCutCase> {};

TEST_P(AlbumCut, SaidAndTheNextFollows)
{
	const AlbumCutCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/" + c.name;
	g_mkdir(dir.c_str(), 0700);
	std::string a = level_track(dir + "/1.wav", 1, 0.25), b = write_wav(std::string(c.name) + "/2.wav", 30, music),
	            last = level_track(dir + "/3.wav", 1, 0.25);
	std::string spectra = dir + "/spectra.bin", log = dir + "/run.log";
	ASSERT_FALSE(a.empty() || b.empty() || last.empty());
	gint64 begun = g_get_monotonic_time();
	pid_t pid = start({"--plugin", QVL_SPY_PLUGIN, "--no-audio", "--frames", "100000", a, b, last},
	                  {{"QVL_SPY_OUT", spectra}}, log);
	ASSERT_GT(pid, 0);
	EXPECT_TRUE(qvltest::poll_until(30, [&] { return qvltest::read_file(spectra).size() >= c.after * 1024; }));
	ASSERT_EQ(truncate(b.c_str(), c.bytes), 0);
	int status = ended(pid);
	double seconds = double(g_get_monotonic_time() - begun) / 1e6;
	std::string err = qvltest::read_file(log);
	ASSERT_TRUE(WIFEXITED(status)) << err;
	EXPECT_EQ(WEXITSTATUS(status), 1) << err;
	EXPECT_EQ(err.rfind("qvl-player: " + b + ": ", 0), 0u) << err;
	EXPECT_NE(err.find(c.said), std::string::npos) << err;
	EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
	// What there was of the tracks, not the 32 s promised.
	EXPECT_GE(seconds, c.seconds);
	EXPECT_LT(seconds, 20.0);
}

INSTANTIATE_TEST_SUITE_P(Albums, AlbumCut, ::testing::Values(
	// Its header promises more than the file holds when its turn comes.
	AlbumCutCase{"before_its_turn", 1, 50000, "cut short", 2.0},
	// Half a second into it, or later where a loaded machine is slow to
	// deliver, to 10 s of sound (and its 44-byte header): further than the
	// track can have been read by then, so the cut is where its sound ends.
	AlbumCutCase{"while_it_plays", 90, 44 + 10 * 44100 * 4,
	             ": ended early at 0:10.0: the file was cut short; on to the next track", 11.9}),
	[](const ::testing::TestParamInfo<AlbumCutCase> &i) { return std::string(i.param.name); });

// No device at all is no error: the track plays by the clock, and the one
// line saying so is all that is said, also where the system's sound
// library would have printed its own errors first (no sound server and no
// card: an empty ALSA configuration names none).
struct NoSoundCase {
	const char *name;
	qvltest::Env env;
};

void PrintTo(const NoSoundCase &c, std::ostream *os) { *os << c.name; }

class NoSound : public Spy, public ::testing::WithParamInterface<NoSoundCase> {};

TEST_P(NoSound, PlaysByTheClockWithOneLine)
{
	std::string spectra = qvltest::temp_dir() + "/clock.bin";
	g_unlink(spectra.c_str());
	qvltest::Env env = GetParam().env;
	env.push_back({"QVL_SPY_OUT", spectra});
	qvltest::Run run = play({"--plugin", QVL_SPY_PLUGIN, "--frames", "30"}, env);
	EXPECT_EQ(run.status, 0);
	std::vector<std::string> lines = qvltest::filled_lines(run.err);
	ASSERT_EQ(lines.size(), 1u) << run.err;
	EXPECT_EQ(lines[0].rfind("qvl-player: no sound device (", 0), 0u) << run.err;
	EXPECT_EQ(qvltest::read_file(spectra).size(), 30u * 1024);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoSound, ::testing::Values(
	NoSoundCase{"unknown_sdl_driver", {{"SDL_AUDIODRIVER", "none-such"}}},
	NoSoundCase{"no_server_no_card", {{"SDL_AUDIODRIVER", std::nullopt}, {"PULSE_SERVER", "unix:/nonexistent/socket"},
	                                  {"ALSA_CONFIG_PATH", "/dev/null"}}}),
	[](const ::testing::TestParamInfo<NoSoundCase> &i) { return std::string(i.param.name); });

} // namespace
