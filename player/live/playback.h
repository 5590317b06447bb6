// SPDX-License-Identifier: GPL-2.0-or-later
/* Playing a source: out through a sound device when one opens, otherwise
 * paced by the clock, and at any moment the 512 frames being heard.
 *
 * Everything here is called from the main thread. With a device, the
 * device's thread decodes the source and keeps a short history of what it
 * sent; the main thread reads that history under the device's lock. The
 * clock and the device come from outside, so that tests say what time it
 * is and when the device pulls. */
#ifndef QVL_PLAYER_PLAYBACK_H
#define QVL_PLAYER_PLAYBACK_H

#include "audio_device.h"
#include "source.h"
#include "track_window.h"

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

namespace qvl {

class Album;
class Capture;

/* Monotonic microseconds; g_get_monotonic_time() unless a test says. */
using Clock = std::function<int64_t()>;

class Playback {
public:
	enum State { stopped, playing, paused };

	explicit Playback(std::unique_ptr<Source> source, Clock clock = nullptr);
	/* Live input in place of a track: it has no length, never finishes,
	 * stays stopped once lost, and is not for open_audio (what is
	 * captured is never played back). */
	explicit Playback(std::unique_ptr<Capture> capture, Clock clock = nullptr);
	/* Several tracks, one after the other. */
	explicit Playback(std::unique_ptr<Album> album, Clock clock = nullptr);
	~Playback();
	Playback(const Playback &) = delete;
	Playback &operator=(const Playback &) = delete;

	/* Opens the sound server's stream, else SDL's audio device (see
	 * audio_device.h), or `device`; false with the reason in `error` when
	 * none opens, and playback then goes by the clock. */
	bool open_audio(std::string &error);
	bool open_audio(std::unique_ptr<AudioDevice> device, std::string &error);
	bool has_audio() const { return audio_; }
	/* The device lost under us (a plug-in's shutdown ends all of SDL, or
	 * the sound server went away): opens it again where it was; false
	 * with the reason in `error` when it does not open, and playback then
	 * goes by the clock from where the sound was. True when nothing was
	 * lost. */
	bool recover_audio(std::string &error);
	/* True while a device lost and not opened again waits for another
	 * try: playback goes by the clock meanwhile. */
	bool audio_lost() const { return audio_lost_; }
	/* Tries the lost device again; true once it is back, the track going
	 * on through it from where the clock had it. */
	bool retry_audio(std::string &error);
	/* Closes the device for good (quitting): playback goes on by the
	 * clock, and recover_audio() no longer opens it again. */
	void close_audio();

	void play();
	void pause();
	void stop();
	State state() const { return state_; }

	const Source &source() const { return *source_; }
	bool live() const { return capture_ != nullptr; }
	Capture *capture() const { return capture_; }
	/* The tracks, when there are several, else nullptr. */
	Album *album() const { return album_; }
	/* On from `frame`, in whatever state it is: the position is there at
	 * once, what is heard once the device plays what follows it. */
	void seek(int64_t frame);
	double position_seconds();
	/* The same in frames of the source. */
	int64_t position_frames() { return position(); }
	double length_seconds() const;
	/* True once everything was heard while playing. */
	bool finished();
	/* The frames the track held when it ended before its length (its
	 * file cut short while it played), else -1. */
	int64_t ended_early();

	/* Shows the sound `ms` milliseconds later than the device's server says
	 * it is heard (or, live, than the monitored sink plays it), for a
	 * device that says less than it holds. Playing by the clock nothing
	 * is heard, and this changes nothing. */
	void set_delay_ms(int ms);

	/* The 512 interleaved stereo frames ending where the listener is now
	 * (by the clock: the frames just before the position; through a
	 * device: before what it has pulled less the two buffers it holds);
	 * false, leaving `stereo` alone, unless playing. */
	bool heard(float *stereo);

private:
	static void fill_audio(void *self, int16_t *out, long frames);
	bool reopen_audio(std::string &error);
	int64_t position();
	int64_t clock_position() const;
	int64_t device_position() const;
	void reset();

	std::unique_ptr<Source> source_;
	Capture *capture_ = nullptr; // the source, when it is live input
	Album *album_ = nullptr;     // the source, when it is several tracks
	Clock clock_;
	State state_ = stopped;
	std::unique_ptr<AudioDevice> device_;
	bool audio_ = false;        // playing through device_
	bool audio_lost_ = false;   // device_ lost, not open, to be tried again

	// The frames sent (or, by the clock, due) so far, the newest kept.
	TrackWindow track_;
	std::vector<float> scratch_;
	int64_t callback_time_ = 0; // clock_() at the last pull
	// Frames pulled since the device opened, and of them, up to the last
	// that held the track's sound.
	int64_t pulled_ = 0, track_pulled_ = 0;
	int64_t delay_frames_ = 0;

	// Clock pacing: position `clock_base_` at `clock_start_`.
	int64_t clock_base_ = 0;
	int64_t clock_start_ = 0;
	int64_t paused_at_ = 0;
	// Where the last seek went: the position is never before it, though
	// the device still plays what it took before the seek.
	int64_t sought_ = 0;
};

} // namespace qvl

#endif
