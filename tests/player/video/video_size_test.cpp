// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-player --video-size as a user runs it: a video in each container and
// an unattended run's picture at the size asked for, the landscape in 4:3
// in the middle between black bars, the video's frame the frame as drawn,
// the same frames in every run; and every size that cannot be made, or
// means nothing where it is given, refused in one line.
#include "decoded_video.h"
#include "player_run.h"
#include "support.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qvltest::Args;
using qvltest::BadCase;
using qvltest::Picture;

// A chord, loud from the start: the landscape has hills within a few
// frames. One second keeps the videos short.
constexpr int sample_rate = 44100;

std::string chord_track(int seconds = 1)
{
	std::string path = qvltest::temp_dir() + "/chord" + std::to_string(seconds) + ".wav";
	if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
		return path;
	const size_t frames = size_t(sample_rate) * size_t(seconds);
	std::vector<float> data(frames * 2);
	for (size_t i = 0; i < frames; i++) {
		double t = double(i) / sample_rate;
		double s = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1000 * t) +
		           0.1 * std::sin(2 * M_PI * 3000 * t);
		data[2 * i] = data[2 * i + 1] = float(s);
	}
	return qvltest::write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, sample_rate, data) ? path : "";
}

// A rectangle of a picture; right and bottom exclusive.
struct Box {
	int left, top, right, bottom;
	bool operator==(const Box &o) const
	{
		return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
	}
};

std::ostream &operator<<(std::ostream &o, const Box &b)
{
	return o << "(" << b.left << ", " << b.top << ")..(" << b.right << ", " << b.bottom << ")";
}

int brightest(const unsigned char *rgb)
{
	return std::max({rgb[0], rgb[1], rgb[2]});
}

// The bounds of the pixels brighter than `black` in any channel.
Box lit(const Picture &p, int black = 0)
{
	Box b{p.width, p.height, 0, 0};
	for (int y = 0; y < p.height; y++)
		for (int x = 0; x < p.width; x++)
			if (brightest(p.at(x, y)) > black) {
				b.left = std::min(b.left, x);
				b.top = std::min(b.top, y);
				b.right = std::max(b.right, x + 1);
				b.bottom = std::max(b.bottom, y + 1);
			}
	return b;
}

// The brightest channel of any pixel outside `box` grown by `margin`.
int brightest_outside(const Picture &p, Box box, int margin)
{
	int most = 0;
	for (int y = 0; y < p.height; y++)
		for (int x = 0; x < p.width; x++)
			if (x < box.left - margin || x >= box.right + margin || y < box.top - margin || y >= box.bottom + margin)
				most = std::max(most, brightest(p.at(x, y)));
	return most;
}

Picture crop(const Picture &p, Box b)
{
	Picture c;
	c.width = b.right - b.left;
	c.height = b.bottom - b.top;
	for (int y = b.top; y < b.bottom; y++)
		c.rgb.insert(c.rgb.end(), p.at(b.left, y), p.at(b.right, y));
	return c;
}

using VideoSize = qvltest::PlayerTest;

// ---------------------------------------------------------------------------
// A 1080p video in each container, 20 frames of the track, with the picture
// of its last frame as drawn (--screenshot): 1440x1080 of landscape from
// (240, 0), black beside.

struct ContainerCase {
	const char *extension, *video;
};

std::ostream &operator<<(std::ostream &o, const ContainerCase &c)
{
	return o << c.extension << " -> " << c.video << " at 1920x1080";
}

class Containers : public VideoSize, public ::testing::WithParamInterface<ContainerCase> {};

const Box hd_picture{240, 0, 1680, 1080};

