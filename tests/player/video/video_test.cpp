// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player --video as a user runs it, the files read back with FFmpeg's
// libraries: their streams, their length in frames and in sound, whether
// picture and sound are in step, how close a frame is to what a live run
// shows, that nothing is left behind when a video cannot be made, and what
// becomes of the user's files where the video goes.
#include "decoded_video.h"
#include "encoded_sound.h"
#include "player_run.h"
#include "support.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: its macros (None, Status) would rewrite names in the headers above.
#include <X11/Xlib.h>

namespace {

const std::string player = QVL_PLAYER;

// The marked track: 3 s of silence at 44.1 kHz with loud 1 kHz bursts, each
// starting halfway between two frames' times, so that which frame an onset
// belongs to is never a matter of rounding.
constexpr int rate = 60, sample_rate = 44100;
constexpr double seconds = 3;
constexpr double first_burst = 0.5 + 0.5 / rate, first_burst_end = 1.0;
// The second lasts to the end: the 58 rows of a frame late in the track
// all hold the same tone.
constexpr double second_burst = 1.5 + 0.5 / rate;

std::string marked_track()
{
	std::string path = qvltest::temp_dir() + "/marked.wav";
	if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
		return path;
	const int frames = int(seconds * sample_rate);
	std::vector<float> data(size_t(frames) * 2);
	for (int i = 0; i < frames; i++) {
		double t = double(i) / sample_rate;
		bool on = (t >= first_burst && t < first_burst_end) || t >= second_burst;
		data[2 * size_t(i)] = data[2 * size_t(i) + 1] = on ? float(0.8 * std::sin(2 * M_PI * 1000 * t)) : 0.0f;
	}
	return qvltest::write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, sample_rate, data) ? path : "";
}

using qvltest::Picture;
using qvltest::read_png;
using qvltest::Decoded;
using qvltest::decode;
using qvltest::psnr;

using Video = qvltest::PlayerTest;
using qvltest::Args;
using qvltest::BadCase;

// ---------------------------------------------------------------------------
// A video of the marked track in each container.

struct ContainerCase {
	const char *extension, *video, *audio;
};

std::ostream &operator<<(std::ostream &o, const ContainerCase &c)
{
	return o << c.extension << " -> " << c.video << " and " << c.audio;
}

class Containers : public Video, public ::testing::WithParamInterface<ContainerCase> {};

// A frame late in the track, compared with the frame as drawn.
constexpr long compared = 150;

TEST_P(Containers, TheTrackInPictureAndSound)
{
	const ContainerCase &c = GetParam();
	std::string track = marked_track(), out = qvltest::temp_dir() + "/marked" + c.extension;
	qvltest::Run run = play({"--video", out, track});
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "");
	// Not a terminal: no progress, only the summary.
	EXPECT_EQ(run.err.rfind("qvl-player: " + out + ": 180 frames (3.0 s) in ", 0), 0u) << run.err;
	EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;

	Decoded d = decode(out, compared);
	ASSERT_EQ(d.error, "");
	EXPECT_EQ(d.streams, (std::vector<std::string>{std::string("video ") + c.video, std::string("audio ") + c.audio}));
	EXPECT_EQ(d.width, 640);
	EXPECT_EQ(d.height, 480);
	EXPECT_EQ(long(d.frames.size()), long(seconds * rate));
	// BT.709 throughout, as the README says; picture and sound both start
	// at 0, the codec's priming before it.
	EXPECT_EQ(d.colour, "bt709/bt709/bt709");
	EXPECT_NEAR(d.picture_start, 0, 1e-9);
	EXPECT_NEAR(d.sound_start, 0, 0.001);
	ASSERT_GT(d.sound_rate, 0);
	// Within one of the codec's frames (AAC's last one is whole in MP4);
	// FLAC and Opus say how many samples the last one holds.
	EXPECT_NEAR(double(d.sound_samples) / d.sound_rate, seconds, double(std::max(d.sound_frame, 1)) / d.sound_rate)
		<< d.sound_samples << " samples at " << d.sound_rate << " Hz, in frames of " << d.sound_frame;

	// In step. The burst is heard where it is in the track (the codec's
	// priming skipped), within 2 ms. Its terrain first shows one frame
	// after the first frame whose time is past the onset (the first to
	// be handed some of the burst): the plug-in draws a row in the
	// delivery after the one that handed it over. The frames are a pure
	// function of the track, so this holds exactly, where a frame either
	// way would do for the eye.
	ASSERT_GE(d.sound_onset, 0);
	EXPECT_NEAR(double(d.sound_onset) / d.sound_rate, first_burst, 0.002);
	const long onset_frame = long(std::ceil(first_burst * rate));
	long first_terrain = -1;
	for (size_t k = 0; k < d.terrain.size() && first_terrain < 0; k++)
		if (d.terrain[k] > 20)
			first_terrain = long(k);
	std::string around;
	for (long k = onset_frame - 2; k <= onset_frame + 2; k++)
		around += " " + std::to_string(d.terrain[size_t(k)]);
	EXPECT_EQ(first_terrain, onset_frame + 1) << "terrain pixels from frame " << onset_frame - 2 << ":" << around;

	// The frame as drawn, before the encoder: the last of a render cut
	// at the same delivery. (Not a live run's: by the clock, on a loaded
	// machine, a live run drops a late delivery and its frame N is then
	// drawn from a later part of the track.)
	std::string shot = qvltest::temp_dir() + "/drawn" + c.extension + ".png",
	            cut = qvltest::temp_dir() + "/cut" + c.extension;
	qvltest::Run drawn = play({"--video", cut, "--frames", std::to_string(compared + 1), "--screenshot", shot, track});
	ASSERT_EQ(drawn.status, 0) << drawn.err;
	Picture screenshot;
	ASSERT_TRUE(read_png(shot, screenshot));
	EXPECT_GT(qvltest::terrain_pixels(screenshot), 1000) << "the comparison is of a landscape";
	EXPECT_GT(psnr(d.kept, screenshot), 35.0);
}

