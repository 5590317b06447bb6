// SPDX-License-Identifier: GPL-2.0-or-later
// Sound files in the formats music comes in (M4A, MP3, Ogg, WMA, the sound
// of a video), made with FFmpeg's libraries at test time: a tone of known
// length, the codec's own priming and padding as its encoder leaves them.
#ifndef QVL_TEST_ENCODED_SOUND_H
#define QVL_TEST_ENCODED_SOUND_H

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace qvltest {

struct EncodedSound {
	EncodedSound(const char *muxer_name, const char *encoder_name) : muxer(muxer_name), encoder(encoder_name) {}

	const char *muxer;   // libavformat's name: "ipod", "mp4", "matroska", "asf", "mp3", "ogg", "flac", "wav"
	const char *encoder; // libavcodec's name: "aac", "alac", "wmav2", "libmp3lame", "libvorbis", "libopus", ...
	int rate = 44100;
	int channels = 2;
	long frames = 3 * 44100;
	// Sound streams in the file (0: none), each a tone of its own at
	// 0.5 of full scale: stream s at 440 x (s + 1) Hz; `default_stream`
	// is the one marked as the default when there are several, and the
	// others are silent.
	int sound_streams = 1;
	int default_stream = 0;
	// A picture stream besides (a grey MPEG-4 video), as in a film.
	bool picture = false;
	std::map<std::string, std::string> tags; // the file's own: "title", "artist", "album"
};

// Writes `sound` to `path`; false, with why in `error`, when this FFmpeg
// cannot make it.
bool write_encoded(const std::string &path, const EncodedSound &sound, std::string &error);

// The formats of a music library and of a film's sound, each a tone of
// about 3 s tagged "Tone in NAME" by "Quorvale Tests" on "Formats".
struct MusicFormat {
	const char *name, *extension;
	EncodedSound sound;
	long length; // the frames FFmpeg decodes of it: the tone's own
};

const std::vector<MusicFormat> &music_formats();
std::ostream &operator<<(std::ostream &o, const MusicFormat &c);

} // namespace qvltest

#endif