TEST_P(Containers, FullHdBetweenBlackBars)
{
	const ContainerCase &c = GetParam();
	std::string out = qvltest::temp_dir() + "/hd" + c.extension, shot = out + ".png";
	qvltest::Run run = play({"--video", out, "--video-size", "1920x1080", "--frames", "20", "--screenshot", shot,
	                       chord_track()});
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err.rfind("qvl-player: " + out + ": 20 frames (0.3 s) in ", 0), 0u) << run.err;

	qvltest::Decoded d = qvltest::decode(out, 19);
	ASSERT_EQ(d.error, "");
	ASSERT_FALSE(d.streams.empty());
	EXPECT_EQ(d.streams[0], std::string("video ") + c.video);
	EXPECT_EQ(d.width, 1920);
	EXPECT_EQ(d.height, 1080);
	EXPECT_EQ(d.frames.size(), 20u);

	// As drawn: exactly the picture's area is lit, the bars pure black.
	Picture drawn;
	ASSERT_TRUE(qvltest::read_png(shot, drawn));
	ASSERT_EQ(drawn.width, 1920);
	ASSERT_EQ(drawn.height, 1080);
	EXPECT_EQ(lit(drawn), hd_picture);
	EXPECT_GT(qvltest::terrain_pixels(drawn), 5000) << "the comparison is of a landscape";

	// In the video: the bars black, but for the codecs' ringing within a
	// coding block (16 pixels) of the picture's edge (VP9's reaches 4 of
	// 255 at 16 pixels), and the picture the one drawn.
	ASSERT_EQ(d.kept.width, 1920);
	EXPECT_LE(brightest_outside(d.kept, hd_picture, 16), 6);
	EXPECT_GT(qvltest::psnr(crop(d.kept, hd_picture), crop(drawn, hd_picture)), 35.0);
}

const ContainerCase containers[] = {
	{".mp4", "h264"},
	{".mkv", "h264"},
	{".webm", "vp9"},
};

INSTANTIATE_TEST_SUITE_P(Files, Containers, ::testing::ValuesIn(containers),
                         [](const ::testing::TestParamInfo<ContainerCase> &i) { return i.param.extension + 1; });

// Same input, same options: the same frames at a chosen size too.
TEST_F(VideoSize, SameFramesEveryRun)
{
	std::vector<std::string> frames[2];
	for (int i = 0; i < 2; i++) {
		std::string out = qvltest::temp_dir() + "/again" + std::to_string(i) + ".mkv";
		qvltest::Run run = play({"--video", out, "--video-size", "1280x720", "--frames", "20", chord_track()});
		ASSERT_EQ(run.status, 0) << run.err;
		qvltest::Decoded d = qvltest::decode(out, -1);
		ASSERT_EQ(d.error, "");
		EXPECT_EQ(d.width, 1280);
		frames[i] = d.frames;
	}
	ASSERT_EQ(frames[0].size(), 20u);
	ASSERT_EQ(frames[1].size(), 20u);
	for (size_t k = 0; k < frames[0].size(); k++)
		EXPECT_TRUE(frames[0][k] == frames[1][k]) << "frame " << k << " differs";
}

// ---------------------------------------------------------------------------
// The picture of an unattended run (--frames N --screenshot) at a size:
// the landscape in 4:3, as large as the size allows, in its middle.

struct ShotCase {
	const char *name;
	const char *size; // --video-size, or null for none
	int width, height;
	Box picture;
	// On an X server of its own with a window manager, as on a desktop,
	// where a window larger than the screen could be made to fit it.
	bool managed = false;
};

std::ostream &operator<<(std::ostream &o, const ShotCase &c)
{
	return o << (c.size ? c.size : "no --video-size") << (c.managed ? " under a window manager" : "") << " -> "
	         << c.width << "x" << c.height << ", the picture at " << c.picture;
}

