// SPDX-License-Identifier: GPL-2.0-or-later
// Where the player's sound comes from: files of any channel count and rate
// as two channels, and the built-in demo.
#include "encoded_sound.h"
#include "source.h"
#include "support.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A file of `frames` frames in which channel c of frame i holds value(c, i).
std::string write_sound(const std::string &name, int format, int channels, int rate, int frames,
                        float (*value)(int channel, int frame))
{
	std::string path = qvltest::temp_dir() + "/" + name;
	std::vector<float> data(size_t(frames) * channels);
	for (int i = 0; i < frames; i++)
		for (int c = 0; c < channels; c++)
			data[size_t(i) * channels + c] = value(c, i);
	return qvltest::write_sound(path, format, channels, rate, data) ? path : "";
}

// Channel c holds the constant 0.1 x (c + 1), so every mix is a known sum.
float level(int c, int) { return 0.1f * float(c + 1); }

struct MixCase {
	const char *name;
	int format, channels, rate;
	float left, right; // what the player hears
	float tol;         // 16-bit rounding, or the lossy codec's error
};

std::ostream &operator<<(std::ostream &o, const MixCase &c)
{
	return o << c.name << ": " << c.channels << " channels at " << c.rate << " Hz";
}

class Mix : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mix, ToTwoChannels)
{
	const MixCase &c = GetParam();
	const int frames = 3000; // more than one decoding chunk
	std::string path = write_sound(std::string(c.name) + ".snd", c.format, c.channels, c.rate, frames, level);
	ASSERT_FALSE(path.empty()) << sf_strerror(nullptr);

	std::string error;
	auto source = qvl::open_file_source(path, error);
	ASSERT_TRUE(source) << error;
	EXPECT_EQ(source->rate(), c.rate);
	EXPECT_EQ(source->length(), frames);
	EXPECT_EQ(source->title(), std::string(c.name) + ".snd");

	std::vector<float> stereo(2 * (frames + 10));
	ASSERT_EQ(source->read(stereo.data(), frames + 10), frames) << "fewer only at the end";
	for (int i : {0, 2047, 2048, frames - 1}) {
		EXPECT_NEAR(stereo[2 * i], c.left, c.tol) << "left, frame " << i;
		EXPECT_NEAR(stereo[2 * i + 1], c.right, c.tol) << "right, frame " << i;
	}
	EXPECT_EQ(source->read(stereo.data(), 10), 0);
	source->rewind();
	EXPECT_EQ(source->read(stereo.data(), 10), 10) << "after a rewind";
}

const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