// Same input, same options: the same pictures.
TEST_P(Containers, SameFramesEveryRun)
{
	const ContainerCase &c = GetParam();
	std::string track = marked_track(), dir = qvltest::temp_dir();
	std::vector<std::string> frames[2];
	for (int i = 0; i < 2; i++) {
		std::string out = dir + "/run" + std::to_string(i) + c.extension;
		qvltest::Run run = play({"--video", out, "--frames", "90", track});
		ASSERT_EQ(run.status, 0) << run.err;
		Decoded d = decode(out, -1);
		ASSERT_EQ(d.error, "");
		frames[i] = d.frames;
	}
	ASSERT_EQ(frames[0].size(), 90u);
	ASSERT_EQ(frames[1].size(), 90u);
	for (size_t k = 0; k < frames[0].size(); k++)
		EXPECT_TRUE(frames[0][k] == frames[1][k]) << "frame " << k << " differs";
}

// The first frame that shows the first burst's terrain, or -1.
long first_terrain(const Decoded &d)
{
	for (size_t k = 0; k < d.terrain.size(); k++)
		if (d.terrain[k] > 20)
			return long(k);
	return -1;
}

// The likeness of two frames' planes, as psnr() gives it for pictures.
double planes_psnr(const std::string &a, const std::string &b)
{
	Picture x, y;
	x.rgb.assign(a.begin(), a.end());
	y.rgb.assign(b.begin(), b.end());
	return psnr(x, y);
}

// On one core the .webm's encoder has one thread, and the writer keeps the
// fewest frames in flight (one drawn, one converted ahead of the encoder):
// the same pictures as on every core, none lost, none twice, each where it
// belongs. (VP9's bytes depend on its threads: the frames are compared at
// the bar the comparisons with the drawn picture use.)
TEST_F(Video, AWebmMadeOnOneCore)
{
	cpu_set_t all, one;
	ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
	CPU_ZERO(&one);
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		if (CPU_ISSET(cpu, &all)) {
			CPU_SET(cpu, &one);
			break;
		}
	std::string track = marked_track(), dir = qvltest::temp_dir();
	Decoded d[2];
	for (int i = 0; i < 2; i++) {
		std::string out = dir + (i ? "/one-core.webm" : "/every-core.webm");
		// The player's threads take this one's cores, set for the run.
		ASSERT_EQ(sched_setaffinity(0, sizeof one, i ? &one : &all), 0);
		qvltest::Run run = play({"--video", out, "--frames", "90", track});
		ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
		ASSERT_EQ(run.status, 0) << run.err;
		d[i] = decode(out, -1);
		ASSERT_EQ(d[i].error, "");
		ASSERT_EQ(d[i].frames.size(), 90u);
	}
	EXPECT_EQ(first_terrain(d[1]), long(std::ceil(first_burst * rate)) + 1);
	EXPECT_EQ(first_terrain(d[1]), first_terrain(d[0]));
	for (size_t k = 0; k < d[0].frames.size(); k++)
		EXPECT_GT(planes_psnr(d[0].frames[k], d[1].frames[k]), 35.0) << "frame " << k;
}

// A float WAV with samples that are no number (NaN, infinities) and one far
// past full scale: they are silence, and the video is made whole.
TEST_P(Containers, SamplesThatAreNoNumber)
{
	const ContainerCase &c = GetParam();
	std::string wav = qvltest::temp_dir() + "/nan.wav", out = qvltest::temp_dir() + "/nan" + c.extension;
	std::vector<float> data(size_t(sample_rate) * 2);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i / 2) / sample_rate));
	const float odd[] = {NAN, INFINITY, -INFINITY, 3e38f};
	for (size_t k = 0; k < 40; k++)
		data[k * 1000 + 7] = odd[k % 4];
	ASSERT_TRUE(qvltest::write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, sample_rate, data));

	qvltest::Run run = play({"--video", out, wav});
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err.rfind("qvl-player: " + out + ": 60 frames (1.0 s) in ", 0), 0u) << run.err;
	Decoded d = decode(out, -1);
	ASSERT_EQ(d.error, "");
	EXPECT_EQ(d.frames.size(), 60u);
	ASSERT_GT(d.sound_rate, 0);
	EXPECT_NEAR(double(d.sound_samples) / d.sound_rate, 1.0, double(std::max(d.sound_frame, 1)) / d.sound_rate);
}

