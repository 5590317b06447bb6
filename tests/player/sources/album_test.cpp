// SPDX-License-Identifier: GPL-2.0-or-later
// Several inputs as one album: what the names on the command line stand
// for (files, folders, playlists), and their tracks played as one source,
// one frame after the other.
#include "album.h"
#include "inputs.h"
#include "player_run.h"
#include "support.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// "@" in a name or a file's text stands for the case's own folder.
std::string at(const std::string &text, const std::string &dir)
{
	std::string out;
	for (char ch : text)
		out += ch == '@' ? dir : std::string(1, ch);
	return out;
}

struct InputCase {
	const char *name;
	Files files;          // made first, each with its text ("/" at the end: a folder)
	Names names;          // as given on the command line
	bool recursive;
	Names tracks;         // what they stand for, in order
	Names skipped = {};   // a part of each line said
	const char *error = ""; // a part of the refusal, or empty
};

std::ostream &operator<<(std::ostream &o, const InputCase &c)
{
	o << c.name << ": names";
	for (const std::string &n : c.names)
		o << " '" << n << "'";
	return o << (c.recursive ? " (recursive)" : "");
}

class Expand : public ::testing::TestWithParam<InputCase> {};

TEST_P(Expand, Names)
{
	const InputCase &c = GetParam();
	std::string dir = qvltest::temp_dir() + "/" + c.name;
	g_mkdir_with_parents(dir.c_str(), 0700);
	for (const auto &[name, text] : c.files) {
		std::string path = dir + "/" + name;
		if (path.back() == '/') {
			g_mkdir_with_parents(path.c_str(), 0700);
			continue;
		}
		gchar *parent = g_path_get_dirname(path.c_str());
		g_mkdir_with_parents(parent, 0700);
		g_free(parent);
		qvltest::write_file(path, at(text, dir));
	}
	std::vector<std::string> names;
	for (const std::string &n : c.names)
		names.push_back(at(n, dir));

	qvl::Inputs inputs;
	std::string error;
	bool ok = qvl::expand_inputs(names, c.recursive, inputs, error);
	if (*c.error) {
		EXPECT_FALSE(ok);
		EXPECT_NE(error.find(at(c.error, dir)), std::string::npos) << "said: " << error;
		return;
	}
	ASSERT_TRUE(ok) << error;
	std::vector<std::string> expected;
	for (const std::string &t : c.tracks)
		expected.push_back(at(t, dir));
	EXPECT_EQ(inputs.tracks, expected);
	ASSERT_EQ(inputs.skipped.size(), c.skipped.size());
	for (size_t i = 0; i < c.skipped.size(); i++)
		EXPECT_NE(inputs.skipped[i].find(at(c.skipped[i], dir)), std::string::npos) << "said: " << inputs.skipped[i];
}

