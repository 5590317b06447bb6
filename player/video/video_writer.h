// SPDX-License-Identifier: GPL-2.0-or-later
/* A video file made from frames and sound, with FFmpeg's libraries. The
 * container and codecs follow the name's extension: .mp4 is H.264 and AAC,
 * .mkv H.264 and FLAC, .webm VP9 and Opus.
 *
 * The file is made as an OutputFile (output_file.h): under a short
 * temporary name in the folder of the file the name leads to, taking that
 * name only once complete, so that whatever stops it early leaves nothing
 * under the name (and an older file there untouched).
 *
 * One thread (the drawing one) calls every member. Frames are converted on
 * a thread of the writer's own and encoded and written on another, beside
 * the drawing; at most `queue_frames` frames are in flight (as many as
 * `queue_bytes` hold, two at least, when the frames are large; one, and
 * one converted ahead of the encoder, where the encoder is the slowest
 * stage: slower_than_conversion()), and next_frame() waits while all of
 * them are. The encoders' settings are encoder_settings.h's. */
#ifndef QVL_PLAYER_VIDEO_WRITER_H
#define QVL_PLAYER_VIDEO_WRITER_H

#include "source.h"

#include <stdint.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qvl {

/* Seconds each stage of the pipeline spent working (not waiting). */
struct VideoStats {
	double conversion = 0; // pixels to the encoder's colour format, sound to its samples
	double encoding = 0;   // both encoders and the container
};

/* A part of the video a player lists and jumps to: from `start` to `end`,
 * in 1 / `rate` seconds. */
struct Chapter {
	int64_t start = 0, end = 0;
	int rate = 1;
	std::string title; // UTF-8
};

class VideoWriter {
public:
	static constexpr int queue_frames = 8;
	static constexpr size_t queue_bytes = 24 << 20;

	/* A frame to draw into: width x height pixels, 4 bytes each, in the
	 * order B, G, R, A (OpenGL's GL_BGRA with GL_UNSIGNED_BYTE), bottom
	 * row first, as glReadPixels gives them. */
	struct Frame {
		int width = 0, height = 0;
		unsigned char *pixels = nullptr;
	};

	/* True when `path` has one of the three extensions; otherwise false
	 * with one line in `error` naming them. */
	static bool supported(const std::string &path, std::string &error);

	VideoWriter();
	/* Abandons a file not finished. */
	~VideoWriter();
	VideoWriter(const VideoWriter &) = delete;
	VideoWriter &operator=(const VideoWriter &) = delete;

	/* Creates the temporary file for `path`; false with one line in
	 * `error` (the path and why) when it may not or cannot be written
	 * there (a read-only file only with `replace_read_only`). */
	bool open(const std::string &path, bool replace_read_only, std::string &error);
	/* The chapters the file lists, given before start(): each container
	 * takes them into its header. */
	void set_chapters(std::vector<Chapter> chapters);
	/* Sets up the encoders for frames of width x height at `rate` a
	 * second, and for stereo sound at `sample_rate` (0: no sound). The
	 * video's own title, artist and album are those of `tags` (none where
	 * empty), as a player or a video site shows them. */
	bool start(int width, int height, int rate, int sample_rate, std::string &error, const TrackTags &tags = {});

	/* The buffer for the next frame, sized width x height (the size given
	 * to start(), or a new one: frames of another size are scaled); asked
	 * again before submit(), the same buffer at the new size. */
	Frame next_frame(int width, int height);
	/* Queues the frame last given by next_frame() (or, with `drawn`
	 * false, the previous frame again) and the sound that plays while it
	 * is shown: `frames` interleaved stereo frames, nominally -1..1. */
	void submit(bool drawn, const float *stereo, long frames);

	/* True once encoding or writing failed; the file can then only be
	 * abandoned, and finish() says why. */
	bool failed() const;
	/* Encodes what is queued, completes the file and gives it its name;
	 * false with one line in `error`, leaving nothing behind. */
	bool finish(std::string &error);
	/* Stops, and removes the temporary file. */
	void abandon();

	/* The temporary file's name while there is one, else empty: what to
	 * unlink(2), also from a signal handler, to leave nothing behind. */
	const std::string &temp_path() const;
	/* Where the finished file is when its folder was moved meanwhile,
	 * else empty. */
	std::string moved_to() const;

	VideoStats stats() const;

private:
	struct State;
	std::unique_ptr<State> s_;
};

} // namespace qvl

#endif