const ContainerCase containers[] = {
	{".mp4", "h264", "aac"},
	{".mkv", "h264", "flac"},
	{".webm", "vp9", "opus"},
};

std::string container_name(const ::testing::TestParamInfo<ContainerCase> &i)
{
	return i.param.extension + 1;
}

INSTANTIATE_TEST_SUITE_P(Files, Containers, ::testing::ValuesIn(containers), container_name);

// A tag of a video read back, whatever the case of its name.
std::string tag(const Decoded &d, const char *key)
{
	for (const auto &[k, v] : d.tags)
		if (g_ascii_strcasecmp(k.c_str(), key) == 0)
			return v;
	return "(none)";
}

// The track's title, artist and album are the video's own, in every
// container; a track without tags gives a video without them.
TEST_P(Containers, TheTracksTags)
{
	const ContainerCase &c = GetParam();
	std::string tagged = qvltest::temp_dir() + "/tagged.flac", plain = qvltest::temp_dir() + "/plain.flac", error;
	qvltest::EncodedSound flac("flac", "flac");
	flac.frames = 44100 / 2;
	ASSERT_TRUE(qvltest::write_encoded(plain, flac, error)) << error;
	flac.tags = {{"title", "Caf\u00e9 del Mar"}, {"artist", "The Band"}, {"album", "First"}};
	ASSERT_TRUE(qvltest::write_encoded(tagged, flac, error)) << error;

	for (const std::string &track : {tagged, plain}) {
		std::string out = qvltest::temp_dir() + "/tags" + c.extension;
		qvltest::Run run = play({"--video", out, track});
		ASSERT_EQ(run.status, 0) << run.err;
		Decoded d = decode(out, -1);
		ASSERT_EQ(d.error, "");
		bool has = track == tagged;
		EXPECT_EQ(tag(d, "title"), has ? "Caf\u00e9 del Mar" : "(none)") << track;
		EXPECT_EQ(tag(d, "artist"), has ? "The Band" : "(none)") << track;
		EXPECT_EQ(tag(d, "album"), has ? "First" : "(none)") << track;
	}
}

// ---------------------------------------------------------------------------
// Every format of a music library and a film's sound: an unattended run
// shows a landscape, and its video holds the frames of the track's length
// at the rate, no more (the codec's priming and padding are no part of it).

class Formats : public Video, public ::testing::WithParamInterface<qvltest::MusicFormat> {};

