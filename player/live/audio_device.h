// SPDX-License-Identifier: GPL-2.0-or-later
/* Where the player's sound goes: a device that pulls buffers of 16-bit
 * stereo from a thread of its own. SDL's audio is the one the player uses;
 * tests bring one they pull from themselves, so that they say when each
 * buffer goes out.
 *
 * Where the device's server can tell how far the listener has heard (its
 * timing of the stream, through its sink to the speaker), heard() says so;
 * elsewhere a pulled buffer is played after the one sounding at the moment
 * of the pull, so what is heard lies two buffers behind all that was
 * pulled. */
#ifndef QVL_PLAYER_AUDIO_DEVICE_H
#define QVL_PLAYER_AUDIO_DEVICE_H

#include <stdint.h>

#include <memory>
#include <string>

namespace qvl {

class AudioDevice {
public:
	/* Fills `frames` interleaved stereo frames; called on the device's
	 * thread, with the device's lock held. */
	using Pull = void (*)(void *data, int16_t *out, long frames);

	virtual ~AudioDevice() = default;
	/* Opens the device at `rate` frames a second, paused; false with the
	 * reason in `error` when it does not open. */
	virtual bool open(int rate, Pull pull, void *data, std::string &error) = 0;
	/* Frames in one pull, once open. */
	virtual int buffer_frames() const = 0;
	/* Pulls (true) or rests silent (false). */
	virtual void run(bool on) = 0;
	/* Keeps the device's thread out while another thread touches what the
	 * pull uses. */
	virtual void lock() = 0;
	virtual void unlock() = 0;
	/* The frames of all that pulls took since open() that the listener
	 * has heard by now (fewer than none while the first are on their way),
	 * as the server reports it: what its stream, its sink and the device
	 * behind it (a Bluetooth headset, a network speaker, a port's latency
	 * offset) hold; false where the device cannot tell. Under the device's
	 * lock. */
	virtual bool heard(int64_t &frames) const
	{
		(void)frames;
		return false;
	}
	/* True once the device was closed under us (a plug-in that shuts SDL
	 * down takes SDL's audio with it); open() may then be called again. */
	virtual bool lost() const = 0;
	virtual void close() = 0;
};

/* Frames in one buffer at `rate`: about 20 ms (1024 frames at 44.1 and
 * 48 kHz), a power of two as SDL wants it: short enough for the landscape
 * to follow the beat, long enough not to starve. */
inline int buffer_frames_at(int rate)
{
	int frames = 256;
	while (frames < 8192 && frames * 48 < rate)
		frames *= 2;
	return frames;
}

/* The sound server's own stream (PulseAudio, or PipeWire's server for its
 * clients), or, where there is none or the user named an SDL audio driver
 * (SDL_AUDIODRIVER), SDL's audio device: opened by open_audio_device(). */
std::unique_ptr<AudioDevice> make_pulse_audio();
std::unique_ptr<AudioDevice> make_sdl_audio();

} // namespace qvl

#endif