const Files album_tree = {
	{"album/track 10.flac", ""}, {"album/Track 2.flac", ""}, {"album/track 1.mp3", ""}, {"album/cover.jpg", ""},
	{"album/album.m3u", "Track 2.flac\n"}, {"album/._Track 2.flac", ""}, {"album/notes.txt", ""},
	{"album/CD2/track 1.flac", ""}, {"album/CD2/track 3.OPUS", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Expand, ::testing::Values(
	InputCase{"files_in_order", {{"b.flac", ""}, {"a.wav", ""}}, {"@/b.flac", "@/a.wav"}, false,
	          {"@/b.flac", "@/a.wav"}},
	// A file named is played whatever its name; what it holds is for its
	// source to say.
	InputCase{"file_of_any_name", {{"song.mp4", ""}, {"notes.txt", ""}}, {"@/song.mp4", "@/notes.txt"}, false,
	          {"@/song.mp4", "@/notes.txt"}},
	// Numbers by their value, letters regardless of case; pictures, text,
	// the folder's own playlist, hidden files and subfolders left out.
	InputCase{"folder", album_tree, {"@/album"}, false,
	          {"@/album/track 1.mp3", "@/album/Track 2.flac", "@/album/track 10.flac"}},
	InputCase{"folder_recursive", album_tree, {"@/album"}, true,
	          {"@/album/CD2/track 1.flac", "@/album/CD2/track 3.OPUS", "@/album/track 1.mp3",
	           "@/album/Track 2.flac", "@/album/track 10.flac"}},
	InputCase{"folder_twice", {{"f/a.flac", ""}}, {"@/f", "@/f/"}, false, {"@/f/a.flac", "@/f/a.flac"}},
	// Names relative to the playlist's folder, absolute ones, file: URIs,
	// comments, #EXTINF, Windows' line ends and byte-order mark.
	InputCase{"playlist",
	          {{"music/one.flac", ""}, {"music/two two.mp3", ""}, {"other/three.ogg", ""}, {"other/dir/four.wav", ""},
	           {"lists/mix.m3u8", "\xef\xbb\xbf#EXTM3U\r\n#EXTINF:123,Artist - One\r\n../music/one.flac\r\n\r\n"
	                              "# a comment\r\n@/other/three.ogg\r\nfile://@/music/two%20two.mp3\r\n"
	                              "  ../other/dir/four.wav  \r\n"}},
	          {"@/lists/mix.m3u8"}, false,
	          {"@/lists/../music/one.flac", "@/other/three.ogg", "@/music/two two.mp3", "@/lists/../other/dir/four.wav"}},
	// A playlist's folder entry is a folder; a name not there, and what is
	// no local file, are said and left out.
	InputCase{"playlist_entries_missing",
	          {{"a.flac", ""}, {"f/b.flac", ""}, {"p.M3U", "a.flac\ngone.flac\nhttp://radio.example/stream\nf\n"}},
	          {"@/p.M3U"}, false, {"@/a.flac", "@/f/b.flac"},
	          {"@/gone.flac: cannot play: No such file or directory (listed in @/p.M3U); skipped",
	           "http://radio.example/stream: cannot play: not a local file (listed in @/p.M3U); skipped"}},
	InputCase{"playlist_lists_itself", {{"a.flac", ""}, {"p.m3u", "a.flac\np.m3u\n"}}, {"@/p.m3u"}, false,
	          {"@/a.flac"}},
	InputCase{"missing_name", {{"a.flac", ""}}, {"@/a.flac", "@/b.flac"}, false, {}, {},
	          "@/b.flac: cannot play: No such file or directory"},
	InputCase{"empty_folder", {{"empty/", ""}, {"a.flac", ""}}, {"@/a.flac", "@/empty"}, false, {}, {},
	          "@/empty: cannot play: no audio files in the folder (--recursive goes into its subfolders)"},
	InputCase{"folder_of_subfolders", {{"box/CD1/a.flac", ""}}, {"@/box"}, false, {}, {},
	          "@/box: cannot play: no audio files in the folder"},
	InputCase{"empty_playlist", {{"p.m3u", "#EXTM3U\n"}}, {"@/p.m3u"}, false, {}, {},
	          "@/p.m3u: cannot play: the playlist names no file that is there"},
	InputCase{"playlist_of_missing", {{"p.m3u8", "gone.flac\n"}}, {"@/p.m3u8"}, false, {}, {},
	          "@/p.m3u8: cannot play: the playlist names no file that is there"}),
	[](const ::testing::TestParamInfo<InputCase> &i) { return std::string(i.param.name); });

// A link back up the tree is gone through once, not without end.
TEST(ExpandLinks, BackUpTheTree)
{
	std::string dir = qvltest::temp_dir() + "/loop";
	g_mkdir_with_parents((dir + "/sub").c_str(), 0700);
	qvltest::write_file(dir + "/a.flac", "");
	qvltest::write_file(dir + "/sub/b.flac", "");
	ASSERT_EQ(symlink("..", (dir + "/sub/up").c_str()), 0);
	qvl::Inputs inputs;
	std::string error;
	ASSERT_TRUE(qvl::expand_inputs({dir}, true, inputs, error)) << error;
	EXPECT_EQ(inputs.tracks, (std::vector<std::string>{dir + "/a.flac", dir + "/sub/b.flac"}));
	EXPECT_TRUE(inputs.skipped.empty());
}

// --- The album -------------------------------------------------------------

// A float WAV of `frames` frames of the constant `value`, at `rate`.
std::string steady(const std::string &name, int rate, long frames, float value)
{
	std::string path = qvltest::temp_dir() + "/" + name;
	std::vector<float> data(size_t(frames) * 2, value);
	return qvltest::write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, data) ? path : "";
}

// Everything the album gives, read in pieces of `piece` frames.
std::vector<float> read_all(qvl::Album &album, long piece)
{
	std::vector<float> all, buffer(size_t(piece) * 2);
	while (long got = album.read(buffer.data(), piece))
		all.insert(all.end(), buffer.begin(), buffer.begin() + 2 * got);
	return all;
}

// The count of frames from `from` on whose left channel is `value`.
long run_of(const std::vector<float> &stereo, long from, float value, float tol = 1e-6f)
{
	long n = 0;
	while (size_t(2 * (from + n)) < stereo.size() && std::abs(stereo[2 * (from + n)] - value) <= tol)
		n++;
	return n;
}

TEST(Album, TracksFollowOneAnotherFrameForFrame)
{
	std::vector<std::string> skipped;
	std::string error;
	auto album = qvl::Album::open({steady("a.wav", 8000, 1000, 0.25f), steady("b.wav", 8000, 1500, -0.5f)},
	                              skipped, error);
	ASSERT_TRUE(album) << error;
	EXPECT_TRUE(skipped.empty());
	EXPECT_EQ(album->rate(), 8000);
	EXPECT_EQ(album->length(), 2500);
	std::vector<qvl::Album::Track> tracks = album->tracks();
	ASSERT_EQ(tracks.size(), 2u);
	EXPECT_EQ(tracks[1].start, 1000);
	EXPECT_EQ(tracks[1].title, "b.wav");
	EXPECT_EQ(album->track_at(999), 0);
	EXPECT_EQ(album->track_at(1000), 1);
	EXPECT_EQ(album->track_at(99999), 1);

	// Pieces that straddle the change of track.
	std::vector<float> all = read_all(*album, 333);
	ASSERT_EQ(all.size(), 2u * 2500);
	EXPECT_EQ(run_of(all, 0, 0.25f), 1000);
	EXPECT_EQ(run_of(all, 1000, -0.5f), 1500);

	// To the second track's start, and back to the first frame.
	album->seek(1000);
	all = read_all(*album, 4096);
	EXPECT_EQ(all.size(), 2u * 1500);
	EXPECT_EQ(run_of(all, 0, -0.5f), 1500);
	album->rewind();
	EXPECT_EQ(read_all(*album, 700).size(), 2u * 2500);
	EXPECT_TRUE(album->take_notices().empty());
}