TEST_P(Formats, ALandscapeAndTheTrackLength)
{
	const qvltest::MusicFormat &c = GetParam();
	std::string track = qvltest::temp_dir() + "/" + c.name + c.extension, error;
	ASSERT_TRUE(qvltest::write_encoded(track, c.sound, error)) << error;

	std::string shot = qvltest::temp_dir() + "/" + c.name + ".png";
	qvltest::Run live = play({"--no-audio", "--frames", "120", "--screenshot", shot, track});
	ASSERT_EQ(live.status, 0) << live.err;
	EXPECT_EQ(live.err, "");
	Picture frame;
	ASSERT_TRUE(read_png(shot, frame));
	EXPECT_GT(qvltest::terrain_pixels(frame), 1000) << "a landscape of the tone";

	std::string out = qvltest::temp_dir() + "/" + c.name + ".video.mkv";
	qvltest::Run run = play({"--video", out, track});
	ASSERT_EQ(run.status, 0) << run.err;
	const long frames = (c.length * rate + c.sound.rate - 1) / c.sound.rate;
	char said[96];
	std::snprintf(said, sizeof said, ": %ld frames (%.1f s) in ", frames, double(frames) / rate);
	EXPECT_EQ(run.err.rfind("qvl-player: " + out + said, 0), 0u) << run.err;
	Decoded d = decode(out, -1);
	ASSERT_EQ(d.error, "");
	EXPECT_EQ(long(d.frames.size()), frames) << c.length << " frames of sound at " << c.sound.rate << " Hz";
	EXPECT_EQ(tag(d, "title"), std::string("Tone in ") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Music, Formats, ::testing::ValuesIn(qvltest::music_formats()),
	[](const ::testing::TestParamInfo<qvltest::MusicFormat> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// An album made into one video: its two tracks one after the other, in
// picture and in sound, with a chapter each under its title.

class Album : public Containers {};

TEST_P(Album, OneVideoWithAChapterPerTrack)
{
	const ContainerCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/album " + (c.extension + 1);
	g_mkdir(dir.c_str(), 0700);
	qvltest::EncodedSound first("flac", "flac"), second("flac", "flac");
	first.frames = 44100;        // 1 s
	second.frames = 44100 * 3 / 2; // 1.5 s
	first.tags = {{"title", "First Song"}, {"artist", "The Band"}, {"album", "The Album"}};
	second.tags = {{"title", "Second Song"}, {"artist", "The Band"}, {"album", "The Album"}};
	std::string error;
	ASSERT_TRUE(qvltest::write_encoded(dir + "/01.flac", first, error)) << error;
	ASSERT_TRUE(qvltest::write_encoded(dir + "/02.flac", second, error)) << error;
	std::string out = qvltest::temp_dir() + "/album" + c.extension;
	qvltest::Run run = play({"--video", out, dir});
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err.rfind("qvl-player: " + out + ": 150 frames (2.5 s) in ", 0), 0u) << run.err;

	Decoded d = decode(out, -1);
	ASSERT_EQ(d.error, "");
	// 2.5 s of picture, exactly, and of sound within one frame of the
	// picture.
	EXPECT_EQ(d.frames.size(), 150u);
	ASSERT_GT(d.sound_rate, 0);
	EXPECT_NEAR(double(d.sound_samples) / d.sound_rate, 2.5, 1.0 / rate)
		<< d.sound_samples << " samples at " << d.sound_rate << " Hz";
	ASSERT_EQ(d.chapters.size(), 2u);
	EXPECT_EQ(d.chapters[0].title, "First Song");
	EXPECT_NEAR(d.chapters[0].start, 0, 1e-6);
	EXPECT_NEAR(d.chapters[0].end, 1.0, 1e-3);
	EXPECT_EQ(d.chapters[1].title, "Second Song");
	EXPECT_NEAR(d.chapters[1].start, 1.0, 1e-3);
	EXPECT_NEAR(d.chapters[1].end, 2.5, 1e-3);
	// The video's own tags are the first track's.
	EXPECT_EQ(tag(d, "title"), "First Song");
	EXPECT_EQ(tag(d, "artist"), "The Band");
	EXPECT_EQ(tag(d, "album"), "The Album");
}

INSTANTIATE_TEST_SUITE_P(Files, Album, ::testing::ValuesIn(containers), container_name);

// ---------------------------------------------------------------------------
// What cannot be made: one line, a status, and nothing left in the folder
// the video was to go to (an older file of that name untouched).

class BadVideo : public Video, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadVideo, OneLineAndNothingLeft)
{
	const BadCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/" + c.name;
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	// An older video of the name, to be left as it is.
	qvltest::write_file(dir + "/old.mp4", "an older video");
	std::string track = marked_track();
	std::unique_ptr<qvltest::Xvfb> no_gl;
	qvltest::Env env = c.env;
	if (c.without_gl) {
		no_gl = std::make_unique<qvltest::Xvfb>(std::vector<std::string>{"-extension", "GLX"});
		ASSERT_TRUE(no_gl->ok());
		env.push_back({"DISPLAY", no_gl->display()});
	}
	qvltest::expect_bad_run(c, dir, track, [&](Args args) {
		if (args[0] == "sh") {
			// The player as the script's $0.
			args[0] = "/bin/sh";
			args.push_back(player);
			env.push_back({"HOME", home});
			return qvltest::run_program(args, env);
		}
		if (args[0] != "unshare")
			return play(args, env);
		args[0] = QVL_UNSHARE;
		args.push_back(player);
		env.push_back({"HOME", home});
		return qvltest::run_program(args, env);
	});
	EXPECT_EQ(qvltest::read_file(track).size(), size_t(44 + 4 * seconds * sample_rate)) << "the track is whole";
}

// A tmpfs is mounted as root, in a mount namespace of the run's own, which a
// chroot whose root is no mount point cannot make.
std::string no_mounts()
{
	if (geteuid() != 0)
		return "a full disk is made as root, with a small tmpfs";
	qvltest::Run probe = qvltest::run_program({QVL_UNSHARE, "-m", "true"});
	return probe.status == 0 ? "" : "no mount namespace can be made here: " + probe.err;
}

// The user's file made read-only, or a link to `to` made in its place.
std::string read_only(const std::string &path)
{
	chmod(path.c_str(), 0444);
	return path;
}

std::string link_to(const std::string &to, const std::string &link)
{
	g_unlink(link.c_str());
	return symlink(to.c_str(), link.c_str()) == 0 ? link : "link failed";
}


INSTANTIATE_TEST_SUITE_P(Cases, BadVideo, ::testing::Values(
	BadCase{"unknown_extension", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/out.avi", wav}; }, 2,
		"out.avi: a video must be named .mp4 (H.264 and AAC), .mkv (H.264 and FLAC) or .webm (VP9 and Opus)"},
	BadCase{"live_input", [](const std::string &folder, const std::string &) {
		return Args{"--video", folder + "/out.mp4", "--capture"}; }, 2,
		"--video needs a track: live input has no end"},
	// The same file under another name, by a hard link.
	BadCase{"the_input_itself", [](const std::string &folder, const std::string &wav) {
		std::string same = folder + "/same.mp4";
		g_unlink(same.c_str());
		if (link(wav.c_str(), same.c_str()) != 0)
			return Args{"link failed"};
		return Args{"--video", same, wav}; }, 2,
		"same.mp4: is the file being played; the video needs a name of its own"},
	BadCase{"no_such_folder", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/missing/out.mp4", wav}; }, 1,
		"missing/out.mp4: cannot write the video: No such file or directory"},
	BadCase{"a_folder", [](const std::string &folder, const std::string &wav) {
		g_mkdir(std::string(folder + "/folder.mp4").c_str(), 0755);
		return Args{"--video", folder + "/folder.mp4", wav}; }, 1,
		"folder.mp4: cannot write the video: Is a directory"},
	// A tmpfs of 128 KiB over the folder, in a mount namespace of the run's
	// own, with an older video in it; what is in it afterwards is shown on
	// standard output before the namespace goes.
	BadCase{"full_disk", [](const std::string &folder, const std::string &wav) {
		return Args{"unshare", "-m", "sh", "-c",
		            "mount -t tmpfs -o size=128k tmpfs '" + folder + "' && cd '" + folder + "' && "
		            "printf 'an older video' > old.mp4 && \"$0\" --video old.mp4 '" + wav + "'; "
		            "s=$?; ls -A; cat old.mp4; exit $s"}; }, 1,
		"old.mp4: cannot write the video: No space left on device", "old.mp4\nan older video", {}, false, no_mounts},
	// A file size limit of 500 blocks (256000 bytes in sh's blocks of 512),
	// reached early in the demo's video: the write fails with EFBIG, where
	// SIGXFSZ would end the run without a word.
	BadCase{"file_size_limit", [](const std::string &folder, const std::string &) {
		return Args{"sh", "-c", "ulimit -f 500; exec \"$0\" --video '" + folder + "/out.mp4'"}; }, 1,
		"out.mp4: cannot write the video: File too large"},
	BadCase{"no_display", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/out.mp4", wav}; }, 1,
		"cannot open the display (is DISPLAY set?); without one: xvfb-run -s '-screen 0 1024x768x24' "
		"qvl-player --video ...", "", {{"DISPLAY", std::nullopt}}},
	BadCase{"no_opengl", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/out.mp4", wav}; }, 1,
		"out.mp4: nothing to record: the plug-in opened no OpenGL window", "Could not set OpenGL video mode\n", {}, true},
	// The picture asked for under the video's own name, or another name
	// of it: the video would be lost under a picture.
	BadCase{"screenshot_same_name", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/new.mp4", "--screenshot", folder + "/./new.mp4", wav}; }, 2,
		"new.mp4 is the video's own file; the picture needs a name of its own"},
	BadCase{"screenshot_same_name_mkv", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/new.mkv", "--screenshot", folder + "/new.mkv", wav}; }, 2,
		"new.mkv is the video's own file; the picture needs a name of its own"},
	BadCase{"screenshot_links_to_the_video", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/old.mp4", "--screenshot", link_to("old.mp4", folder + "/shot.png"), wav}; },
		2, "shot.png is the video's own file; the picture needs a name of its own"},
	// A file the user made read-only is kept, also through a link; only
	// --force replaces it.
	BadCase{"read_only", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", read_only(folder + "/old.mp4"), wav}; }, 1,
		"old.mp4: cannot write the video: Permission denied"},
	BadCase{"link_to_read_only", [](const std::string &folder, const std::string &wav) {
		read_only(folder + "/old.mp4");
		return Args{"--video", link_to("old.mp4", folder + "/link.mp4"), wav}; }, 1,
		"link.mp4: cannot write the video: Permission denied"},
	BadCase{"read_only_screenshot", [](const std::string &folder, const std::string &wav) {
		qvltest::write_file(folder + "/shot.png", "an older picture");
		return Args{"--video", folder + "/new.mp4", "--screenshot", read_only(folder + "/shot.png"), wav}; }, 1,
		"shot.png: cannot save the picture: Permission denied"},
	// What a link leads to that is no regular file is never replaced.
	BadCase{"link_to_a_fifo", [](const std::string &folder, const std::string &wav) {
		mkfifo((folder + "/pipe").c_str(), 0644);
		return Args{"--video", link_to("pipe", folder + "/pipe.mp4"), wav}; }, 1,
		"pipe.mp4: cannot write the video: it is not a regular file"},
	BadCase{"rate_over_240", [](const std::string &folder, const std::string &wav) {
		return Args{"--video", folder + "/new.mp4", "--rate", "1000", wav}; }, 2,
		"--video takes at most 240 frames per second (--rate)"}),
	qvltest::case_name);

// ---------------------------------------------------------------------------
// A user's files where the video and the picture go, made right: a link is
// followed and stays, a file's mode stays, a read-only file is replaced
// only with --force, another name of the file keeps the old one, a name as
// long as the file system takes is taken. Nothing else is left.

// What a file is, as the user would look at it: a link and where it
// points, a video that plays (its streams), a picture, or its text; with
// its mode.
std::string what_is(const std::string &path)
{
	GStatBuf st;
	if (g_lstat(path.c_str(), &st) != 0)
		return "nothing";
	char mode[8];
	std::snprintf(mode, sizeof mode, " %04o", unsigned(st.st_mode & 07777));
	if (S_ISLNK(st.st_mode)) {
		gchar *to = g_file_read_link(path.c_str(), nullptr);
		std::string link = std::string("link to ") + (to ? to : "?");
		g_free(to);
		return link;
	}
	if (S_ISDIR(st.st_mode))
		return std::string("folder") + mode;
	qvltest::Picture picture;
	if (read_png(path, picture))
		return std::string("picture") + mode;
	std::string text = qvltest::read_file(path);
	if (text.size() < 100)
		return "\"" + text + "\"" + mode;
	Decoded d = decode(path, -1);
	std::string streams;
	for (const std::string &stream : d.streams)
		streams += ", " + stream;
	return d.error.empty() ? streams.substr(std::min<size_t>(2, streams.size())) + mode : d.error;
}

// Every name in the folder and what it is, one level of folders down.
std::vector<std::string> folder_view(const std::string &dir)
{
	std::vector<std::string> out;
	for (const std::string &name : qvltest::dir_entries(dir)) {
		std::string path = dir + "/" + name;
		out.push_back(name + ": " + what_is(path));
		if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK))
			for (const std::string &inner : qvltest::dir_entries(path))
				out.push_back(name + "/" + inner + ": " + what_is(path + "/" + inner));
	}
	return out;
}

