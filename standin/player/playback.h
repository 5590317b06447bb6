/* Playing a source: out through SDL's audio when a device opens, otherwise
 * paced by the clock, and at any moment the 512 frames being heard.
 *
 * Everything here is called from the main thread. With a device, SDL's
 * audio thread decodes the source and keeps a short history of what it
 * sent; the main thread reads that history under SDL's audio lock. */
#ifndef QVL_PLAYER_PLAYBACK_H
#define QVL_PLAYER_PLAYBACK_H

#include "source.h"

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

namespace qvl {

class Capture;

class Playback {
public:
	enum State { stopped, playing, paused };

	explicit Playback(std::unique_ptr<Source> source);
	/* Live input in place of a track: it has no length, never finishes,
	 * stays stopped once lost, and is not for open_audio (what is
	 * captured is never played back). */
	explicit Playback(std::unique_ptr<Capture> capture);
	~Playback();
	Playback(const Playback &) = delete;
	Playback &operator=(const Playback &) = delete;

	/* Opens the audio device; false with the reason in `error` when there
	 * is none, and playback then goes by the clock. */
	bool open_audio(std::string &error);
	bool has_audio() const { return audio_; }
	/* SDL shut down under us (a plug-in's shutdown ends all of SDL):
	 * opens the device again where it was, or falls back to the clock. */
	void recover_audio();

	void play();
	void pause();
	void stop();
	State state() const { return state_; }

	const Source &source() const { return *source_; }
	bool live() const { return capture_ != nullptr; }
	Capture *capture() const { return capture_; }
	double position_seconds();
	double length_seconds() const;
	/* True once everything was heard while playing. */
	bool finished();

	/* The 512 interleaved stereo frames ending where the listener is now;
	 * false, leaving `stereo` alone, unless playing. */
	bool heard(float *stereo);

private:
	static void fill_audio(void *self, Uint8 *stream, int len);
	int64_t clock_position() const;
	int64_t device_position() const;
	void append(long frames);
	void reset();

	std::unique_ptr<Source> source_;
	Capture *capture_ = nullptr; // the source, when it is live input
	State state_ = stopped;
	bool audio_ = false;
	int device_frames_ = 0;     // frames per device callback

	// The frames sent (or, by the clock, due) so far, of which the last
	// `history_frames` are kept, interleaved, as a ring.
	static constexpr int history_frames = 16384;
	std::vector<float> history_;
	std::vector<float> scratch_;
	int64_t sent_ = 0;
	bool source_done_ = false;
	int64_t callback_time_ = 0; // g_get_monotonic_time() of the last callback

	// Clock pacing: position `clock_base_` at `clock_start_`.
	int64_t clock_base_ = 0;
	int64_t clock_start_ = 0;
	int64_t paused_at_ = 0;
};

} // namespace qvl

#endif