INSTANTIATE_TEST_SUITE_P(Files, Mix, ::testing::Values(
	MixCase{"mono", wav16, 1, 44100, 0.1f, 0.1f, 0.001f},
	MixCase{"stereo", wav16, 2, 48000, 0.1f, 0.2f, 0.001f},
	// Left, right and a centre shared half and half:
	// (0.1 + 0.5 x 0.3) / 1.5 and (0.2 + 0.5 x 0.3) / 1.5.
	MixCase{"three", wav16, 3, 22050, 0.25f / 1.5f, 0.35f / 1.5f, 0.001f},
	// 5.1: centre and low-frequency to both, rear left to the left, rear
	// right to the right: (0.1 + 0.15 + 0.2 + 0.5) / 3, (0.2 + 0.15 + 0.2 + 0.6) / 3.
	MixCase{"surround", wav16, 6, 96000, 0.95f / 3, 1.15f / 3, 0.001f},
	MixCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 8000, 0.1f, 0.2f, 0.001f},
	MixCase{"vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 0.1f, 0.2f, 0.01f}),
	[](const ::testing::TestParamInfo<MixCase> &i) { return std::string(i.param.name); });

// Every format of a music library: its exact length (no priming, no
// padding), its rate, its sound on both sides, its tags, and the same
// frames again after a rewind.
class Formats : public ::testing::TestWithParam<qvltest::MusicFormat> {};

TEST_P(Formats, ExactLengthSoundAndTags)
{
	const qvltest::MusicFormat &c = GetParam();
	std::string path = qvltest::temp_dir() + "/" + c.name + c.extension, error;
	ASSERT_TRUE(qvltest::write_encoded(path, c.sound, error)) << error;
	auto source = qvl::open_file_source(path, error);
	ASSERT_TRUE(source) << error;
	EXPECT_EQ(source->rate(), c.sound.rate);
	EXPECT_EQ(source->length(), c.length) << "encoded " << c.sound.frames;
	EXPECT_EQ(source->title(), std::string("Tone in ") + c.name);
	EXPECT_EQ(source->tags().artist, "Quorvale Tests");
	EXPECT_EQ(source->tags().album, "Formats");

	std::vector<float> stereo(2 * size_t(c.sound.frames + 4096));
	long got = 0;
	for (long n; (n = source->read(stereo.data() + 2 * got, 4096)) > 0;)
		got += n;
	EXPECT_EQ(got, c.length);
	// The tone, 0.5 of full scale, is heard on both sides throughout.
	for (long from : {long(0.2 * c.sound.rate), got - long(0.2 * c.sound.rate)}) {
		double left = 0, right = 0;
		for (long i = from; i < from + 4096; i++) {
			left += double(stereo[2 * size_t(i)]) * stereo[2 * size_t(i)];
			right += double(stereo[2 * size_t(i) + 1]) * stereo[2 * size_t(i) + 1];
		}
		EXPECT_NEAR(std::sqrt(left / 4096), 0.5 / std::sqrt(2), 0.05) << "left, from frame " << from;
		EXPECT_NEAR(std::sqrt(right / 4096), 0.5 / std::sqrt(2), 0.05) << "right, from frame " << from;
	}
	source->rewind();
	std::vector<float> again(2 * 4096);
	ASSERT_EQ(source->read(again.data(), 4096), 4096);
	EXPECT_TRUE(std::equal(again.begin(), again.end(), stereo.begin())) << "other frames after a rewind";
}

INSTANTIATE_TEST_SUITE_P(Music, Formats, ::testing::ValuesIn(qvltest::music_formats()),
	[](const ::testing::TestParamInfo<qvltest::MusicFormat> &i) { return std::string(i.param.name); });

// A film with several sound tracks (languages, a commentary) plays the one
// it marks as the default, wherever it lies among them.
TEST(Streams, TheDefaultOnePlays)
{
	const std::tuple<const char *, const char *, const char *> films[] = {
		{"matroska", "libvorbis", ".mkv"}, {"mp4", "aac", ".mp4"}};
	for (auto [muxer, encoder, extension] : films) {
		for (int chosen : {0, 1, 2}) {
			std::string path = qvltest::temp_dir() + "/tracks" + std::to_string(chosen) + extension, error;
			qvltest::EncodedSound film(muxer, encoder);
			film.frames = 44100;
			film.sound_streams = 3;
			film.default_stream = chosen;
			film.picture = true;
			ASSERT_TRUE(qvltest::write_encoded(path, film, error)) << error;
			auto source = qvl::open_file_source(path, error);
			ASSERT_TRUE(source) << error;
			// Only the default track holds a tone; the others are silent.
			std::vector<float> stereo(2 * 8192);
			ASSERT_EQ(source->read(stereo.data(), 8192), 8192);
			double energy = 0;
			for (float x : stereo)
				energy += double(x) * x;
			EXPECT_NEAR(std::sqrt(energy / double(stereo.size())), 0.5 / std::sqrt(2), 0.05)
				<< "track " << chosen << " of 3 marked as the default, in " << extension;
		}
	}
}

// A file cut short after it was made (a download stopped, a disk that
// filled): it keeps the length its header promises, and its sound ends
// early, where the file does; the player says so when it gets there.
struct CutCase {
	const char *name;
	std::string (*make)(long &promised);
};

std::ostream &operator<<(std::ostream &o, const CutCase &c)
{
	return o << c.name << " cut to half its bytes -> the promised length, and its sound ending early";
}

class CutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShort, KeepsItsLengthAndEndsEarly)
{
	const CutCase &c = GetParam();
	long promised = 0;
	std::string path = c.make(promised), error;
	ASSERT_FALSE(path.empty());
	auto source = qvl::open_file_source(path, error);
	ASSERT_TRUE(source) << error;
	EXPECT_EQ(source->length(), promised);
	std::vector<float> stereo(2 * 4096);
	long got = 0;
	for (long n; (n = source->read(stereo.data(), 4096)) > 0;)
		got += n;
	EXPECT_GT(got, promised / 4);
	EXPECT_LT(got, promised * 3 / 4);
}