using Lines = std::vector<std::string>;

std::string long_name(const char *extension)
{
	// 255 bytes, ext4's and most file systems' longest.
	return std::string(255 - std::strlen(extension), 'n') + extension;
}

struct MadeCase {
	const char *name;
	// Makes the user's files in the folder; the arguments after the track.
	Args (*make)(const std::string &dir);
	Lines (*expected)();
};

std::ostream &operator<<(std::ostream &o, const MadeCase &c)
{
	o << c.name << " -> {";
	for (const std::string &line : c.expected())
		o << " " << line << ";";
	return o << " }";
}

class MadeRight : public Video, public ::testing::WithParamInterface<MadeCase> {};

TEST_P(MadeRight, TheUsersFiles)
{
	const MadeCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/" + c.name;
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	// Relative names, as a user types them in the folder.
	Args args = c.make(dir);
	args.insert(args.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir, player, "--frames", "30",
	                           marked_track()});
	qvltest::Run run = qvltest::run_program(args, {{"HOME", home}});
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
	EXPECT_EQ(folder_view(dir), c.expected());
}

const std::string aac = "video h264, audio aac";

INSTANTIATE_TEST_SUITE_P(Cases, MadeRight, ::testing::Values(
	MadeCase{"link_followed", [](const std::string &dir) {
		g_mkdir((dir + "/videos").c_str(), 0755);
		qvltest::write_file(dir + "/videos/song.mp4", "an older video");
		symlink("videos/song.mp4", (dir + "/song.mp4").c_str());
		return Args{"--video", "song.mp4"}; },
		[] { return Lines{"song.mp4: link to videos/song.mp4", "videos: folder 0755",
		                  "videos/song.mp4: " + aac + " 0644"}; }},
	MadeCase{"dangling_link", [](const std::string &dir) {
		symlink("new.mp4", (dir + "/link.mp4").c_str());
		return Args{"--video", "link.mp4"}; },
		[] { return Lines{"link.mp4: link to new.mp4", "new.mp4: " + aac + " 0644"}; }},
	MadeCase{"mode_kept", [](const std::string &dir) {
		qvltest::write_file(dir + "/old.mp4", "an older video");
		chmod((dir + "/old.mp4").c_str(), 0640);
		qvltest::write_file(dir + "/old.png", "an older picture");
		chmod((dir + "/old.png").c_str(), 0600);
		return Args{"--video", "old.mp4", "--screenshot", "old.png"}; },
		[] { return Lines{"old.mp4: " + aac + " 0640", "old.png: picture 0600"}; }},
	MadeCase{"read_only_forced", [](const std::string &dir) {
		qvltest::write_file(dir + "/kept.mp4", "an older video");
		chmod((dir + "/kept.mp4").c_str(), 0444);
		qvltest::write_file(dir + "/kept.png", "an older picture");
		chmod((dir + "/kept.png").c_str(), 0444);
		return Args{"--force", "--video", "kept.mp4", "--screenshot", "kept.png"}; },
		[] { return Lines{"kept.mp4: " + aac + " 0444", "kept.png: picture 0444"}; }},
	// The rename gives this name a new file; the other name keeps what
	// was there, as every save by a rename does.
	MadeCase{"hard_link", [](const std::string &dir) {
		qvltest::write_file(dir + "/old.mp4", "an older video");
		link((dir + "/old.mp4").c_str(), (dir + "/other.mp4").c_str());
		return Args{"--video", "old.mp4"}; },
		[] { return Lines{"old.mp4: " + aac + " 0644", "other.mp4: \"an older video\" 0644"}; }},
	MadeCase{"longest_names", [](const std::string &) {
		return Args{"--video", long_name(".mp4"), "--screenshot", long_name(".png")}; },
		[] { return Lines{long_name(".mp4") + ": " + aac + " 0644", long_name(".png") + ": picture 0644"}; }}),
	[](const ::testing::TestParamInfo<MadeCase> &i) { return std::string(i.param.name); });