class Screenshots : public VideoSize, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(Screenshots, PictureInTheMiddle)
{
	const ShotCase &c = GetParam();
	std::string shot = qvltest::temp_dir() + "/" + c.name + ".png";
	Args args{"--no-audio", "--frames", "30", "--screenshot", shot};
	if (c.size)
		args.insert(args.end(), {"--video-size", c.size});
	// Played by the clock: on a loaded machine 30 frames at these sizes can
	// take longer than a second, and the rows after the track are flat.
	args.push_back(chord_track(30));
	std::unique_ptr<qvltest::Xvfb> xvfb;
	std::unique_ptr<qvltest::WindowManager> manager;
	qvltest::Env env;
	if (c.managed) {
		xvfb = std::make_unique<qvltest::Xvfb>();
		ASSERT_TRUE(xvfb->ok());
		manager = std::make_unique<qvltest::WindowManager>(xvfb->display());
		ASSERT_TRUE(manager->ok()) << "openbox did not start";
		env.push_back({"DISPLAY", xvfb->display()});
	}
	qvltest::Run run = play(args, env);
	ASSERT_EQ(run.status, 0) << run.err;
	Picture p;
	ASSERT_TRUE(qvltest::read_png(shot, p));
	EXPECT_EQ(p.width, c.width);
	EXPECT_EQ(p.height, c.height);
	EXPECT_EQ(lit(p), c.picture);
	EXPECT_GT(qvltest::terrain_pixels(p), 100);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screenshots, ::testing::Values(
	ShotCase{"own_size", nullptr, 640, 480, {0, 0, 640, 480}},
	ShotCase{"same_size", "640x480", 640, 480, {0, 0, 640, 480}},
	ShotCase{"hd", "1280x720", 1280, 720, {160, 0, 1120, 720}},
	// Larger than the 1280x1024 screen: drawn whole all the same.
	ShotCase{"full_hd", "1920x1080", 1920, 1080, {240, 0, 1680, 1080}},
	ShotCase{"full_hd_managed", "1920x1080", 1920, 1080, {240, 0, 1680, 1080}, true},
	// Upright, as a phone shows it: the bars above and below.
	ShotCase{"upright", "720x1280", 720, 1280, {0, 370, 720, 910}}),
	[](const ::testing::TestParamInfo<ShotCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// What is refused: one line, status 2, before anything is made.

class BadSize : public VideoSize, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadSize, OneLineAndNothingMade)
{
	const BadCase &c = GetParam();
	qvltest::expect_bad_run(c, qvltest::temp_dir() + "/" + c.name, chord_track(),
	                        [&](const Args &args) { return play(args); });
}

// --video-size S for a video into the case's folder.
#define SIZED(size) \
	[](const std::string &dir, const std::string &track) { \
		return Args{"--video", dir + "/out.mp4", "--video-size", size, track}; }

const char malformed[] = "--video-size takes WIDTHxHEIGHT in pixels, as 1920x1080, not";
const char out_of_range[] = ": each side must be 16 to 4096 pixels, and the frame at most 4096x2304";
const char not_here[] = "--video-size needs --video, or --frames with --screenshot";

INSTANTIATE_TEST_SUITE_P(Cases, BadSize, ::testing::Values(
	BadCase{"one_number", SIZED("1920"), 2, malformed},
	BadCase{"no_height", SIZED("1920x"), 2, malformed},
	BadCase{"other_sign", SIZED("1920*1080"), 2, malformed},
	BadCase{"negative", SIZED("-640x480"), 2, malformed},
	BadCase{"spaces", SIZED(" 640x480"), 2, malformed},
	BadCase{"three_numbers", SIZED("640x480x2"), 2, malformed},
	BadCase{"empty", SIZED(""), 2, malformed},
	BadCase{"zero", SIZED("0x0"), 2, out_of_range},
	BadCase{"zero_height", SIZED("640x0"), 2, out_of_range},
	BadCase{"too_small", SIZED("14x480"), 2, out_of_range},
	BadCase{"too_wide", SIZED("4098x1080"), 2, out_of_range},
	BadCase{"too_many_pixels", SIZED("4096x4096"), 2, out_of_range},
	BadCase{"past_any_number", SIZED("99999999999999999999x1080"), 2, out_of_range},
	BadCase{"odd_width", SIZED("1921x1080"), 2, "--video-size 1921x1080: the width and height must be even"},
	BadCase{"odd_height", SIZED("1920x1081"), 2, "--video-size 1920x1081: the width and height must be even"},
	// The player's own window, as the user watches it, stays as the
	// plug-in makes it.
	BadCase{"interactive", [](const std::string &, const std::string &track) {
		return Args{"--video-size", "1280x720", track}; }, 2, not_here},
	BadCase{"frames_alone", [](const std::string &, const std::string &track) {
		return Args{"--video-size", "1280x720", "--frames", "10", track}; }, 2, not_here},
	BadCase{"screenshot_at_quit", [](const std::string &dir, const std::string &track) {
		return Args{"--video-size", "1280x720", "--screenshot", dir + "/shot.png", track}; }, 2, not_here}),
	qvltest::case_name);

} // namespace