std::string cut_in_half(const std::string &path)
{
	std::string whole = qvltest::read_file(path);
	qvltest::write_file(path, whole.substr(0, whole.size() / 2));
	return path;
}

INSTANTIATE_TEST_SUITE_P(Files, CutShort, ::testing::Values(
	CutCase{"wav", [](long &promised) {
		promised = 2 * 44100;
		return cut_in_half(write_sound("cut.wav", wav16, 2, 44100, int(promised), level));
	}},
	CutCase{"flac", [](long &promised) {
		std::string path = qvltest::temp_dir() + "/cut.flac", error;
		qvltest::EncodedSound flac("flac", "flac");
		promised = flac.frames;
		return qvltest::write_encoded(path, flac, error) ? cut_in_half(path) : "";
	}}),
	[](const ::testing::TestParamInfo<CutCase> &i) { return std::string(i.param.name); });

// Files that are not audio, or hold none: refused when they are opened.
struct RefusedCase {
	const char *name;
	std::string (*make)();
	const char *why;
};

std::ostream &operator<<(std::ostream &o, const RefusedCase &c)
{
	return o << c.name << " -> \"cannot play: " << c.why << "\"";
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, SaidInOneLine)
{
	const RefusedCase &c = GetParam();
	std::string path = c.make(), error;
	ASSERT_FALSE(path.empty());
	EXPECT_FALSE(qvl::open_file_source(path, error));
	EXPECT_EQ(error, path + ": cannot play: " + c.why);
}

INSTANTIATE_TEST_SUITE_P(Files, Refused, ::testing::Values(
	RefusedCase{"text", [] {
		std::string path = qvltest::temp_dir() + "/notes.m4a";
		qvltest::write_file(path, "la la la\n");
		return path;
	}, "not audio that FFmpeg reads (Invalid data found when processing input)"},
	RefusedCase{"film_without_sound", [] {
		std::string path = qvltest::temp_dir() + "/film.mkv", error;
		qvltest::EncodedSound film("matroska", "aac");
		film.sound_streams = 0;
		film.picture = true;
		return qvltest::write_encoded(path, film, error) ? path : "";
	}, "it holds no audio"},
	// A sound stream without a single frame in it.
	RefusedCase{"no_frames", [] {
		std::string path = qvltest::temp_dir() + "/none.wav", error;
		qvltest::EncodedSound wav("wav", "pcm_s16le");
		wav.frames = 0;
		return qvltest::write_encoded(path, wav, error) ? path : "";
	}, "it holds no audio"}),
	[](const ::testing::TestParamInfo<RefusedCase> &i) { return std::string(i.param.name); });

// A file that names others to be played (an HLS playlist) is not followed
// onto the network: playing opens no connection, here to a port the test
// listens on. (FFmpeg keeps a file's own openings to files by default; the
// player asks for it too, so that it holds also where that default is
// not FFmpeg's.)
TEST(Refused, NoConnectionFromAFile)
{
	int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	ASSERT_GE(listener, 0);
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t size = sizeof at;
	ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
	ASSERT_EQ(listen(listener, 4), 0);
	ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size), 0);
	std::string url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/song.ts";
	std::string path = qvltest::temp_dir() + "/stream.m3u8", error;
	qvltest::write_file(path, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url + "\n#EXT-X-ENDLIST\n");
	EXPECT_FALSE(qvl::open_file_source(path, error));
	EXPECT_EQ(error.rfind(path + ": cannot play: ", 0), 0u) << error;
	int connection = accept(listener, nullptr, nullptr);
	EXPECT_LT(connection, 0) << "the player connected to " << url;
	if (connection >= 0)
		close(connection);
	close(listener);
}