// The folder renamed while the video is made: the video goes where the
// folder went, no temporary file stays, and the one line says where.
TEST_F(Video, FolderMovedDuringTheRender)
{
	std::string dir = qvltest::temp_dir() + "/moving", moved = qvltest::temp_dir() + "/moved";
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	std::string log = qvltest::temp_dir() + "/moving.log";
	// The demo, for 300 frames: under way for a while.
	pid_t pid = qvltest::spawn({player, "--video", dir + "/demo.mp4", "--frames", "300"}, {{"HOME", home}}, log);
	ASSERT_GT(pid, 0);
	EXPECT_TRUE(qvltest::poll_until(30, [&] {
		for (const std::string &name : qvltest::dir_entries(dir)) {
			GStatBuf st;
			if (g_stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 100000)
				return true;
		}
		return false;
	}));
	ASSERT_EQ(g_rename(dir.c_str(), moved.c_str()), 0);
	int status = -1;
	if (!qvltest::poll_until(60, [&] { return waitpid(pid, &status, WNOHANG) == pid; }))
		ADD_FAILURE() << "still running: " << qvltest::end_child(pid, SIGKILL);
	std::string err = qvltest::read_file(log);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << err;
	EXPECT_EQ(err.rfind("qvl-player: " + dir + "/demo.mp4: 300 frames (5.0 s) in ", 0), 0u) << err;
	EXPECT_NE(err.find("; its folder was moved meanwhile: the video is " + moved + "/demo.mp4\n"), std::string::npos)
		<< err;
	EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
	EXPECT_EQ(folder_view(moved), Lines{"demo.mp4: " + aac + " 0644"});
}