// A track at another rate is resampled to the first's, to exactly its
// length at that rate.
TEST(Album, TrackAtAnotherRate)
{
	std::vector<std::string> skipped;
	std::string error;
	auto album = qvl::Album::open({steady("r1.wav", 8000, 800, 0.25f), steady("r2.wav", 48000, 4801, 0.5f),
	                               steady("r3.wav", 8000, 100, -0.25f)},
	                              skipped, error);
	ASSERT_TRUE(album) << error;
	// 4801 frames at 48 kHz are 800.17 at 8 kHz: 800.
	EXPECT_EQ(album->length(), 800 + 800 + 100);
	std::vector<float> all = read_all(*album, 512);
	ASSERT_EQ(all.size(), 2u * 1700);
	EXPECT_EQ(run_of(all, 0, 0.25f), 800);
	// The resampler's filter rings at the edges of a step; the middle is
	// the level.
	EXPECT_GT(run_of(all, 900, 0.5f, 0.01f), 500);
	EXPECT_EQ(run_of(all, 1600, -0.25f), 100);
}

// A file that is not audio is said and left out at the start; one cut short
// is said when it ends, and the tracks after it move up.
TEST(Album, BadTracks)
{
	std::string text = qvltest::temp_dir() + "/notes.wav";
	qvltest::write_file(text, "not a sound\n");
	long cut_frames = 0;
	std::string cut = qvltest::cut_flac(qvltest::temp_dir() + "/cut.flac", 2, 0.3, cut_frames);
	ASSERT_FALSE(cut.empty());
	std::vector<std::string> skipped;
	std::string error;
	auto album = qvl::Album::open({steady("c1.wav", 44100, 4410, 0.25f), text, cut,
	                               steady("c3.wav", 44100, 4410, -0.25f)},
	                              skipped, error);
	ASSERT_TRUE(album) << error;
	ASSERT_EQ(skipped.size(), 1u);
	EXPECT_NE(skipped[0].find("notes.wav: cannot play: "), std::string::npos) << skipped[0];
	EXPECT_NE(skipped[0].find("; skipped"), std::string::npos) << skipped[0];
	ASSERT_EQ(album->tracks().size(), 3u);
	EXPECT_EQ(album->length(), 4410 + 2 * 44100 + 4410) << "as the cut file promises";

	std::vector<float> all = read_all(*album, 4096);
	std::vector<qvl::Album::Track> tracks = album->tracks();
	int64_t played = tracks[1].length;
	EXPECT_GT(played, 0);
	EXPECT_LT(played, 2 * 44100);
	EXPECT_EQ(tracks[2].start, 4410 + played) << "the last track moved up";
	EXPECT_EQ(album->length(), 4410 + played + 4410);
	ASSERT_EQ(all.size(), size_t(2 * album->length()));
	EXPECT_EQ(run_of(all, 0, 0.25f), 4410);
	EXPECT_EQ(run_of(all, long(4410 + played), -0.25f), 4410) << "no gap where the cut track ends";
	std::vector<std::string> notices = album->take_notices();
	ASSERT_EQ(notices.size(), 1u);
	EXPECT_NE(notices[0].find(cut + ": ended early at "), std::string::npos) << notices[0];

	// Nothing that plays: the last reason.
	skipped.clear();
	EXPECT_FALSE(qvl::Album::open({text, text}, skipped, error));
	EXPECT_EQ(skipped.size(), 2u);
	EXPECT_NE(error.find("notes.wav: cannot play: "), std::string::npos) << error;
}

// Measured before it is gone through: the lengths are the ones it will
// play, from the first frame on.
TEST(Album, MeasuredFirst)
{
	long cut_frames = 0;
	std::string cut = qvltest::cut_flac(qvltest::temp_dir() + "/cut2.flac", 2, 0.3, cut_frames);
	ASSERT_FALSE(cut.empty());
	std::vector<std::string> skipped;
	std::string error;
	auto album = qvl::Album::open({cut, steady("m2.wav", 44100, 4410, -0.25f)}, skipped, error);
	ASSERT_TRUE(album) << error;
	album->measure();
	EXPECT_EQ(album->take_notices().size(), 1u);
	int64_t length = album->length();
	EXPECT_LT(length, 2 * 44100 + 4410);
	EXPECT_EQ(album->tracks()[1].start, length - 4410);
	EXPECT_EQ(read_all(*album, 1000).size(), size_t(2 * length));
	EXPECT_TRUE(album->take_notices().empty()) << "said once";
}

} // namespace