// A track's tags, as its file names them, and what the control window shows
// of it: the title tag, else the file's name.
struct TagCase {
	const char *name;
	std::map<std::string, std::string> written;
	qvl::TrackTags read;
	const char *title;
};

std::ostream &operator<<(std::ostream &o, const TagCase &c)
{
	return o << c.name << " -> \"" << c.read.title << "\" by \"" << c.read.artist << "\" on \"" << c.read.album
	         << "\", shown as \"" << c.title << "\"";
}

class Tags : public ::testing::TestWithParam<TagCase> {};

TEST_P(Tags, AsTheFileNamesThem)
{
	const TagCase &c = GetParam();
	std::string path = qvltest::temp_dir() + "/" + c.name + ".flac", error;
	qvltest::EncodedSound sound{"flac", "flac"};
	sound.frames = 4410;
	sound.tags = c.written;
	ASSERT_TRUE(qvltest::write_encoded(path, sound, error)) << error;
	auto source = qvl::open_file_source(path, error);
	ASSERT_TRUE(source) << error;
	EXPECT_EQ(source->tags().title, c.read.title);
	EXPECT_EQ(source->tags().artist, c.read.artist);
	EXPECT_EQ(source->tags().album, c.read.album);
	EXPECT_EQ(source->title(), c.title);
}

INSTANTIATE_TEST_SUITE_P(Files, Tags, ::testing::Values(
	TagCase{"tagged", {{"title", "Caf\u00e9 Song"}, {"artist", "The Band"}, {"album", "First"}},
	        {"Caf\u00e9 Song", "The Band", "First"}, "Caf\u00e9 Song"},
	// Spaces a tagger left around a tag are not part of it.
	TagCase{"spaced", {{"title", "  Song "}, {"artist", "Band\t"}}, {"Song", "Band", ""}, "Song"},
	TagCase{"untagged", {}, {}, "untagged.flac"},
	TagCase{"artist_only", {{"artist", "The Band"}}, {"", "The Band", ""}, "artist_only.flac"}),
	[](const ::testing::TestParamInfo<TagCase> &i) { return std::string(i.param.name); });

// The demo is the same on every run and after a rewind, is music-loud but
// never clips, and lasts a minute and a half.
TEST(Demo, RepeatableLoudAndBounded)
{
	auto a = qvl::make_demo_source();
	auto b = qvl::make_demo_source();
	EXPECT_EQ(a->rate(), 44100);
	EXPECT_NEAR(double(a->length()) / a->rate(), 96, 0.01);

	const long chunk = 44100;
	std::vector<float> x(2 * chunk), y(2 * chunk);
	double peak = 0, energy = 0;
	long total = 0;
	for (long got; (got = a->read(x.data(), chunk)) > 0; total += got) {
		ASSERT_EQ(b->read(y.data(), chunk), got);
		ASSERT_EQ(x, y) << "at second " << total / chunk;
		for (long i = 0; i < 2 * got; i++) {
			peak = std::max(peak, double(std::fabs(x[i])));
			energy += double(x[i]) * x[i];
		}
	}
	EXPECT_EQ(total, a->length());
	EXPECT_LT(peak, 1.0) << "clips";
	double rms = std::sqrt(energy / (2.0 * double(total)));
	EXPECT_GT(rms, 0.05) << "too quiet to move the landscape";

	a->rewind();
	b->rewind();
	ASSERT_EQ(a->read(x.data(), chunk), chunk);
	ASSERT_EQ(b->read(y.data(), chunk), chunk);
	EXPECT_EQ(x, y);
}

} // namespace