// A plug-in that binds framebuffers of its own, as one that draws in passes
// does: every frame of its video is the one it drew, in its order, though
// the player draws a video's frames off the window where a plug-in lets it.
TEST_F(Video, FramesOfAPlugInWithFramebuffersOfItsOwn)
{
	const std::string out = qvltest::temp_dir() + "/own.mp4";
	qvltest::Run run = play({"--plugin", QVL_FRAMEBUFFER_PLUGIN, "--video", out, "--frames", "9", "--no-audio"});
	ASSERT_EQ(run.status, 0) << run.err;
	std::string greys;
	for (long k = 0; k < 9; k++) {
		Decoded d = decode(out, k);
		ASSERT_EQ(d.error, "");
		ASSERT_EQ(d.kept.width, 64);
		// Within a few levels: the picture went through 4:2:0 and H.264.
		const int grey = d.kept.at(32, 32)[1], drawn = 32 + 24 * int(k);
		greys += " " + std::to_string(grey);
		EXPECT_NEAR(grey, drawn, 6) << "frame " << k << ", the greys so far:" << greys;
	}
}

// ---------------------------------------------------------------------------
// A file cut short after it was opened (here a FLAC whose header promises
// 10 s, cut to a third of its bytes): the video ends where its sound ends,
// the one line says where, and the run fails.

class CutShort : public Video, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(CutShort, EndsWithItsSound)
{
	const ContainerCase &c = GetParam();
	long frames = 0;
	std::string flac = qvltest::cut_flac(qvltest::temp_dir() + "/cut.flac", 10, 1 / 3.0, frames);
	std::string out = qvltest::temp_dir() + "/cut" + c.extension;
	ASSERT_FALSE(flac.empty());
	ASSERT_GT(frames, sample_rate) << "a cut well into the track";
	ASSERT_LT(frames, 9 * sample_rate);
	std::string shot = qvltest::temp_dir() + "/cut" + c.extension + ".png";
	qvltest::Run run = play({"--video", out, "--screenshot", shot, flac});
	EXPECT_EQ(run.status, 1);
	// The frames up to the one in which the sound ends.
	long made = long(std::ceil(double(frames) * rate / sample_rate));
	char held[64];
	std::snprintf(held, sizeof held, " holds the %ld frames (%.1f s) before\n", made, double(made) / rate);
	EXPECT_EQ(run.err, "qvl-player: " + flac + ": ended early at " + qvltest::clock_at(frames, sample_rate) + ": the file was cut short; " +
	                   out + held);
	Decoded d = decode(out, made - 1);
	ASSERT_EQ(d.error, "");
	EXPECT_EQ(long(d.frames.size()), made);
	// The picture is of the last frame made, as for a whole track.
	Picture last;
	ASSERT_TRUE(read_png(shot, last));
	EXPECT_GT(psnr(d.kept, last), 35.0);
	ASSERT_GT(d.sound_rate, 0);
	EXPECT_NEAR(double(d.sound_samples) / d.sound_rate, double(frames) / sample_rate,
	            double(std::max(d.sound_frame, 1)) / d.sound_rate);
}

