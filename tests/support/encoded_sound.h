// SPDX-License-Identifier: GPL-2.0-or-later
// Sound files in the formats music comes in (M4A, MP3, Ogg, WMA, the sound
// of a video), made with FFmpeg's libraries at test time: a tone of known
// length, the codec's own priming and padding as its encoder leaves them.
#ifndef QVL_TEST_ENCODED_SOUND_H
#define QVL_TEST_ENCODED_SOUND_H

#include <map>
#include <string>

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

} // namespace qvltest

#endif