INSTANTIATE_TEST_SUITE_P(Files, CutShort, ::testing::ValuesIn(containers), container_name);

// ---------------------------------------------------------------------------
// Stopped halfway, by a signal (the status says which), by the window
// manager's close on the plug-in's window, or by the X server going away:
// nothing is left, whichever way, and the one line says so. A signal that
// is not a request to stop still ends the run by itself, as it would.

constexpr int window_closed = 0, x_server_gone = -1;

struct StopCase {
	const char *name;
	int signal; // or window_closed, x_server_gone
	int status; // the exit status; with `killed`, the signal that ends the run
	const char *message; // before "; OUT not written"
	bool killed = false;
};

std::ostream &operator<<(std::ostream &o, const StopCase &c)
{
	return o << c.name << " -> " << (c.killed ? "killed by signal " : "status ") << c.status << ", \"" << c.message
	         << "\"";
}

class Stopped : public Video, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stopped, NothingLeft)
{
	const StopCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/" + c.name;
	ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
	std::string out = dir + "/demo.mp4";
	qvltest::write_file(out, "an older video");
	// The window is closed on a display of the test's own, with a window
	// manager to close it.
	std::unique_ptr<qvltest::Xvfb> xvfb;
	std::unique_ptr<qvltest::WindowManager> manager;
	qvltest::Env env{{"HOME", home}};
	std::string message = c.message;
	if (c.signal <= 0) {
		xvfb = std::make_unique<qvltest::Xvfb>();
		ASSERT_TRUE(xvfb->ok());
		if (c.signal == window_closed) {
			manager = std::make_unique<qvltest::WindowManager>(xvfb->display());
			ASSERT_TRUE(manager->ok()) << "openbox did not start";
		} else {
			message += xvfb->display();
		}
		env.push_back({"DISPLAY", xvfb->display()});
	}

	// The demo, 96 s long: far from done when the stop comes.
	std::string log = dir + ".log";
	pid_t pid = qvltest::spawn({player, "--video", out}, env, log);
	ASSERT_GT(pid, 0);
	// Under way: the temporary file beside it has grown past its header.
	EXPECT_TRUE(qvltest::poll_until(30, [&] {
		for (const std::string &name : qvltest::dir_entries(dir)) {
			GStatBuf st;
			if (name != "demo.mp4" && g_stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 100000)
				return true;
		}
		return false;
	}));
	int status = -1;
	if (c.signal > 0) {
		status = qvltest::end_child(pid, c.signal);
	} else if (c.signal == x_server_gone) {
		manager.reset();
		xvfb.reset();
		if (qvltest::poll_until(30, [&] { return waitpid(pid, &status, WNOHANG) == pid; }))
			pid = 0;
		else
			ADD_FAILURE() << "still running after its X server went: " << qvltest::end_child(pid, SIGKILL);
	} else {
		Display *d = XOpenDisplay(xvfb->display().c_str());
		ASSERT_TRUE(d);
		Window w = qvltest::find_window(d, DefaultRootWindow(d), "Quorvale");
		EXPECT_NE(w, 0u);
		if (w)
			qvltest::close_through_window_manager(d, w);
		XCloseDisplay(d);
		if (qvltest::poll_until(30, [&] { return waitpid(pid, &status, WNOHANG) == pid; }))
			pid = 0;
		else
			ADD_FAILURE() << "still running after its window was closed: " << qvltest::end_child(pid, SIGKILL);
	}
	std::string err = qvltest::read_file(log);

	if (c.killed) {
		ASSERT_TRUE(WIFSIGNALED(status)) << "not ended by the signal itself";
		EXPECT_EQ(WTERMSIG(status), c.status);
	} else {
		ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
		EXPECT_EQ(WEXITSTATUS(status), c.status);
	}
	EXPECT_EQ(err, "qvl-player: " + message + "; " + out + " not written\n");
	EXPECT_EQ(qvltest::dir_entries(dir), std::vector<std::string>{"demo.mp4"});
	EXPECT_EQ(qvltest::read_file(out), "an older video");
}

INSTANTIATE_TEST_SUITE_P(Ways, Stopped, ::testing::Values(
	StopCase{"SIGINT", SIGINT, 128 + SIGINT, "stopped by SIGINT"},
	StopCase{"SIGTERM", SIGTERM, 128 + SIGTERM, "stopped by SIGTERM"},
	StopCase{"SIGUSR1", SIGUSR1, SIGUSR1, "ended by SIGUSR1", true},
	StopCase{"SIGALRM", SIGALRM, SIGALRM, "ended by SIGALRM", true},
	StopCase{"real_time_signal", SIGRTMIN + 2, SIGRTMIN + 2, "ended by signal 36", true},
	StopCase{"window_closed", window_closed, 1, "the plug-in's window was closed"},
	StopCase{"x_server_gone", x_server_gone, 1, "lost the X server "}),
	[](const ::testing::TestParamInfo<StopCase> &i) { return std::string(i.param.name); });

} // namespace
